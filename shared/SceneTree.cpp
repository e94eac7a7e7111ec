// SPDX-License-Identifier: MIT
#include "SceneTree.h"

#include <vector>

shape shapeof(const primitivef *p) {
    shape found;
    kinds::anyrow([p, &found](auto row) {
        constexpr size_t index = decltype(row)::value;
        using kind = kinds::classat<index>;
        const kind *item = dynamic_cast<const kind *>(p);
        if (item == nullptr) return false;
        found.kind = static_cast<primitivekind>(index);
        found.description = &kinds::all[index];
        found.row = static_cast<int32>(index);
        found.gtype = kinds::all[index].tag;
        if constexpr (kinds::isleaf<index>) {
            found.coords = item->coords;
            found.count = kinds::all[index].vertices;
        } else {
            found.aggregate = item;
        }
        return true;
    });
    return found;
}

primitivef *memberat(const aggregatef *aggregate, int32 index) {
    return static_cast<primitivef *>(aggregate->ItemAt(index));
}

// Depth first, as a recursion would go, with the aggregates above the node
// at hand kept on a list of their own: the list grows with the depth of the
// tree, not with its size.
void freetree(primitivef *root) {
    struct level {
        aggregatef *aggregate;
        int32       next;  // the member to free next
    };
    std::vector<level> path;
    primitivef        *node = root;
    for (;;) {
        if (auto *aggregate = dynamic_cast<aggregatef *>(node))
            path.push_back({aggregate, 0});
        else
            delete node;
        while (!path.empty() && path.back().next == path.back().aggregate->CountItems()) {
            delete path.back().aggregate;
            path.pop_back();
        }
        if (path.empty()) return;
        level &top = path.back();
        node = memberat(top.aggregate, top.next++);
    }
}

void remakesubelements(BMessage &archive, const char *after) {
    std::vector<BMessage> items;
    BMessage              item;
    for (int32 i = 0; archive.FindMessage("Subelements", i, &item) == B_OK; ++i)
        items.push_back(item);
    archive.RemoveName("Subelements");
    for (const BMessage &each : items) archive.AddMessage("Subelements", &each);
    archive.AddInt32(after, 1);
}
