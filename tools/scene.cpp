// SPDX-License-Identifier: MIT
// The primitive tree the library rebuilds from an archive: its summary and
// its export as Wavefront OBJ.
#include "inspect.h"

#include <Aggregate++.h>

#include <cctype>
#include <cmath>
#include <cstring>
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

// The whole "GType" item, so that a kind with a zero byte inside shows as it is.
bool gtypetext(const BMessage *archive, std::string *text) {
    if (!archive->HasData("GType", B_STRING_TYPE)) return false;
    *text = stringitem(*archive, "GType", 0);
    return true;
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
    bool hasnumber = archive->GetInfo("Number", &type, nullptr) == B_OK && type == B_INT32_TYPE;
    if (hasnumber) archive->FindInt32("Number", &number);
    archive->GetInfo("Subelements", &type, &entries);
    if (!hasnumber)
        notes.push_back("no int32 \"Number\": read as 0 members");
    else if (a->CountItems() < number)
        notes.push_back("the read stopped after " + std::to_string(a->CountItems()) + " of " +
                        std::to_string(number) +
                        " members: " + shortfall(archive, a->CountItems()));
    if (entries > number && hasnumber)
        notes.push_back(std::to_string(entries) +
                        " \"Subelements\" entries, of which \"Number\" counts " +
                        std::to_string(number));
    return notes;
}

void walk(primitivef *p, BMessage *archive, int32 index, int depth, summaryvisitor *v,
          summarytotals *t) {
    const shape l = shapeof(p);
    if (l.count > 0) {
        v->onleaf(l, index, depth);
        t->vertices += l.count;
        (l.count == 1 ? t->points : l.count == 3 ? t->triangles : t->quads) += 1;
    } else if (const aggregatef *a = l.aggregate) {
        v->onaggregate(a->CountItems(), index, depth);
        t->aggregates += 1;
        if (depth + 1 > t->depth) t->depth = depth + 1;
        for (int32 i = 0; i < a->CountItems(); ++i) {
            // Only an aggregate reads its archive again, for its notes.
            primitivef *member = memberat(a, i);
            BMessage    sub;
            if (shapeof(member).aggregate != nullptr) archive->FindMessage("Subelements", i, &sub);
            walk(member, &sub, i, depth + 1, v, t);
        }
        v->onaggregateend(shortfallnotes(a, archive), depth);
    } else {
        auto *u = dynamic_cast<unknownkind *>(p);
        v->onunknown(u != nullptr && u->haskind ? &u->kind : nullptr, index, depth);
        t->unknown += 1;
    }
}

// The summary as indented text, two spaces a level.
class textsummary : public summaryvisitor {
  public:
    explicit textsummary(std::FILE *out) : out(out) {}

    void onleaf(const shape &l, int32 index, int depth) override {
        std::fprintf(out, "%s%s, %s\n", lead(index, depth).c_str(), l.gtype,
                     plural(l.count, "vertex", "vertices").c_str());
    }
    void onaggregate(int32 members, int32 index, int depth) override {
        std::fprintf(out, "%sAGGREGATE, %s\n", lead(index, depth).c_str(),
                     plural(members, "member", "members").c_str());
    }
    void onaggregateend(const std::vector<std::string> &notes, int depth) override {
        for (const std::string &note : notes)
            std::fprintf(out, "%s(%s)\n", pad(depth + 1).c_str(), note.c_str());
    }
    void onunknown(const std::string *kind, int32 index, int depth) override {
        std::string text =
            kind != nullptr ? quote(kind->data(), kind->size()) : "(no \"GType\" string)";
        std::fprintf(out, "%sunknown kind %s\n", lead(index, depth).c_str(), text.c_str());
    }

  private:
    static std::string pad(int depth) { return std::string(2 * static_cast<size_t>(depth), ' '); }
    static std::string lead(int32 index, int depth) {
        return pad(depth) + (index < 0 ? "" : "[" + std::to_string(index) + "] ");
    }

    std::FILE *out;
};

struct objwriter {
    std::FILE *out;
    long       nextvertex = 1;
    long       skipped = 0;
};

void writeleaf(objwriter *w, const shape &l, const std::string &path) {
    std::string name = l.gtype;
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name += path;
    for (int i = 0; i < l.count; ++i) {
        const vectorf &v = l.coords[i];
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            std::fprintf(w->out, "# %s left out: vertex %d is not finite\n", name.c_str(), i);
            w->skipped += 1;
            return;
        }
    }
    std::fprintf(w->out, "o %s\n", name.c_str());
    for (int i = 0; i < l.count; ++i)
        std::fprintf(w->out, "v %s %s %s\n", formatfloat(l.coords[i].x).c_str(),
                     formatfloat(l.coords[i].y).c_str(), formatfloat(l.coords[i].z).c_str());
    std::fputs(l.count == 1 ? "p" : "f", w->out);
    for (int i = 0; i < l.count; ++i) std::fprintf(w->out, " %ld", w->nextvertex + i);
    std::fputc('\n', w->out);
    w->nextvertex += l.count;
}

void writetree(objwriter *w, primitivef *p, const std::string &path) {
    const shape l = shapeof(p);
    if (l.count > 0) {
        writeleaf(w, l, path);
    } else if (const aggregatef *a = l.aggregate) {
        for (int32 i = 0; i < a->CountItems(); ++i)
            writetree(w, memberat(a, i), path + "_" + std::to_string(i));
    }
}

}  // namespace

namespace {

// The library's aggregate reader reads any message; the tool gives it one
// that says it is an aggregate, or says nothing but holds an aggregate's
// fields. Kinds are read by the library's own rule (isgtype).
bool readsasaggregate(BMessage *archive, bool haskind) {
    if (haskind) return isgtype(archive, "AGGREGATE");
    return archive->HasData("Subelements", B_ANY_TYPE) || archive->HasData("Number", B_ANY_TYPE);
}

}  // namespace

scene rebuildscene(BMessage *archive) {
    scene       s;
    std::string kind;
    bool        haskind = gtypetext(archive, &kind);
    if (readsasaggregate(archive, haskind))
        s.root = new aggregatef(archive, keepunknown);
    else if (!haskind)
        s.problem = "not the archive of a primitive: it has no \"GType\" string";
    else if (isgtype(archive, "POINT"))
        s.root = pointf::Instantiate(archive);
    else if (isgtype(archive, "TRIANGLE"))
        s.root = trianglef::Instantiate(archive);
    else if (isgtype(archive, "QUAD"))
        s.root = quadf::Instantiate(archive);
    else
        s.root = new unknownkind(&kind);
    return s;
}

summarytotals walksummary(primitivef *root, BMessage *archive, summaryvisitor *visitor) {
    summarytotals t;
    walk(root, archive, -1, 0, visitor, &t);
    return t;
}

void printsummary(std::FILE *out, primitivef *root, BMessage *archive) {
    if (!archive->HasData("GType", B_STRING_TYPE))
        std::fputs("(no \"GType\" string: read as an aggregate, as the library's reader does)\n",
                   out);
    textsummary   text(out);
    summarytotals t = walksummary(root, archive, &text);
    std::fprintf(out, "totals: %s, %s, %s, %s, %ld of unknown kind; %s; %s of aggregates\n",
                 plural(t.points, "point", "points").c_str(),
                 plural(t.triangles, "triangle", "triangles").c_str(),
                 plural(t.quads, "quad", "quads").c_str(),
                 plural(t.aggregates, "aggregate", "aggregates").c_str(), t.unknown,
                 plural(t.vertices, "vertex", "vertices").c_str(),
                 plural(t.depth, "level", "levels").c_str());
}

long writeobj(std::FILE *out, primitivef *root, const std::string &source) {
    objwriter   w{out};
    std::string from = source == "-" ? "standard input" : quote(source.data(), source.size());
    std::fprintf(out, "# Wavefront OBJ written by skorrel-inspect %s from %s\n", inspectversion,
                 from.c_str());
    writetree(&w, root, "");
    return w.skipped;
}
