// SPDX-License-Identifier: MIT
// The most heap bytes live at once while a piece of work runs, seen through
// the sanitizer runtime's allocation hooks (so malloc and operator new are
// both counted). Without a sanitizer runtime nothing can be seen: Available
// is false and every peak is 0.
#ifndef SKORREL_FUZZ_ALLOCATION_METER_H
#define SKORREL_FUZZ_ALLOCATION_METER_H

#include <cstddef>

class AllocationMeter {
  public:
    static bool Available();

    // Counts from zero until Stop, which gives the peak. Not reentrant.
    void   Start();
    size_t Stop();
};

#endif
