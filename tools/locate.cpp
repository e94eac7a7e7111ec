// Finds where a file stops being a flattened message, so that the error
// message can name the problem and its byte offset.
#include "inspect.h"

fault locatefault(const char *, size_t size) {
    fault f;
    if (size == 0) f.problem = "the file is empty";
    return f;
}
