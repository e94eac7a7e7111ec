// SPDX-License-Identifier: MIT
// Descriptions of the status codes.
#include <SupportDefs.h>

// Maps a status code to a fixed English text through one switch. A code without a case falls past
// the switch to the generic text at the end, so the result is never null. The texts are string
// literals: callers must not free them.
const char *status_text(status_t status) {
    switch (status) {
        case B_OK:
            return "no error";
        case B_ERROR:
            return "general error";
        case B_NO_MEMORY:
            return "out of memory";
        case B_BAD_VALUE:
            return "bad value";
        case B_BAD_INDEX:
            return "index out of range";
        case B_BAD_TYPE:
            return "wrong type";
        case B_NAME_NOT_FOUND:
            return "name not found";
        case B_BAD_DATA:
            return "bad data";
        case B_SIZE_LIMIT:
            return "the message would exceed a size limit: 2 GiB for an item and for versions 1 "
                   "and 2, 4 GiB for a message and for version 3";
    }
    return "unknown status code";
}
