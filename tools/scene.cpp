// SPDX-License-Identifier: MIT
// The primitive tree the library rebuilds from an archive, and the walk that
// the views of it share.
#include "inspect.h"

#include <Aggregate++.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Stands for a member whose "GType" the library does not know, so that the
// summary can count it where the reader met it.
class unknownkind : public primitivef {
  public:
    explicit unknownkind(const std::string *kind)
        : haskind(kind != nullptr), kind(kind ? *kind : "") {}
    void transform(basisf) override {}
    void translate(vectorf) override {}
    void draw() override {}

    bool        haskind;
    std::string kind;
};

// The whole first item of a string field, so that a zero byte inside shows as it is.
bool textfield(const BMessage *archive, const char *name, std::string *text) {
    if (!archive->HasData(name, B_STRING_TYPE)) return false;
    *text = stringitem(*archive, name, 0);
    return true;
}

bool gtypetext(const BMessage *archive, std::string *text) {
    return textfield(archive, "GType", text);
}

primitivef *keepunknown(BMessage *sub) {
    std::string kind;
    return gtypetext(sub, &kind) ? new unknownkind(&kind) : new unknownkind(nullptr);
}

// Why the reader kept fewer members than the archive's "Number" says.
std::string shortfall(BMessage *archive, int32 kept) {
    BMessage sub;
    if (archive->FindMessage("Subelements", kept, &sub) != B_OK)
        return "there is no \"Subelements\" entry " + std::to_string(kept);
    std::string kind;
    if (!gtypetext(&sub, &kind))
        return "entry " + std::to_string(kept) + " has no \"GType\" string";
    return "entry " + std::to_string(kept) + " is of unknown kind " +
           quote(kind.data(), kind.size()) + ", read without a fallback in a nested aggregate";
}

// Where what was rebuilt differs from what the aggregate's archive says.
std::vector<std::string> shortfallnotes(const aggregatef *a, BMessage *archive) {
    std::vector<std::string> notes;
    type_code                type = 0;
    int32                    number = 0, entries = 0;
    // A "Number" of another type counts as missing, so its type is asked for before its value is
    // used.
    bool hasnumber = archive->GetInfo("Number", &type, nullptr) == B_OK && type == B_INT32_TYPE;
    if (hasnumber) archive->FindInt32("Number", &number);
    archive->GetInfo("Subelements", &type, &entries);
    if (!hasnumber)
        notes.push_back("no int32 \"Number\": read as 0 members");
    else if (a->CountItems() < number)
        notes.push_back("the read stopped after " + std::to_string(a->CountItems()) + " of " +
                        std::to_string(number) +
                        " members: " + shortfall(archive, a->CountItems()));
    // Independent of the note above: with "Number" 5, 7 entries and 4 members rebuilt, both notes
    // appear. Without a "Number" there is nothing to compare with, and the first note covers it.
    if (entries > number && hasnumber)
        notes.push_back(std::to_string(entries) +
                        " \"Subelements\" entries, of which \"Number\" counts " +
                        std::to_string(number));
    return notes;
}

void walk(primitivef *p, BMessage *archive, int32 index, int depth, summaryvisitor *v,
          summarytotals *t, ticker *tick) {
    const shape l = shapeof(p);
    if (l.count > 0) {
        v->onleaf(l, index, depth);
        if (tick != nullptr) tick->tick();
        t->vertices += l.count;
        t->bykind[static_cast<size_t>(l.row)] += 1;
    } else if (const aggregatef *a = l.aggregate) {
        std::string name;
        bool        named = textfield(archive, "Name", &name);
        v->onaggregate(a->CountItems(), index, depth, named ? &name : nullptr);
        t->bykind[aggregaterow] += 1;
        if (depth + 1 > t->depth) t->depth = depth + 1;
        for (int32 i = 0; i < a->CountItems(); ++i) {
            // Only an aggregate reads its archive again, for its notes.
            primitivef *member = memberat(a, i);
            BMessage    sub;
            if (shapeof(member).aggregate != nullptr) archive->FindMessage("Subelements", i, &sub);
            walk(member, &sub, i, depth + 1, v, t, tick);
        }
        v->onaggregateend(shortfallnotes(a, archive), depth);
    } else {
        auto *u = dynamic_cast<unknownkind *>(p);
        v->onunknown(u != nullptr && u->haskind ? &u->kind : nullptr, index, depth);
        t->unknown += 1;
    }
}

}  // namespace

namespace {

// The library's aggregate reader reads any message; the tool gives it one
// that says it is an aggregate, or says nothing but holds an aggregate's
// fields. Kinds are read by the library's own rule (isgtype).
bool readsasaggregate(BMessage *archive, bool haskind) {
    if (haskind) return isgtype(archive, kinds::all[aggregaterow].tag);
    return archive->HasData("Subelements", B_ANY_TYPE) || archive->HasData("Number", B_ANY_TYPE);
}

}  // namespace

bool unknownkindof(const primitivef *p, const std::string **kind) {
    auto *u = dynamic_cast<const unknownkind *>(p);
    if (u == nullptr) return false;
    *kind = u->haskind ? &u->kind : nullptr;
    return true;
}

scene rebuildscene(BMessage *archive) {
    scene       s;
    std::string kind;
    bool        haskind = gtypetext(archive, &kind);
    if (readsasaggregate(archive, haskind))
        s.root = new aggregatef(archive, keepunknown);
    else if (!haskind)
        s.problem = "not the archive of a primitive: it has no \"GType\" string";
    else if ((s.root = instantiateleaf(archive)) == nullptr)
        s.root = new unknownkind(&kind);
    return s;
}

uint64 countleaves(const primitivef *root) {
    uint64                                            leaves = 0;
    std::vector<std::pair<const aggregatef *, int32>> path;
    const primitivef                                 *p = root;
    while (true) {
        const shape l = shapeof(p);
        if (l.aggregate != nullptr) path.emplace_back(l.aggregate, 0);
        if (l.count > 0) leaves += 1;
        while (!path.empty() && path.back().second == path.back().first->CountItems())
            path.pop_back();
        if (path.empty()) return leaves;
        p = memberat(path.back().first, path.back().second++);
    }
}

summarytotals walksummary(primitivef *root, BMessage *archive, summaryvisitor *visitor,
                          ticker *tick) {
    summarytotals t;
    walk(root, archive, -1, 0, visitor, &t, tick);
    return t;
}
