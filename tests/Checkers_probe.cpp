// SPDX-License-Identifier: MIT
// An application built with AddressSanitizer against the library built
// without it, as a program is built against the installed library. Its
// primitives must be heap blocks the checkers see like any other:
//
//   Checkers_probe use-after-delete   reads a triangle after deleting it
//   Checkers_probe leak               drops the only pointer to a triangle
//
// The tests expect the checker's report; a run that ends quietly fails them.
#include <Primitive++.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Kept where the optimiser can neither drop the read nor keep the pointer.
trianglef *volatile gKept = nullptr;

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "use-after-delete") == 0) {
        gKept = new trianglef;
        delete gKept;
        std::printf("%g\n", static_cast<double>(gKept->coords[1].x));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "leak") == 0) {
        // On a thread of its own, whose registers and stack, which may still
        // hold the pointer, are gone when the checker looks.
        std::thread([] {
            gKept = new trianglef;
            gKept = nullptr;
        }).join();
        return 0;
    }
    std::fprintf(stderr, "usage: Checkers_probe use-after-delete|leak\n");
    return 2;
}
