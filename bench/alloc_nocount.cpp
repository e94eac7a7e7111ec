// SPDX-License-Identifier: MIT
// Under the sanitizers the allocator is theirs: nothing is counted, and the
// round trips report zero allocations.
#include "bench.h"

namespace bench {
AllocCount alloc_count() { return {0, 0}; }
}  // namespace bench
