// SPDX-License-Identifier: MIT
// An aggregate's archive, written and read. This is where the library uses
// what the platform layer's message offers beyond the platform's own
// calls, each for one reason:
//
// - Reserve: the writer estimates the room an archive's members will take
//   and reserves it, so that a large archive's bytes are allocated once
//   rather than grown and copied step by step.
// - BeginMessage, EndMessage and CancelMessage: a nested aggregate is
//   written as an item open in place in the archive's own storage, so that
//   each byte of a deep archive is written once rather than once per level
//   above it; an item left by a failure or an exception is cancelled.
//   MemberBody.cpp writes each leaf's blank body the same way.
// - AddMessageBodies: the points, triangles or quads that follow one
//   another in a list are added as one run of their kind's blank body with
//   each one's vertices over its "Coords" bytes: the body is checked once,
//   not once a member, and there are no four adds into an open item or a
//   message of its own copied in for each.
// - CopyMessagePieces: the reader takes the vertices of a run of members
//   whose bodies are a kind's blank body but for them, straight from how
//   the message keeps them, and rebuilds each leaf from them, without a
//   message made for it or its body written out.
// - CopyData of a "Subelements" item, which gives its flattened body: the
//   first member of a run is told by its bytes, without the message keeping
//   a copy of it (as FindData would for the members it keeps short); and
//   GetInfo by index, whose name pointer settles each look-up of
//   "Subelements" by where it lies.
//
// Everything else is the platform's own: AddString, AddData, AddInt32,
// AddMessage, FindInt32, FindMessage, CountNames. The container's walk over
// its members (BList::Items) stays with the container, in Aggregate++.cpp.
#include "AggregateArchive.h"

#include "Kind.h"
#include "Kinds.h"
#include "Leaves.h"
#include "MemberBody.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <typeinfo>

namespace {

using kinds::kBytesPerVertex;
using kinds::kSubelementWhat;

const int64 kSizePrefix = 4;  // before each member's body

primitivef *memberat(const aggregatef &aggregate, int32 index) {
    return static_cast<primitivef *>(aggregate.ItemAt(index));
}

// How many aggregates this thread is archiving, one inside the other: a
// cycle of aggregates ends at the limit with an error, not in a stack
// overflow.
thread_local int32 tArchiveDepth = 0;

class archivelevel {
  public:
    archivelevel() { ++tArchiveDepth; }
    ~archivelevel() { --tArchiveDepth; }
    archivelevel(const archivelevel &) = delete;
    archivelevel &operator=(const archivelevel &) = delete;
    bool          toodeep() const { return tArchiveDepth > aggregatef::maxarchivedepth; }
};

constexpr const kinds::description &kAggregate = kinds::of<aggregatef>();

status_t writeaggregate(const aggregatef &aggregate, BMessage *into, bool inplace);

// A member of another kind archives into a message of its own, which is then
// copied in: once, since nothing the library nests is inside it. Kept out of
// line so that the recursion through nested aggregates carries no message on
// the stack. Only a negative status is a failure: a caller's kind may say
// more than B_OK with a positive one, and its archive is taken all the same.
__attribute__((noinline)) status_t copymember(primitivef *item, BMessage *into) {
    BMessage       sub(kSubelementWhat);
    const status_t status = item->Archive(&sub, true);
    if (status < B_OK) return status;
    return into->AddMessage("Subelements", &sub);
}

// A "Subelements" item open in place, cancelled unless it was ended: a
// failure, or an exception from a caller's kind nested inside it, leaves
// the message as it was before the item, and takes adds again.
class openitem {
  public:
    explicit openitem(BMessage *into)
        : fInto(into), fStatus(into->BeginMessage("Subelements", kSubelementWhat)) {}
    ~openitem() {
        if (fStatus == B_OK) fInto->CancelMessage();
    }
    openitem(const openitem &) = delete;
    openitem &operator=(const openitem &) = delete;

    status_t opened() const { return fStatus; }
    // Ends the item when status is B_OK; otherwise it is cancelled.
    status_t close(status_t status) {
        if (status != B_OK) return status;
        fStatus = B_ERROR;
        return fInto->EndMessage();
    }

  private:
    BMessage *fInto;
    status_t  fStatus;
};

// An item of exactly this class (row -1), or a leaf of row row, written
// into an item open in place.
status_t writeopen(const primitivef &item, int32 row, BMessage *into) {
    openitem open(into);
    if (open.opened() != B_OK) return open.opened();
    return open.close(row < 0 ? writeaggregate(static_cast<const aggregatef &>(item), into, true)
                              : leaves::archiveopen(item, row, into));
}

// The longest run of members that one call adds, and reads: a bound on the
// room their vertices' pointers and bytes take.
constexpr int32 kRun = 64;

// The most "Coords" bytes a leaf of the library has.
constexpr int32 mostcoordsbytes() {
    int32 most = 0;
    for (const kinds::description &row : kinds::all) most = std::max(most, row.coordsbytes);
    return most;
}

// Every leaf of one kind archives to the same body but for its vertex
// bytes: n leaves of row row are added as one run of the kind's blank body
// with its "Coords" bytes replaced by each one's, which the add checks
// once, bytes that the in-place writer would make one entry at a time.
// Should the blank bodies be out of reach (memory ran out making them),
// the in-place writer gives the same bytes, or its own failure. The run is
// refused only for lying deeper than a message flattens, which an archive
// may (its own limit is deeper): the in-place writer still writes those
// members there.
__attribute__((noinline)) status_t addleaves(const primitivef *const *items, int32 n, int32 row,
                                             BMessage *into) {
    const memberbody::blank &body = memberbody::of(row);
    const void              *coords[kRun];
    for (int32 k = 0; k < n; ++k) coords[k] = leaves::vertices(*items[k], row);
    int32    added = 0;
    status_t status = B_BAD_DATA;
    if (body.size > 0)
        status = into->AddMessageBodies("Subelements", body.bytes, body.size, body.coords,
                                        kBytesPerVertex * body.vertices, coords, n, &added);
    if (status != B_BAD_DATA) return status;
    for (int32 k = added; k < n; ++k) {
        status = writeopen(*items[k], row, into);
        if (status != B_OK) return status;
    }
    return B_OK;
}

status_t writeleaf(const primitivef &item, int32 row, BMessage *into) {
    const primitivef *one = &item;
    return addleaves(&one, 1, row, into);
}

// The members from first on that are leaves of row row, one after the
// other, at most kRun of them, added as one run; *written receives how
// many. Out of line, so that the recursion through nested aggregates
// carries no run of pointers on the stack.
__attribute__((noinline)) status_t writeleaves(const aggregatef &aggregate, int32 first, int32 row,
                                               BMessage *into, int32 *written) {
    const primitivef *items[kRun];
    int32             n = 0;
    for (; n < kRun && first + n < aggregate.CountItems(); ++n) {
        const primitivef *item = memberat(aggregate, first + n);
        if (leaves::rowof(*item) != row) break;
        items[n] = item;
    }
    *written = n;
    return addleaves(items, n, row, into);
}

// A hint of what an archive's members will add, so that a large archive's
// bytes are allocated once rather than grown and copied step by step. A
// list that starts and ends with the library's points, triangles or quads
// is taken to hold them throughout, each counted as the smaller of what
// the two ends take in the message (its short form: a word and its
// vertices); finding every member's kind would take a walk over all of
// them, as dear as what the hint saves. Any other list is walked: each
// nested aggregate of exactly this class (written in place) adds its own
// hint, each point, triangle or quad its short form, any other kind
// nothing. So the walk visits the members of the lists that hold
// aggregates, not the leaves' members. A guess that errs costs a growth
// (too low) or room left unused (too high: at most a quad's short form
// per member and the 256 bytes per aggregate), never a byte or a status
// of the archive.
//
// An aggregate listed more than once, which may be shared down every level
// of a scene, is walked once: its hint is remembered for the rest of the
// estimate, so the estimate costs the lists of the scene rather than every
// path through them (which the archive itself writes, or fails at). Should
// the remembered ones be crowded out, the walk stops where the archive must
// fail anyway: once what it visited would take more than a message holds,
// at its smallest (a member is at least its size and an empty body).
class roomhint {
  public:
    // 0 for no hint: a nesting deeper than the archive's own limit (a cycle
    // of aggregates, say), or more members than a message can hold, fails
    // the archive, which then needs no room.
    int64 of(const aggregatef &aggregate) {
        ++tEstimate;
        const int64 bytes = aggregatebytes(aggregate, 1);
        return fTooDeep || fBeyond ? 0 : bytes;
    }

  private:
    // Far beyond what a message can hold, and far from overflowing a sum.
    static constexpr int64 kCap = int64(1) << 40;
    static constexpr int64 kOwnEntries = 256;  // an aggregate's own entries, with room to spare
    // The bytes a message keeps at most (docs/limits.md), and the least a
    // member takes there: a size and an empty body's header.
    static constexpr int64 kMessageLimit = 0xFFFF0000;
    static constexpr int64 kLeastMember = kSizePrefix + 10;

    // An aggregate walked in this estimate: its hint, the least bytes of
    // everything below it, and how many levels of aggregates it spans.
    struct walked {
        const aggregatef *aggregate;
        uint64            estimate;  // the tEstimate it was walked in
        int64             bytes;
        int64             least;
        int32             levels;
    };
    static constexpr uint32 kRemembered = 64;
    // One table a thread: an estimate calls no caller's code, so estimates
    // never nest, and each one's entries are told apart by its number.
    static thread_local walked tWalked[kRemembered];
    static thread_local uint64 tEstimate;

    static walked &slot(const aggregatef *aggregate) {
        const uint64 key = reinterpret_cast<uintptr_t>(aggregate) * 0x9E3779B97F4A7C15ull;
        return tWalked[key >> 58];
    }

    // What a point, triangle or quad takes in the message: its layout's
    // number and its vertices (docs/kit-reference.md, "Storage"); 0 when
    // its blank body could not be built.
    static int64 leafbytes(int32 row) {
        const memberbody::blank &body = memberbody::of(row);
        return body.size == 0 ? 0 : kSizePrefix + int64{kBytesPerVertex} * body.vertices;
    }

    // Counts what the archive writes at least for members spanning levels
    // levels of aggregates from depth on.
    void visited(int64 least, int32 depth, int32 levels) {
        fLeast += least;
        if (fLeast > kMessageLimit) fBeyond = true;
        if (tArchiveDepth + depth + levels - 1 > aggregatef::maxarchivedepth) fTooDeep = true;
    }

    // The hint of one aggregate at depth, leaving in fLevels how many levels
    // of aggregates it spans, itself included.
    int64 aggregatebytes(const aggregatef &aggregate, int32 depth) {
        fLevels = 1;
        visited(0, depth, 1);
        const int32 count = aggregate.CountItems();
        if (fTooDeep || fBeyond || count == 0) return 0;
        const primitivef &first = *memberat(aggregate, 0);
        const primitivef &last = *memberat(aggregate, count - 1);
        const int32       firstrow = leaves::rowof(first), lastrow = leaves::rowof(last);
        if (firstrow >= 0 && lastrow >= 0) {
            visited(count * kLeastMember, depth, 1);
            const int64 size = std::min(leafbytes(firstrow), leafbytes(lastrow));
            return size == 0 ? 0 : kOwnEntries + count * size;
        }
        const walked &seen = slot(&aggregate);
        if (seen.aggregate == &aggregate && seen.estimate == tEstimate) {
            visited(seen.least, depth, seen.levels);
            fLevels = seen.levels;
            return seen.bytes;
        }
        const int64 leastbefore = fLeast;
        int32       levels = 1;
        int64       bytes = kOwnEntries;
        for (int32 index = 0; index < count && !fTooDeep && !fBeyond && bytes < kCap; ++index) {
            const primitivef &item = *memberat(aggregate, index);
            visited(kLeastMember, depth, 1);
            const int32 row = leaves::rowof(item);
            if (row >= 0) {
                bytes += leafbytes(row);
            } else if (typeid(item) == typeid(aggregatef)) {
                bytes += aggregatebytes(static_cast<const aggregatef &>(item), depth + 1);
                levels = std::max(levels, fLevels + 1);
            }
        }
        // Nothing found to count: no hint, as for a list of other kinds.
        bytes = bytes == kOwnEntries ? 0 : std::min(bytes, kCap);
        slot(&aggregate) = walked{&aggregate, tEstimate, bytes, fLeast - leastbefore, levels};
        fLevels = levels;
        return bytes;
    }

    int64 fLeast = 0;   // the least bytes the archive writes for what was visited
    int32 fLevels = 0;  // levels of aggregates the aggregate last estimated spans
    bool  fTooDeep = false;
    bool  fBeyond = false;
};

thread_local roomhint::walked roomhint::tWalked[roomhint::kRemembered];
thread_local uint64           roomhint::tEstimate = 0;

// One more "Subelements" entry. A nested aggregate (of exactly this class,
// whose Archive is known) is written in place, so that each byte of a deep
// archive is written once rather than once per level above it; the
// library's leaves are added from their blank bodies, which saves building
// and copying a message for each.
status_t archivemember(primitivef *item, BMessage *into) {
    const int32 row = leaves::rowof(*item);
    if (row >= 0) return writeleaf(*item, row, into);
    if (typeid(*item) != typeid(aggregatef)) return copymember(item, into);
    return writeopen(*item, -1, into);
}

// The entries of Archive, stopping at the first that fails. In place, the
// two "class" strings come first, since a field of an item being written in
// place takes its items in one run; the bytes are the same, since a field
// keeps its items together, in the order added, wherever they were added.
status_t writeaggregate(const aggregatef &aggregate, BMessage *into, bool inplace) {
    const archivelevel level;
    if (level.toodeep()) return B_BAD_VALUE;
    status_t status = aggregate.primitivef::Archive(into, true);
    if (status == B_OK && inplace) status = into->AddString("class", kAggregate.classname);
    if (status == B_OK) status = into->AddString("GType", kAggregate.tag);
    for (int32 index = 0, written = 1; status == B_OK && index < aggregate.CountItems();
         index += written) {
        primitivef *item = memberat(aggregate, index);
        const int32 row = leaves::rowof(*item);
        written = 1;
        status = row >= 0 ? writeleaves(aggregate, index, row, into, &written)
                          : archivemember(item, into);
    }
    if (status == B_OK) status = into->AddInt32("Number", aggregate.CountItems());
    if (status == B_OK && !inplace) status = into->AddString("class", kAggregate.classname);
    return status;
}

int32 membercount(BMessage *archive) {
    int32 count = 0;
    if (archive->FindInt32("Number", &count) != B_OK) return 0;
    return count < 0 ? 0 : count;
}

// The archive's own "Subelements" name, as GetInfo hands it out, and where
// its field stands: a find by that pointer is settled by where the name
// lies, without measuring and comparing it again for every member. The
// literal, at no field, when there is none.
struct subelements {
    const char *name = "Subelements";
    int32       field = -1;
};

bool issubelements(const BMessage *archive, int32 field, const char **name) {
    return archive->GetInfo(B_ANY_TYPE, field, name, nullptr) == B_OK &&
           std::strcmp(*name, "Subelements") == 0;
}

// Looked for from the field where it stood (0 the first time), one cursor
// going down from there and one from the last field, in turns. Left alone,
// the field is found where it was; a field removed before it moves it down
// one place, and removed and made again it stands among the newest fields.
// So after a fallback's call the look-up costs what that call changed, not
// the fields of the archive: a read is linear, however many small fields
// come before "Subelements".
subelements findsubelements(const BMessage *archive, int32 from) {
    const int32 last = archive->CountNames(B_ANY_TYPE) - 1;
    const int32 split = std::min(from, last);
    const char *name = nullptr;
    for (int32 low = split, high = last; low >= 0 || high > split; --low, --high) {
        if (low >= 0 && issubelements(archive, low, &name)) return {name, low};
        if (high > split && issubelements(archive, high, &name)) return {name, high};
    }
    return {};
}

// The kinds this library builds, by their Instantiate; null for any other
// "GType", or none. A nested aggregate's Instantiate reads it without the
// fallback.
primitivef *buildknown(BMessage *sub) {
    const void *tag = nullptr;
    int32       size = 0;
    if (sub->FindData("GType", B_STRING_TYPE, &tag, &size) != B_OK) return nullptr;
    for (const kinds::description &row : kinds::all)
        if (kind::is(tag, size, row.tag)) return row.instantiate(sub);
    return nullptr;
}

// The blank bodies of the library's leaves as its writer writes them.
// Found in a member's bytes outside "Coords", such a body builds that kind
// from them: the reader through FindMessage depends on nothing but the
// body's bytes, and for these bytes it finds that "GType", calls that
// kind's Instantiate, and copies exactly the "Coords" bytes, so the object
// built here is the one it would build. Any other body, however close,
// takes that reader.
class leafbodies {
  public:
    leafbodies() {
        for (size_t row = 0; row < kinds::count; ++row)
            fBlanks[row] = &memberbody::of(static_cast<int32>(row));
    }

    // Null unless body is one of them; *row receives its row.
    primitivef *build(const char *body, int32 size, int32 *row) const {
        primitivef *built = nullptr;
        kinds::anyleaf([this, body, size, row, &built](auto leaf) {
            constexpr int32          index = static_cast<int32>(decltype(leaf)::value);
            const memberbody::blank &blank = *fBlanks[index];
            if (!matches(blank, body, size)) return false;
            built = leaves::rebuild(index, body + blank.coords);
            *row = index;
            return true;
        });
        return built;
    }

    // The members from index on, at most count of them, that are leaves of
    // row row, built from their "Coords" bytes as a run and added to into;
    // how many were.
    int32 buildrun(const BMessage *archive, const char *name, int32 index, int32 count, int32 row,
                   aggregatef &into) const {
        const memberbody::blank &blank = *fBlanks[row];
        const int32              bytes = kBytesPerVertex * blank.vertices;
        int32                    copied = 0;
        if (blank.size == 0 ||
            archive->CopyMessagePieces(name, index, blank.bytes, blank.size, blank.coords, bytes,
                                       tPieces, std::min(count, kRun), &copied) != B_OK)
            return 0;
        const char *coords = tPieces;
        for (int32 k = 0; k < copied; ++k, coords += bytes)
            into.AddItem(leaves::rebuild(row, coords));
        return copied;
    }

  private:
    // A blank body of size 0 could not be built, or is no leaf's, and
    // matches nothing.
    static bool matches(const memberbody::blank &kind, const char *body, int32 size) {
        if (size != kind.size || kind.size == 0) return false;
        const int32 after = kind.coords + kBytesPerVertex * kind.vertices;
        if (std::memcmp(body, kind.bytes, static_cast<size_t>(kind.coords)) != 0) return false;
        // "Coords" is the last field the writer adds: usually nothing follows.
        return after == size || std::memcmp(body + after, kind.bytes + after,
                                            static_cast<size_t>(size - after)) == 0;
    }

    const memberbody::blank *fBlanks[kinds::count];
    // The vertices of a run of members as they are read, one buffer a
    // thread: a run is built before the next member is read.
    static thread_local char tPieces[kRun * mostcoordsbytes()];
};

thread_local char leafbodies::tPieces[kRun * mostcoordsbytes()];

// A member's body as the reader copies it out: room for every blank body
// the writer makes (writeleaf), since a larger item is no leaf of this
// library. One a thread rather than one a level: a nested aggregate's read
// begins only after the member before it was built from these bytes, and
// a frame of each level would take as much again of a deep tree's stack.
__attribute__((tls_model("initial-exec"))) thread_local char tMemberBody[512];

}  // namespace

// The room is only a hint: whether the message could reserve it changes
// no byte and no status of the archive.
status_t aggregatearchive::write(const aggregatef &aggregate, BMessage *into) {
    const int64 bytes = roomhint().of(aggregate);
    if (bytes > 0) into->Reserve(bytes);
    return writeaggregate(aggregate, into, false);
}

status_t aggregatearchive::addmember(primitivef *item, BMessage *into) {
    return archivemember(item, into);
}

void aggregatearchive::read(aggregatef &into, BMessage *archive,
                            primitivef *(*fallback)(BMessage *)) {
    const int32      count = membercount(archive);
    subelements      found = findsubelements(archive, 0);
    const char      *name = found.name;
    const leafbodies bodies;
    BMessage         sub;
    char            *body = tMemberBody;
    int32            row = -1;  // the last member's, when it was a leaf of the library's
    for (int32 index = 0; index < count; ++index) {
        if (row >= 0) {
            const int32 built = bodies.buildrun(archive, name, index, count - index, row, into);
            if (built > 0) {
                index += built - 1;
                continue;
            }
        }
        row = -1;
        int32 size = 0;
        if (archive->CopyData(name, B_MESSAGE_TYPE, index, body, sizeof tMemberBody, &size) ==
            B_OK) {
            primitivef *built = bodies.build(body, size, &row);
            if (built != nullptr) {
                into.AddItem(built);
                continue;
            }
        }
        if (archive->FindMessage(name, index, &sub) != B_OK) break;
        primitivef *built = buildknown(&sub);
        if (built == nullptr) {
            if (fallback == nullptr) break;
            built = fallback(&sub);
            // The caller's code may have changed the archive, and moved the
            // name with its bytes.
            found = findsubelements(archive, std::max(found.field, 0));
            name = found.name;
        }
        if (built != nullptr) into.AddItem(built);
    }
}
