// SPDX-License-Identifier: MIT
// The one validator of flattened messages. Unflatten trusts nothing of its
// input before this has accepted all of it; every other walk of the bytes
// (indexing, printing) relies on that.
#ifndef SKORREL_KIT_MESSAGE_VALIDATOR_H
#define SKORREL_KIT_MESSAGE_VALIDATOR_H

#include "Message.h"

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

}  // namespace kit

#endif
