// SPDX-License-Identifier: MIT
// How an archive names its kind: the rule the library's readers use, kept in
// one place so that the programs around the library (through
// shared/SceneTree.h) read kinds exactly as the library does.
#ifndef SKORREL_SRC_KIND_H
#define SKORREL_SRC_KIND_H

#include "Message.h"

#include <cstring>

namespace kind {

// The whole item is compared, its size included: "POINT\0X" is a string
// item whose text reads "POINT", but it is not that kind.
inline bool is(const void *item, int32 size, const char *name) {
    const size_t length = std::strlen(name) + 1;
    return item != nullptr && size >= 0 && static_cast<size_t>(size) == length &&
           std::memcmp(item, name, length) == 0;
}

// True when the first "GType" string item of the archive is exactly name.
inline bool of(const BMessage *archive, const char *name) {
    const void *item = nullptr;
    int32       size = 0;
    if (archive->FindData("GType", B_STRING_TYPE, &item, &size) != B_OK) return false;
    return is(item, size, name);
}

}  // namespace kind

#endif
