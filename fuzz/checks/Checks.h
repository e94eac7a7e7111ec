// SPDX-License-Identifier: MIT
// The fuzz targets' work, callable from a fuzzer, a replayer or a test. Each
// takes any bytes and returns null when every check held, or a sentence
// naming the first that failed. A crash, a leak or undefined behaviour is
// left to the sanitizers to report.
#ifndef SKORREL_FUZZ_CHECKS_H
#define SKORREL_FUZZ_CHECKS_H

#include <cstddef>
#include <cstdint>

// Unflatten the bytes. A refused input must leave the message empty with its
// what code; an accepted one must flatten back to the same bytes and
// unflatten again to an equal message. Either way the peak heap it costs
// (where a sanitizer lets it be seen) stays within a bound of its size.
const char *CheckUnflatten(const uint8_t *data, size_t size);

// Unflatten the bytes and rebuild a scene from them, without and with a
// fallback for caller-defined kinds; move, map through a degenerate frame,
// draw, archive again, and rebuild that to the same scene; free everything.
const char *CheckSceneRead(const uint8_t *data, size_t size);

// Decode the bytes as a recipe for a scene (kinds, nesting, sharing, awkward
// coordinates); archive, flatten, unflatten and rebuild it, and compare what
// comes back with what the reader is meant to build.
const char *CheckSceneBuild(const uint8_t *data, size_t size);

// Decode the bytes as a sequence of calls on a few messages, with arguments
// that often point into a message's own bytes, and compare every status and
// found value with a plain model of a message.
const char *CheckMessageCalls(const uint8_t *data, size_t size);

// A fuzzer's entry: runs the check and, when it fails, says why on standard
// error and aborts, which the fuzzer reports as a crash. Returns 0.
using Check = const char *(*)(const uint8_t *data, size_t size);
int RunOrAbort(Check check, const uint8_t *data, size_t size);

// Peak heap any input may cost while it is unflattened: the format promises
// about six times the input (its copy and the field and item index), and a
// small message has some fixed cost of its own.
constexpr size_t kUnflattenHeapPerByte = 8;
constexpr size_t kUnflattenHeapSlack = 4096;
// A compact input first expands, to at most eight times its size plus 256
// bytes of version-1 form (and its header), which is then read as above.
constexpr size_t kCompactExpansion = 8;
constexpr size_t kCompactSlack = 256 + 16;
constexpr size_t kCompactHeapPerByte = kUnflattenHeapPerByte * kCompactExpansion;
constexpr size_t kCompactHeapSlack = kUnflattenHeapPerByte * kCompactSlack + kUnflattenHeapSlack;

#endif
