// SPDX-License-Identifier: MIT
// The aggregate as a container: its constructors, its operators and its walk
// over the members. Its archive, written and read, is AggregateArchive.cpp.
#include "Aggregate++.h"

#include "AggregateArchive.h"
#include "VertexOps.h"

#include <climits>
#include <cstdint>
#include <typeinfo>

namespace {

const int32 kBlockSize = 20;

primitivef *member(void *item) { return static_cast<primitivef *>(item); }

// The block size is only a growth hint; saturating keeps a huge extra from
// overflowing the sum.
int32 blocksize(int32 count, int extra) {
    const long long sum = static_cast<long long>(count) + extra;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int32>(sum);
}

// A scene is mostly triangles, and a triangle is moved and mapped without
// the virtual call. Every trianglef shares one type-information object, the
// library's, whoever created it; any other type, a caller's kind derived
// from trianglef included, takes the virtual call. Each vertex gets exactly
// the arithmetic of trianglef::translate and transform.
bool istriangle(const primitivef *p) { return &typeid(*p) == &typeid(trianglef); }

// A leaf's members lie together, but each leaf starts a new stream the
// processor has not learnt yet: asking for a member a few ahead hides part
// of the wait. Among the last few, the lines after the last member are
// asked for instead: in a scene built in order the next leaf's first
// members lie there, and its walk starts warm. An address asked for is
// only a hint, whatever lies there.
void askahead(void *const *items, int32 index, int32 count) {
    if (index + 16 < count) {
        __builtin_prefetch(items[index + 16]);
        return;
    }
    // An address past the last member, made from an integer on purpose:
    // it may lie in no object, which pointer arithmetic may not reach.
    const uintptr_t last = reinterpret_cast<uintptr_t>(items[count - 1]);
    const uintptr_t next = last + 64 * uintptr_t(index + 17 - count);
    __builtin_prefetch(reinterpret_cast<const void *>(next));  // NOLINT(performance-no-int-to-ptr)
}

// Each member in list order, as DoForEach visits them: the count and the
// items are read again after every call that could change the list. A
// triangle's step changes no list, so a run of triangles is walked straight
// through the item array, without a call per member.
template <class Triangle, class Other>
void walk(const aggregatef &aggregate, Triangle triangle, Other other) {
    void **items = aggregate.Items();
    int32  count = aggregate.CountItems();
    for (int32 index = 0; index < count; ++index) {
        primitivef *item = member(items[index]);
        askahead(items, index, count);
        if (istriangle(item)) {
            triangle(static_cast<trianglef *>(item));
            continue;
        }
        other(item);
        items = aggregate.Items();
        count = aggregate.CountItems();
    }
}

}  // namespace

aggregatef::aggregatef() : BList(kBlockSize) {}

aggregatef::aggregatef(aggregatef *source) : BList(source->CountItems()) { *this = *source; }

aggregatef::aggregatef(aggregatef *source, int extra)
    : BList(blocksize(source->CountItems(), extra)) {
    *this = *source;
}

aggregatef::aggregatef(BMessage *archive, primitivef *(*fallback)(BMessage *)) : BList(kBlockSize) {
    aggregatearchive::read(*this, archive, fallback);
}

primitivef *aggregatef::Instantiate(BMessage *archive) { return new aggregatef(archive, nullptr); }

bool aggregatef::operator<<(primitivef *member) { return AddItem(member); }

aggregatef *aggregatef::operator+(aggregatef other) {
    aggregatef *sum = new aggregatef(this, other.CountItems());
    for (int32 index = 0; index < other.CountItems(); ++index) sum->AddItem(other.ItemAt(index));
    return sum;
}

status_t aggregatef::Archive(BMessage *into, bool) const {
    return aggregatearchive::write(*this, into);
}

// The frame or offset is widened once for the whole walk. tempf2 is set
// from the last triangle of each run of triangles, before the next other
// member's call (which may read it, or delete that triangle) and at the end:
// what a call per triangle would leave there, as nothing reads it between.
void aggregatef::transform(basisf frame) {
    const arithmetic::axes axes = vertexops::widened(frame);
    const trianglef       *last = nullptr;
    walk(
        *this,
        [&axes, &last](trianglef *t) {
            vertexops::map(t->coords, 3, axes);
            last = t;
        },
        [&frame, &last](primitivef *m) {
            if (last != nullptr) tempf2 = last->coords[2];
            last = nullptr;
            m->transform(frame);
        });
    if (last != nullptr) tempf2 = last->coords[2];
}

void aggregatef::translate(vectorf offset) {
    const vertexops::offsetlanes lanes = vertexops::widened(offset);
    walk(
        *this, [&lanes](trianglef *t) { vertexops::translate(t->coords, 3, lanes); },
        [offset](primitivef *m) { m->translate(offset); });
}

void aggregatef::draw() { DoForEach(drawobject); }

bool drawobject(void *item) {
    member(item)->draw();
    return false;
}

// The member's parameter is the fresh copy, made straight from the pointer:
// the same six fields the pointer constructors copy, without a call and a
// second copy per member.
//
// A triangle without the virtual call, as in the aggregate's own walk.

bool translateobject(void *item, void *vector) {
    primitivef *m = member(item);
    if (istriangle(m)) {
        vertexops::translate(static_cast<trianglef *>(m)->coords, 3,
                             vertexops::widened(*static_cast<const vectorf *>(vector)));
    } else {
        m->translate(*static_cast<const vectorf *>(vector));
    }
    return false;
}

bool transformobject(void *item, void *basis) {
    primitivef *m = member(item);
    if (istriangle(m)) {
        // Widened before any vertex is written: basis may lie in coords.
        vertexops::transform(static_cast<trianglef *>(m)->coords, 3,
                             vertexops::widened(*static_cast<const basisf *>(basis)));
    } else {
        m->transform(*static_cast<const basisf *>(basis));
    }
    return false;
}

// True, which stops a walk, when the entry could not be added: the entries
// after it would otherwise stand at the wrong indices.
bool extractmessage(void *item, void *archive) {
    return aggregatearchive::addmember(member(item), static_cast<BMessage *>(archive)) != B_OK;
}
