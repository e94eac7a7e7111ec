// SPDX-License-Identifier: MIT
#include <Checks.h>

// Feeds one fuzzer input to CheckMessageCalls through RunOrAbort and returns the latter's result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return RunOrAbort(CheckMessageCalls, data, size);
}
