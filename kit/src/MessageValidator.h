// SPDX-License-Identifier: MIT
// The one validator of flattened messages. Unflatten trusts nothing of its
// input before this has accepted all of it; every other walk of the bytes
// (indexing, printing) relies on that.
#ifndef SKORREL_KIT_MESSAGE_VALIDATOR_H
#define SKORREL_KIT_MESSAGE_VALIDATOR_H

#include "Message.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace kit {

// Checks size bytes of input as a whole flattened message, nested bodies
// included: B_OK, B_BAD_DATA, B_SIZE_LIMIT (more bytes than a message may
// hold) or B_NO_MEMORY. The checks follow the numbered rules of
// docs/message-format.md in their order. On B_BAD_DATA and B_SIZE_LIMIT,
// fault (when not null) receives the rule that failed and where; otherwise
// its rule is 0. Reporting costs nothing until a rule fails.
status_t ValidateFlattened(const char *input, size_t size, BMessage::FormatFault *fault);

// Checks size bytes as a body nested at that level (2 for an item of a
// message that is not itself nested), exactly as ValidateFlattened checks
// a body found there: B_OK with the body's depth, B_BAD_DATA or
// B_NO_MEMORY. A leaf body that repeats the layout of one of the last few
// this thread accepted in full has only its string terminators checked.
status_t ValidateNestedBody(const char *body, uint32 size, uint32 level, uint32 *depth);

// Bodies of an input that repeat, byte for byte, the leaf body just before
// them (the previous item of their field, of the same size) everywhere but
// in their fixed-size items, as decoding the compact form writes a member
// whose every other item equals its sibling's. Runs of such siblings, in
// the order of the input: the offset of the first body in the input, the
// number of bodies, and the distance from one to the next (a body and the
// size before it).
struct RepeatedLeaves {
    struct Run {
        uint32 first;
        uint32 count;
        uint32 stride;
    };
    std::vector<Run> runs;
};

// As above, told of the bodies that repeat their sibling. The result, and
// any report, is the same as without: a body in a run is accepted without
// comparing its layout only where the full check would have found it equal
// to the layout of the last leaf it accepted.
status_t ValidateFlattened(const char *input, size_t size, BMessage::FormatFault *fault,
                           const RepeatedLeaves &repeated);

// A nested body accepted already, at its nesting level and with its depth:
// its offset in the input (from the file header on) and its size.
struct CheckedBody {
    uint32 offset;
    uint32 size;
    uint16 depth;
    uint16 level;
};

class LeafLayout;

// Checks the bodies of a version-1 input while it is being written, each
// body as soon as its last byte is there (so the innermost first, while
// they are still in the cache), and then the whole input. A body's nested
// messages are taken as the bodies accepted before it, not walked again.
//
// What this accepts, ValidateFlattened accepts too: the checks of a body
// are the same code in the same order, and a nested message the full walk
// would check in full is here the body accepted at the same offset, of the
// same size, at the same level, from bytes that did not change since (the
// writer only appends). Body acceptance and depth depend on nothing but the
// bytes and the level, so they are the full walk's. Any body refused, any
// entry that is not where the walk expects it, or the list outgrowing its
// bound, makes the whole check fail; the caller then runs the full path,
// which gives the status and the report. Nothing here reports a fault.
class BodyChecks {
  public:
    // At most one entry per kInputPerEntry bytes of input: a list of 12
    // bytes an entry stays within 1.5 bytes per input byte (2.25 while it
    // doubles).
    static constexpr size_t kInputPerEntry = 8;

    explicit BodyChecks(size_t inputSize);
    ~BodyChecks();
    BodyChecks(const BodyChecks &) = delete;
    BodyChecks &operator=(const BodyChecks &) = delete;

    // The place in the list from which a body's nested messages will lie:
    // taken before the body is written.
    size_t Mark() const { return fBodies.size(); }

    // Checks the body of size bytes at offset from base (the file header),
    // nested at level, just written; its nested messages are the entries
    // from mark on, which it replaces with its own. repeats tells that the
    // body copies the body before it, its sibling of the same size, but for
    // its fixed-size items.
    // before: bytes of the item's header past a size (StoredItems.h), which
    // the entry covers, so that a walk stepping over it by its size lands
    // after the item.
    bool Body(const char *base, uint32 offset, uint32 size, uint32 level, size_t mark, bool repeats,
              uint32 before = 0);

    // count leaves kept short (StoredItems.h), sound by their layout, one
    // after the other from offset on, each stride bytes: their pieces' size,
    // nested at level. All of them, or (past the bound, or out of memory)
    // none.
    bool Shorts(uint32 offset, uint32 stride, uint32 size, uint32 level, uint32 count);

    // The last entry, a short leaf written out in full, now covers size
    // bytes.
    bool Widen(uint32 size);

    // The bytes moved (the buffer grew): the record of the last leaf, which
    // points into them, is dropped.
    void Moved();

    // Checks the whole input, header included, whose outermost body's nested
    // messages are the entries left. They stay in the list, in order.
    bool Whole(const char *input, size_t size);

    const std::vector<CheckedBody> &Bodies() const { return fBodies; }

  private:
    bool Add(uint32 offset, uint32 size, uint32 depth, uint32 level);

    std::unique_ptr<LeafLayout> fLeaf;
    std::vector<CheckedBody>    fBodies;
    size_t                      fMaxEntries;
};

}  // namespace kit

#endif
