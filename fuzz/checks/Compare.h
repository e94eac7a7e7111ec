// SPDX-License-Identifier: MIT
// Comparing messages field by field, for the round-trip checks.
#ifndef SKORREL_FUZZ_COMPARE_H
#define SKORREL_FUZZ_COMPARE_H

#include <Message.h>

// Null when both messages have the same what code and the same fields in the
// same order, with the same names, types and items (nested messages compared
// the same way); otherwise what differs first.
const char *CompareMessages(const BMessage &a, const BMessage &b);

#endif
