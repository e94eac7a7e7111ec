// SPDX-License-Identifier: MIT
// Descriptions of the status codes.
#include <SupportDefs.h>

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
            return "the message would exceed its size limit of 2 GiB";
    }
    return "unknown status code";
}
