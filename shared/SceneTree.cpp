// SPDX-License-Identifier: MIT
#include "SceneTree.h"

#include "Kind.h"

#include <vector>

shape shapeof(const primitivef *p) {
    using kind = primitivekind;
    if (auto *point = dynamic_cast<const pointf *>(p))
        return {kind::point, "POINT", point->coords, 1};
    if (auto *triangle = dynamic_cast<const trianglef *>(p))
        return {kind::triangle, "TRIANGLE", triangle->coords, 3};
    if (auto *quad = dynamic_cast<const quadf *>(p)) return {kind::quad, "QUAD", quad->coords, 4};
    if (auto *aggregate = dynamic_cast<const aggregatef *>(p))
        return {kind::aggregate, "AGGREGATE", nullptr, 0, aggregate};
    return {};
}

bool isgtype(const BMessage *archive, const char *name) { return kind::of(archive, name); }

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
