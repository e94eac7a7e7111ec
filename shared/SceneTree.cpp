// SPDX-License-Identifier: MIT
#include "SceneTree.h"

#include "Kind.h"

#include <typeinfo>
#include <vector>

shape shapeof(const primitivef *p) {
    using kind = primitivekind;
    // The library's own classes are known by their type information, which
    // each shares however it was made, without a dynamic_cast's search.
    if (p != nullptr) {
        const std::type_info &type = typeid(*p);
        if (&type == &typeid(trianglef))
            return {kind::triangle, "TRIANGLE", static_cast<const trianglef *>(p)->coords, 3};
        if (&type == &typeid(quadf))
            return {kind::quad, "QUAD", static_cast<const quadf *>(p)->coords, 4};
        if (&type == &typeid(pointf))
            return {kind::point, "POINT", static_cast<const pointf *>(p)->coords, 1};
        if (&type == &typeid(aggregatef))
            return {kind::aggregate, "AGGREGATE", nullptr, 0, static_cast<const aggregatef *>(p)};
    }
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

void remakesubelements(BMessage &archive, const char *after) {
    std::vector<BMessage> items;
    BMessage              item;
    for (int32 i = 0; archive.FindMessage("Subelements", i, &item) == B_OK; ++i)
        items.push_back(item);
    archive.RemoveName("Subelements");
    for (const BMessage &each : items) archive.AddMessage("Subelements", &each);
    archive.AddInt32(after, 1);
}
