// SPDX-License-Identifier: MIT
// The aggregate: an ordered list of primitives, aggregates included, that is
// itself a primitive, so that a whole scene moves, maps through a frame,
// archives and is rebuilt as one object.
//
// Ownership. An aggregate lists its members by pointer and never deletes,
// copies or clones one: not in its destructor, not in its copies, not in
// operator+. Whoever creates a primitive deletes it, once no aggregate that
// lists it is used any more. Members may be shared between aggregates and
// listed more than once; they must be live, non-null, and form no cycle
// (an aggregate never contains itself, directly or through nested ones):
// transform, translate and draw recurse without a depth limit or a record
// of what they visited, so a cycle overflows the stack. Archive alone stops
// one: it refuses nesting deeper than maxarchivedepth with an error.
//
// Everything the reader builds (the constructor from a message and
// Instantiate) is new and belongs to the caller: the aggregate, every member,
// every nested aggregate and its members. An archive records no sharing, so
// a rebuilt tree shares nothing and the caller frees it with a depth-first
// walk that deletes each aggregate's members before the aggregate itself:
//
//     void freetree(primitivef *p) {
//         if (auto *a = dynamic_cast<aggregatef *>(p))
//             for (int32 i = 0; i < a->CountItems(); ++i)
//                 freetree(static_cast<primitivef *>(a->ItemAt(i)));
//         delete p;
//     }
//
// A tree built by hand may list a primitive twice or share it between
// aggregates; such a tree is freed by whoever created its primitives, each
// one once.
//
// Archive layout, entries in the order written (n members):
//
//   "class"        string   "primitivef"
//   "GType"        string   "AGGREGATE"
//   "Subelements"  message  n entries, one per member in list order: a message
//                           with the what code 'KQn_' (0x4B516E5F) holding what
//                           the member's own Archive writes (absent when n = 0)
//   "Number"       int32    n
//   "class"        string   "aggregatef"
#ifndef SKORREL_AGGREGATEPP_H
#define SKORREL_AGGREGATEPP_H

#include "Primitive++.h"

#include "List.h"
#include "Message.h"

class SKORREL_EXPORT aggregatef : public BList, public primitivef {
  public:
    /// No members; grows in blocks of 20.
    aggregatef();
    /// Lists the members of *source, in order; the block size is its member count. source must
    /// not be null.
    aggregatef(aggregatef *source);
    /// An integer or nullptr first, which would be taken as a null aggregatef * or BMessage *
    /// (aggregatef a = 0;, aggregatef(0, 8)): refused when compiled.
    template <
        class T, class... More,
        std::enable_if_t<std::is_integral<T>::value || std::is_null_pointer<T>::value, int> = 0>
    aggregatef(T, More...) = delete;
    /// As aggregatef(source), with room for extra more members (a growth hint only, taken
    /// as at most 65536 at a time; it may be 0 or negative).
    aggregatef(aggregatef *source, int extra);
    /// Builds the tree archived in the message. A sub-message whose "GType" is none of
    /// "POINT", "TRIANGLE", "QUAD", "AGGREGATE" (the whole item, its size included, compared
    /// byte for byte: "POINT\0X" is no point), or that has none, is passed to fallback,
    /// which returns a new primitive built from it (the message is valid only during the
    /// call); a null result is skipped. Without a
    /// fallback such a sub-message ends the read, keeping the members before it. Nested
    /// aggregates are read without the fallback. A missing, non-int32 or negative
    /// "Number" reads as 0; the read stops at the first missing "Subelements" entry.
    /// The message must not be null. Everything built belongs to the caller.
    /// Explicit: a message is never turned into an aggregate, and the tree built from it, behind
    /// the caller's back.
    explicit aggregatef(BMessage *archive, primitivef *(*fallback)(BMessage *) = nullptr);

    /// A new aggregate read from the message without a fallback; the caller owns the tree.
    static primitivef *Instantiate(BMessage *archive);

    /// Appends member without copying it or taking ownership; member must be live and
    /// non-null. False, and the list unchanged, when the list could not grow (no memory,
    /// or INT32_MAX members).
    bool operator<<(primitivef *member);
    /// A new aggregate on the heap listing this aggregate's members and then other's; the
    /// caller deletes it, which leaves every member alive.
    aggregatef *operator+(aggregatef other);

    /// Archives every member, depth first, into its own "Subelements" entry; deep is not
    /// read, the members are always archived with deep true. B_OK when every entry was
    /// added. Otherwise returns the first failure (of a message call, as B_BAD_TYPE for a
    /// conflicting field already in into or B_SIZE_LIMIT at a size limit, or a
    /// negative status of a member's own Archive), and B_BAD_VALUE for aggregates nested
    /// deeper than maxarchivedepth (a cycle of aggregates among them). It stops there: into
    /// keeps the entries added before the failure, in the order written, and gets no
    /// "Number", no last "class" and no part of the member that failed, so a reader of into
    /// alone rebuilds none of the members. A member's positive status is no failure: its
    /// archive is added and the archive goes on. An exception from a member's Archive
    /// leaves into the same way, ready for further adds, and passes on to the caller.
    status_t Archive(BMessage *into, bool deep = true) const override;
    /// The deepest nesting of aggregates that Archive writes: the aggregate archived is
    /// level 1. Well above the 256 levels a flattened message holds, and within the
    /// default 8 MiB stack with a wide margin.
    static constexpr int32 maxarchivedepth = 4096;
    /// Each member is mapped through its own copy of the frame, once per time it is listed.
    void transform(basisf frame) override;
    /// Each member is moved by its own copy of offset, once per time it is listed: a
    /// primitive listed twice moves twice.
    void translate(vectorf offset) override;
    /// Draws each member, in list order.
    void draw() override;
};

// Per-member steps for BList::DoForEach; item is a member's primitivef*. Each returns
// false, so a walk visits every member.
SKORREL_EXPORT bool drawobject(void *item);
/// vector points at the vectorf; the member is moved by a fresh copy of it.
SKORREL_EXPORT bool translateobject(void *item, void *vector);
/// basis points at the basisf; the member is mapped through a fresh copy of it.
SKORREL_EXPORT bool transformobject(void *item, void *basis);
/// archive points at a BMessage; adds the member's archive to it as one more "Subelements"
/// entry, as Archive does. True, which stops a DoForEach walk, when the entry could not be
/// added (archive then holds no part of it).
SKORREL_EXPORT bool extractmessage(void *item, void *archive);

#endif
