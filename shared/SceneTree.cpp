// SPDX-License-Identifier: MIT
#include "SceneTree.h"

#include "Kind.h"

#include <array>
#include <string>
#include <typeinfo>
#include <vector>

shape shapeof(const primitivef *p) {
    shape found;
    if (p == nullptr) return found;
    // The library's own classes are known first by their type information,
    // which each shares however it was made, without a dynamic_cast's
    // search; a caller's class derived from one of them then by the cast.
    auto fill = [p, &found](auto row, bool exact) {
        constexpr size_t index = decltype(row)::value;
        using kind = kinds::classat<index>;
        const kind *item =
            exact ? (&typeid(*p) == &typeid(kind) ? static_cast<const kind *>(p) : nullptr)
                  : dynamic_cast<const kind *>(p);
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
    };
    if (kinds::anyrow([&fill](auto row) { return fill(row, true); })) return found;
    kinds::anyrow([&fill](auto row) { return fill(row, false); });
    return found;
}

namespace {

// A kind is named after its class, less the 'f' of its float
// coordinates: the plain plural serves every kind the library has.
constexpr bool namedbyclass(const char *classname) {
    size_t length = 0;
    while (classname[length] != '\0') ++length;
    return length > 1 && classname[length - 1] == 'f';
}

constexpr bool allnamedbyclass() {
    for (const kinds::description &kind : kinds::all)
        if (!namedbyclass(kind.classname)) return false;
    return true;
}
static_assert(allnamedbyclass(),
              "every class in kinds::rows ends in 'f'; give kindname a name for one that does not");

struct kindnouns {
    std::array<std::string, kinds::count> one, many;
};

const kindnouns &nouns() {
    static const kindnouns made = [] {
        kindnouns n;
        for (size_t row = 0; row < kinds::count; ++row) {
            const std::string classname = kinds::all[row].classname;
            n.one[row] = classname.substr(0, classname.size() - 1);
            n.many[row] = n.one[row] + "s";
        }
        return n;
    }();
    return made;
}

}  // namespace

const char *kindname(size_t row) { return nouns().one[row].c_str(); }
const char *kindnames(size_t row) { return nouns().many[row].c_str(); }

bool isgtype(const BMessage *archive, const char *name) { return kind::of(archive, name); }

primitivef *instantiateleaf(BMessage *archive) {
    primitivef *built = nullptr;
    kinds::anyleaf([archive, &built](auto row) {
        const kinds::description &kind = kinds::all[decltype(row)::value];
        if (!isgtype(archive, kind.tag)) return false;
        built = kind.instantiate(archive);
        return true;
    });
    return built;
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
