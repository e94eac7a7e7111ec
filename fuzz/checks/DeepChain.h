// SPDX-License-Identifier: MIT
// A chain of nested aggregates with a point at the bottom, taken through all
// that a deep scene meets, and the stack that takes.
#ifndef SKORREL_FUZZ_DEEP_CHAIN_H
#define SKORREL_FUZZ_DEEP_CHAIN_H

#include <cstddef>
#include <functional>

// The steps in the order they run; a run stops after the step it is given.
enum class ChainStep { build, transform, archive, flatten, unflatten, rebuild, free };

struct ChainResult {
    bool   flattened = false;    // Flatten accepted the archive
    bool   unflattened = false;  // and Unflatten accepted its bytes
    size_t bytes = 0;            // flattened size
    int    rebuiltDepth = 0;     // aggregates nested in the rebuilt tree
};

// Builds `aggregates` aggregates each holding the next, the last holding a
// point; maps and moves the chain, archives it, flattens and unflattens the
// archive, rebuilds a tree (from the unflattened message when there is one,
// else from the archive itself), and frees everything.
ChainResult RunChain(int aggregates, ChainStep last);

// Archive's status for such a chain, and for a cycle: an aggregate that
// holds a point and then itself.
int ArchiveChain(int aggregates);
int ArchiveCycle();

// Runs work on a thread with a stack of stackBytes, guarded below, which is
// painted first so that the deepest byte it touched can be found. Gives the
// bytes of stack used (thread start-up and its thread-local storage
// included), or 0 when no thread could be made.
size_t StackUsed(size_t stackBytes, const std::function<void()> &work);

#endif
