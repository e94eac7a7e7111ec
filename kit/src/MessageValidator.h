// SPDX-License-Identifier: MIT
// The one validator of flattened messages. Unflatten trusts nothing of its
// input before this has accepted all of it; every other walk of the bytes
// (indexing, printing) relies on that.
#ifndef SKORREL_KIT_MESSAGE_VALIDATOR_H
#define SKORREL_KIT_MESSAGE_VALIDATOR_H

#include "Message.h"

#include <vector>

namespace kit {

// Checks size bytes of input as a whole flattened message, nested bodies
// included: B_OK, B_BAD_DATA or B_NO_MEMORY. The checks follow the numbered
// rules of docs/message-format.md in their order. On B_BAD_DATA, fault (when
// not null) receives the rule that failed and where; otherwise its rule is
// 0. Reporting costs nothing until a rule fails.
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

}  // namespace kit

#endif
