// SPDX-License-Identifier: MIT
// The rebuilt tree as Wavefront OBJ: one group for each aggregate that
// holds points, triangles or quads itself, named by its "Name" where it has
// one, its vertices written once each and shared by its faces.
#include "inspect.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Output gathered into large writes.
class objtext {
  public:
    explicit objtext(std::FILE *out) : out(out) { text.reserve(flushsize + 256); }
    ~objtext() { flush(); }
    objtext(const objtext &) = delete;
    objtext &operator=(const objtext &) = delete;

    void put(const std::string &s) { put(s.data(), s.size()); }
    void put(const char *s, size_t n) {
        text.append(s, n);
        if (text.size() >= flushsize) flush();
    }
    void put(char c) { put(&c, 1); }
    // The shortest text that reads back as the same bits.
    void number(float value) {
        char buffer[32];
        put(buffer,
            static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
    }
    void number(uint64 value) {
        char buffer[24];
        put(buffer,
            static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
    }
    void flush() {
        if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out);
        text.clear();
    }

  private:
    static constexpr size_t flushsize = 1 << 16;
    std::FILE              *out;
    std::string             text;
};

// The vertices of one group, each given its OBJ number the first time it
// is met. Vertices are the same when their bits are: 0 and -0 are two.
// Open addressing over the group's distinct vertices, which stay where the
// tree holds them, so the table costs a few bytes a vertex.
class vertexnumbers {
  public:
    // Starts a group whose vertices are numbered from first on.
    void start(uint64 first) {
        base = first;
        distinct.clear();
        slots.assign(64, 0);
    }
    // The vertex's number, and true when it is new to the group.
    bool number(const vectorf *v, uint64 *n) {
        if (2 * (distinct.size() + 1) > slots.size()) grow();
        size_t at = find(*v);
        if (slots[at] != 0) {
            *n = base + slots[at] - 1;
            return false;
        }
        distinct.push_back(v);
        slots[at] = static_cast<uint32>(distinct.size());
        *n = base + distinct.size() - 1;
        return true;
    }
    uint64 next() const { return base + distinct.size(); }

  private:
    static void bits(const vectorf &v, uint32 out[3]) {
        std::memcpy(&out[0], &v.x, 4);
        std::memcpy(&out[1], &v.y, 4);
        std::memcpy(&out[2], &v.z, 4);
    }
    static bool same(const vectorf &a, const vectorf &b) {
        uint32 x[3], y[3];
        bits(a, x);
        bits(b, y);
        return x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
    }
    size_t hash(const vectorf &v) const {
        uint32 b[3];
        bits(v, b);
        uint64 h = (b[0] * 0x9E3779B97F4A7C15ull) ^ (b[1] * 0xC2B2AE3D27D4EB4Full) ^
                   (b[2] * 0x165667B19E3779F9ull);
        return static_cast<size_t>(h ^ (h >> 29)) & (slots.size() - 1);
    }
    size_t find(const vectorf &v) const {
        size_t at = hash(v);
        while (slots[at] != 0 && !same(*distinct[slots[at] - 1], v))
            at = (at + 1) & (slots.size() - 1);
        return at;
    }
    void grow() {
        slots.assign(2 * slots.size(), 0);
        for (size_t i = 0; i < distinct.size(); ++i)
            slots[find(*distinct[i])] = static_cast<uint32>(i + 1);
    }

    uint64                       base = 1;
    std::vector<const vectorf *> distinct;
    std::vector<uint32>          slots;  // 1 + the place in distinct; 0 when free
};

struct objwriter {
    objwriter(std::FILE *out, ticker *tick) : text(out), tick(tick) {}
    objtext       text;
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

void writeleaf(objwriter *w, const shape &l, int32 index) {
    if (w->tick != nullptr) w->tick->tick();
    for (int i = 0; i < l.count; ++i)
        if (!finite(l.coords[i])) {
            w->text.put("# [" + std::to_string(index) + "] " + l.gtype + " left out: vertex " +
                        std::to_string(i) + " is not finite\n");
            w->skipped += 1;
            return;
        }
    uint64 n[4];
    for (int i = 0; i < l.count; ++i) {
        if (!w->numbers.number(&l.coords[i], &n[i])) continue;
        w->text.put("v ", 2);
        w->text.number(l.coords[i].x);
        w->text.put(' ');
        w->text.number(l.coords[i].y);
        w->text.put(' ');
        w->text.number(l.coords[i].z);
        w->text.put('\n');
    }
    w->text.put(l.count == 1 ? 'p' : 'f');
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
