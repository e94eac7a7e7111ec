// SPDX-License-Identifier: MIT
// The rebuilt tree as Wavefront OBJ: one group for each aggregate that
// holds points, triangles or quads itself, named by its "Name" where it has
// one, its vertices written once each and shared by its faces.
#include "inspect.h"
#include "textout.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The vertices of one group, each given its OBJ number the first time it
// is met. Vertices are the same when their bits are: 0 and -0 are two.
// Open addressing with the bits in the table itself, so that a look-up
// touches one slot where it can: 16 bytes a slot, at most 3 of 4 slots in
// use.
class vertexnumbers {
  public:
    // Starts a group whose vertices are numbered from first on.
    void start(uint64 first) {
        base = first;
        used = 0;
        slots.assign(64, slot());
    }
    // The vertex's number, and true when it is new to the group.
    bool number(const vectorf &v, uint64 *n) {
        if (4 * (used + 1) > 3 * slots.size()) grow();
        const slot key = keyof(v);
        slot      &at = slots[find(key)];
        if (at.number != 0) {
            *n = base + at.number - 1;
            return false;
        }
        at = key;
        at.number = static_cast<uint32>(++used);
        *n = base + used - 1;
        return true;
    }
    uint64 next() const { return base + used; }

  private:
    struct slot {
        uint32 x = 0, y = 0, z = 0;
        uint32 number = 0;  // 1 + the vertex's place in the group; 0 when free
    };
    static slot keyof(const vectorf &v) {
        slot s;
        std::memcpy(&s.x, &v.x, 4);
        std::memcpy(&s.y, &v.y, 4);
        std::memcpy(&s.z, &v.z, 4);
        return s;
    }
    size_t find(const slot &key) const {
        // A 64-bit mix of the three components, so that grid coordinates,
        // which share most of their bits, spread over the table.
        uint64 h = (uint64(key.x) << 32 | key.y) * 0x9E3779B97F4A7C15ull ^ key.z;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        const size_t mask = slots.size() - 1;
        size_t       at = static_cast<size_t>(h) & mask;
        while (slots[at].number != 0 &&
               (slots[at].x != key.x || slots[at].y != key.y || slots[at].z != key.z))
            at = (at + 1) & mask;
        return at;
    }
    void grow() {
        std::vector<slot> old(2 * slots.size());
        old.swap(slots);
        for (const slot &s : old)
            if (s.number != 0) slots[find(s)] = s;
    }

    uint64            base = 1, used = 0;
    std::vector<slot> slots;
};

struct objwriter {
    objwriter(std::FILE *out, ticker *tick) : text(out), tick(tick) {}
    textout       text;
    vertexnumbers numbers;
    uint64        nextvertex = 1;
    long          skipped = 0;
    ticker       *tick;
};

bool finite(const vectorf &v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// OBJ names end at white space: the name with each space, tab or other
// control character made an underscore.
std::string groupname(const std::string &name) {
    std::string g = name;
    for (char &c : g)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) c = '_';
    return g;
}

// OBJ's element for a leaf of that many vertices: a point, a line, a face.
char element(int vertices) { return vertices == 1 ? 'p' : vertices == 2 ? 'l' : 'f'; }

void writeleaf(objwriter *w, const shape &l, int32 index) {
    if (w->tick != nullptr) w->tick->tick();
    for (int i = 0; i < l.count; ++i)
        if (!finite(l.coords[i])) {
            w->text.put("# [" + std::to_string(index) + "] " + l.gtype + " left out: vertex " +
                        std::to_string(i) + " is not finite\n");
            w->skipped += 1;
            return;
        }
    uint64 n[mostvertices()];
    for (int i = 0; i < l.count; ++i) {
        if (!w->numbers.number(l.coords[i], &n[i])) continue;
        w->text.put("v ");
        w->text.number(l.coords[i].x);
        w->text.put(' ');
        w->text.number(l.coords[i].y);
        w->text.put(' ');
        w->text.number(l.coords[i].z);
        w->text.put('\n');
    }
    w->text.put(element(l.count));
    for (int i = 0; i < l.count; ++i) {
        w->text.put(' ');
        w->text.number(n[i]);
    }
    w->text.put('\n');
}

// The aggregate's own points and faces as one group, then each aggregate it
// holds, read from its entry in archive for its name.
void writegroup(objwriter *w, const aggregatef *a, const BMessage &archive,
                const std::string &path) {
    bool started = false;
    for (int32 i = 0; i < a->CountItems(); ++i) {
        const shape l = shapeof(memberat(a, i));
        if (l.count == 0) continue;
        if (!started) {
            std::string name = archive.HasData("Name", B_STRING_TYPE)
                                   ? groupname(stringitem(archive, "Name", 0))
                                   : "";
            w->text.put("g " + (name.empty() ? path : name) + "\n");
            w->numbers.start(w->nextvertex);
            started = true;
        }
        writeleaf(w, l, i);
    }
    if (started) w->nextvertex = w->numbers.next();
    for (int32 i = 0; i < a->CountItems(); ++i) {
        const shape l = shapeof(memberat(a, i));
        if (l.aggregate == nullptr) continue;
        BMessage sub;
        archive.FindMessage("Subelements", i, &sub);
        writegroup(w, l.aggregate, sub, path + "_" + std::to_string(i));
    }
}

}  // namespace

long writeobj(std::FILE *out, primitivef *root, const BMessage &archive, const std::string &source,
              ticker *tick) {
    objwriter   w(out, tick);
    std::string from = source == "-" ? "standard input" : quote(source.data(), source.size());
    w.text.put("# Wavefront OBJ written by skorrel-inspect " + std::string(inspectversion) +
               " from " + from + "\n");
    const shape l = shapeof(root);
    if (l.aggregate != nullptr) {
        writegroup(&w, l.aggregate, archive, "aggregate");
    } else if (l.count > 0) {
        w.text.put("g primitive\n");
        w.numbers.start(1);
        writeleaf(&w, l, 0);
    }
    w.text.flush();
    return w.skipped;
}
