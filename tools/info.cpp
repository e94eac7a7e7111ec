// SPDX-License-Identifier: MIT
// What a rebuilt tree holds, gathered in one walk: the totals and unknown
// kinds of the summary, and the counts, boxes and named aggregates of the
// info view.
#include "inspect.h"

#include <algorithm>
#include <cmath>

namespace {

// Each vertex goes into the innermost open aggregate only, and an
// aggregate's counts and box go into its parent when it closes, so that
// the walk costs the same however deep the tree is.
class statsvisitor : public summaryvisitor {
  public:
    explicit statsvisitor(scenestats *s) : s(s) {}

    // A vertex with an infinite or NaN component still counts in vertices, and again in nonfinite,
    // but stays out of the box: a NaN or infinity there would spoil the corners that every
    // aggregate above inherits.
    void onleaf(const shape &l, int32, int) override {
        kindcounts c;
        c.bykind[static_cast<size_t>(l.row)] = 1;
        c.vertices = static_cast<uint64>(l.count);
        bounds b;
        for (int i = 0; i < l.count; ++i) {
            const vectorf &v = l.coords[i];
            if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
                b.add(v);
            else
                c.nonfinite += 1;
        }
        here(c, b);
    }
    // The entry is appended when the aggregate opens, before its members are met, so a parent
    // always stands earlier in the list than its children. Its counts and box are filled in later,
    // as members arrive through here() and onaggregateend.
    void onaggregate(int32 members, int32 index, int depth, const std::string *name) override {
        aggregateentry a;
        a.named = name != nullptr;
        if (a.named) a.name = *name;
        a.index = index;
        a.depth = depth;
        // The root gets 0 as well, which is its own place; pathof stops there and so never follows
        // it.
        a.parent = open.empty() ? 0 : open.back();
        a.members = members;
        // Taken before the push_back below, the size is the place the new entry will have. Places
        // are kept rather than pointers because the vector may move its entries as it grows.
        open.push_back(s->aggregates.size());
        s->aggregates.push_back(std::move(a));
        // Levels are counted from 1 while depth starts at 0: a root aggregate alone gives 1.
        s->depth = std::max(s->depth, depth + 1);
    }
    void onaggregateend(const std::vector<std::string> &notes, int) override {
        aggregateentry &a = s->aggregates[open.back()];
        a.notes = notes;
        // The pop comes before here(), so that the closing aggregate's counts go to its parent and
        // not back into itself.
        open.pop_back();
        // A copy, so that within leaves out the aggregate itself while the parent's share includes
        // it. With two triangles in an aggregate under the root, the inner entry has 2 triangles,
        // the root's has 2 triangles and 1 aggregate, and the total has 2 triangles and 2
        // aggregates.
        kindcounts c = a.within;
        c.bykind[aggregaterow] += 1;
        if (open.empty()) {
            s->total = c;
            s->box = a.box;
        } else {
            here(c, a.box);
        }
    }
    void onunknown(const std::string *kind, int32, int) override {
        kindcounts c;
        c.unknown = 1;
        // An unknown member has no vertices to offer; the empty bounds leave the aggregate's box
        // as it was.
        here(c, bounds());
        if (kind == nullptr) {
            s->nokind += 1;
            return;
        }
        // A linear search over a vector keeps the kinds in the order they were first met, which is
        // the order printsummary lists them in.
        auto found = std::find_if(s->unknownkinds.begin(), s->unknownkinds.end(),
                                  [&](const auto &k) { return k.first == *kind; });
        if (found != s->unknownkinds.end())
            found->second += 1;
        else
            s->unknownkinds.emplace_back(*kind, 1);
    }

  private:
    // Counts what was met in the innermost open aggregate, or as the whole
    // tree when the root is not an aggregate.
    void here(const kindcounts &c, const bounds &b) {
        if (open.empty()) {
            s->total = c;
            s->box = b;
            return;
        }
        aggregateentry &a = s->aggregates[open.back()];
        a.within.add(c);
        a.box.add(b);
    }

    // Not owned: the stats must outlive the visitor.
    scenestats         *s;
    std::vector<size_t> open;  // the aggregates on the path, by place
};

std::string vertextext(const vectorf &v) {
    return "(" + formatfloat(v.x) + ", " + formatfloat(v.y) + ", " + formatfloat(v.z) + ")";
}

std::string boxtext(const bounds &b) {
    return b.empty ? "none (no finite vertex)" : vertextext(b.lo) + " .. " + vertextext(b.hi);
}

// "12 triangles, 3 quads": the kinds there are, or "nothing".
std::string kindstext(const kindcounts &c, bool withaggregates) {
    // Kinds with a count of zero are skipped, unlike in totalstext, which names every kind.
    std::string text;
    auto        add = [&](uint64 n, const char *one, const char *many) {
        if (n == 0) return;
        if (!text.empty()) text += ", ";
        text += plural(n, one, many);
    };
    for (size_t row = 0; row < kinds::count; ++row)
        if (row != aggregaterow || withaggregates)
            add(c.bykind[row], kindname(row), kindnames(row));
    if (c.unknown > 0) add(c.unknown, "of unknown kind", "of unknown kind");
    return text.empty() ? "nothing" : text;
}

// Where an aggregate sits: "[2][0]", or "the root".
std::string pathof(const scenestats &s, size_t at) {
    std::string path;
    // Climbs from the aggregate to the root, putting each index in front: for member 0 of the
    // root's member 2 the path grows from "[0]" to "[2][0]". It ends because a parent's place is
    // lower than its child's.
    for (; at != 0; at = s.aggregates[at].parent)
        path = "[" + std::to_string(s.aggregates[at].index) + "]" + path;
    return path.empty() ? "the root" : path;
}

std::string totalstext(const scenestats &s) {
    const kindcounts &t = s.total;
    std::string       text = "totals: ";
    for (size_t row = 0; row < kinds::count; ++row)
        text += plural(t.bykind[row], kindname(row), kindnames(row)) + ", ";
    return text + std::to_string(t.unknown) + " of unknown kind; " +
           plural(t.vertices, "vertex", "vertices") + "; " +
           plural(static_cast<uint64>(s.depth), "level", "levels") + " of aggregates";
}

// Lines of the aggregate tree the info view gives at most.
constexpr size_t screenlines = 40;

// The deepest level whose aggregates, with those above them, fit on a screen.
int levelsshown(const scenestats &s) {
    // The extra element keeps the vector from being empty when the tree has no aggregates.
    std::vector<size_t> perlevel(static_cast<size_t>(s.depth) + 1, 0);
    for (const aggregateentry &a : s.aggregates) perlevel[static_cast<size_t>(a.depth)] += 1;
    size_t lines = 0;
    int    level = 0;
    for (; level < s.depth; ++level) {
        lines += perlevel[static_cast<size_t>(level)];
        if (lines > screenlines) break;
    }
    // The loop stops at the first level that no longer fits, so the one before it is the answer:
    // levels of 1, 5 and 50 aggregates sum to 56 at level 2, which gives 1. The second operand
    // shows level 1 whenever it exists, even if it overflows: with 1 and 60 the result is 1, not
    // 0, and printinfo cuts the list.
    return std::max(level - 1, std::min(s.depth - 1, 1));
}

void printaggregate(std::FILE *out, const aggregateentry &a) {
    std::string head(2 * static_cast<size_t>(a.depth) + 2, ' ');
    head += a.index < 0 ? "root" : "[" + std::to_string(a.index) + "]";
    if (a.named) head += " " + quote(a.name.data(), a.name.size());
    std::fprintf(out, "%s: %s; %s; box %s\n", head.c_str(),
                 plural(static_cast<uint64>(a.members), "member", "members").c_str(),
                 kindstext(a.within, true).c_str(), boxtext(a.box).c_str());
}

}  // namespace

void kindcounts::add(const kindcounts &o) {
    for (size_t row = 0; row < kinds::count; ++row) bykind[row] += o.bykind[row];
    unknown += o.unknown;
    vertices += o.vertices;
    nonfinite += o.nonfinite;
}

void bounds::add(const vectorf &v) {
    if (empty) {
        // The first vertex sets both corners, since the initial ones stand for no point and must
        // not take part in min and max.
        lo = hi = v;
        empty = false;
        return;
    }
    lo = vectorf(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
    hi = vectorf(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
}

// The two opposite corners are enough to take in the whole box. An empty one is skipped, or its
// unset corners would be added as if they were vertices.
void bounds::add(const bounds &o) {
    if (o.empty) return;
    add(o.lo);
    add(o.hi);
}

scenestats gatherstats(primitivef *root, BMessage *archive, ticker *tick) {
    scenestats   s;
    statsvisitor visitor(&s);
    // The totals that the walk returns are not used; the visitor gathers its own in s.
    walksummary(root, archive, &visitor, tick);
    return s;
}

// At most this many notes of where a read stopped short are listed.
constexpr size_t notelines = 20;

void printsummary(std::FILE *out, const scenestats &s, BMessage *archive) {
    std::fprintf(out, "%s\n", totalstext(s).c_str());
    if (!archive->HasData("GType", B_STRING_TYPE))
        std::fputs("(no \"GType\" string: read as an aggregate, as the library's reader does)\n",
                   out);
    for (const auto &k : s.unknownkinds)
        std::fprintf(out, "unknown kind %s: %s\n", quote(k.first.data(), k.first.size()).c_str(),
                     plural(k.second, "member", "members").c_str());
    if (s.nokind > 0)
        std::fprintf(out, "without a \"GType\" string: %s\n",
                     plural(s.nokind, "member", "members").c_str());
    size_t listed = 0, notes = 0;
    for (size_t at = 0; at < s.aggregates.size(); ++at)
        for (const std::string &note : s.aggregates[at].notes) {
            notes += 1;
            // Goes on instead of leaving the loop, so that notes still counts those left out: of
            // 23, 20 are listed and the last line speaks of 3 more.
            if (listed == notelines) continue;
            std::fprintf(out, "in %s: %s\n", pathof(s, at).c_str(), note.c_str());
            listed += 1;
        }
    if (notes > listed)
        std::fprintf(out, "(%s more about where a read stopped short)\n",
                     plural(notes - listed, "note", "notes").c_str());
}

void printinfo(std::FILE *out, const scenestats &s, const std::string &source, size_t bytes) {
    std::string from = source == "-" ? "standard input" : source;
    std::fprintf(out, "archive: %s, %s\n", from.c_str(), plural(bytes, "byte", "bytes").c_str());
    std::fprintf(out, "kinds: %s\n", kindstext(s.total, true).c_str());
    std::fprintf(out, "vertices: %llu", static_cast<unsigned long long>(s.total.vertices));
    if (s.total.nonfinite > 0)
        std::fprintf(out, ", %llu not finite (outside the box)",
                     static_cast<unsigned long long>(s.total.nonfinite));
    // The leading line break ends the vertices line, which was left open for the optional count
    // above.
    std::fprintf(out, "\ndepth: %s of aggregates\n",
                 plural(static_cast<uint64>(s.depth), "level", "levels").c_str());
    std::fprintf(out, "box: %s\n", boxtext(s.box).c_str());
    // A root that is a leaf or of unknown kind has no aggregates, and levelsshown would give -1
    // for it.
    if (s.aggregates.empty()) return;
    const int shown = levelsshown(s);
    // shown counts from 0 and the text from 1: shown 1 of depth 3 reads "down to level 2 of 3".
    std::fprintf(out, "aggregates, %s:\n",
                 shown + 1 == s.depth ? "all levels"
                                      : ("down to level " + std::to_string(shown + 1) + " of " +
                                         std::to_string(s.depth))
                                            .c_str());
    size_t printed = 0, hidden = 0;
    for (const aggregateentry &a : s.aggregates) {
        // Deeper aggregates are dropped without being counted as hidden, since the heading already
        // says where the list stops. Only those at the shown levels beyond the line limit are
        // counted: with 1 and 60 aggregates, 40 are printed and 21 hidden.
        if (a.depth > shown) continue;
        if (printed == screenlines) {
            hidden += 1;
            continue;
        }
        printaggregate(out, a);
        printed += 1;
    }
    if (hidden > 0)
        std::fprintf(out, "  (%s more at these levels)\n",
                     plural(hidden, "aggregate", "aggregates").c_str());
}
