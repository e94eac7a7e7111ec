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

}  // namespace kit

#endif
