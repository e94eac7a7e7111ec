// SPDX-License-Identifier: MIT
#include "Checks.h"

#include <cstdio>
#include <cstdlib>

// Prints the fault text a check returns and aborts the process; a null result returns 0.
int RunOrAbort(Check check, const uint8_t *data, size_t size) {
    if (const char *fault = check(data, size)) {
        std::fprintf(stderr, "check failed: %s\n", fault);
        std::abort();
    }
    return 0;
}
