// SPDX-License-Identifier: MIT
// Fixed-width types, status codes and type codes of the platform layer.
#ifndef SKORREL_KIT_SUPPORT_DEFS_H
#define SKORREL_KIT_SUPPORT_DEFS_H

// Every public header of both libraries includes this one first, so a
// program compiled below C++17 gets this line rather than errors from deep
// inside the headers.
#if __cplusplus < 201703L
#error "libSkorrel++ needs C++17 or newer: compile with -std=c++17 or later"
#endif

#include <cstdint>
#include <sys/types.h>  // ssize_t

// Marks the interface of libSkorrel++ and of its platform layer; both are
// built with hidden visibility, so everything else stays inside them.
#define SKORREL_EXPORT __attribute__((visibility("default")))

typedef int8_t   int8;
typedef int16_t  int16;
typedef int32_t  int32;
typedef int64_t  int64;
typedef uint8_t  uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;

typedef int32  status_t;
typedef uint32 type_code;

// Status codes: B_OK is success, every failure is negative.
enum : status_t {
    B_OK = 0,
    B_ERROR = -1,
    B_NO_MEMORY = -2,
    B_BAD_VALUE = -3,
    B_BAD_INDEX = -4,
    B_BAD_TYPE = -5,
    B_NAME_NOT_FOUND = -6,
    B_BAD_DATA = -7,
    // A limit of the message's size or form refused the call, not a
    // shortage of memory: retrying with more memory cannot help.
    B_SIZE_LIMIT = -8,
};

// A short English description of a status code, such as "name not found",
// for messages to people; "unknown status code" for a code not listed
// above. The text is static: never null, never to be freed.
SKORREL_EXPORT const char *status_text(status_t status);

// Type codes are four characters packed into 32 bits, the first character
// in the most significant byte.
enum : type_code {
    B_ANY_TYPE = 0x414E5954,      // 'ANYT'
    B_RAW_TYPE = 0x52415754,      // 'RAWT'
    B_STRING_TYPE = 0x43535452,   // 'CSTR'
    B_BOOL_TYPE = 0x424F4F4C,     // 'BOOL'
    B_INT8_TYPE = 0x42595445,     // 'BYTE'
    B_INT16_TYPE = 0x53485254,    // 'SHRT'
    B_INT32_TYPE = 0x4C4F4E47,    // 'LONG'
    B_INT64_TYPE = 0x4C4C4E47,    // 'LLNG'
    B_UINT8_TYPE = 0x55425954,    // 'UBYT'
    B_UINT16_TYPE = 0x55534854,   // 'USHT'
    B_UINT32_TYPE = 0x554C4E47,   // 'ULNG'
    B_UINT64_TYPE = 0x554C4C47,   // 'ULLG'
    B_FLOAT_TYPE = 0x464C4F54,    // 'FLOT'
    B_DOUBLE_TYPE = 0x44424C45,   // 'DBLE'
    B_MESSAGE_TYPE = 0x4D534747,  // 'MSGG'
};

#endif
