// SPDX-License-Identifier: MIT
// Runs a piece of a test in a child process whose address space is capped a
// little above what it uses already, so that growth fails for real without
// the test allocating gigabytes. Not under AddressSanitizer or valgrind,
// which manage the address space themselves and do not fail at the cap.
#ifndef SKORREL_TESTS_ADDRESSLIMIT_H
#define SKORREL_TESTS_ADDRESSLIMIT_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define SKORREL_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKORREL_TESTS_ASAN 1
#endif
#endif

// Whether the address-space cap makes allocations fail in this process.
inline bool addresslimitworks() {
#ifdef SKORREL_TESTS_ASAN
    return false;
#else
    const char *preload = std::getenv("LD_PRELOAD");
    return preload == nullptr || std::strstr(preload, "vgpreload") == nullptr;
#endif
}

// body's result in a child limited to its current size plus extra bytes;
// false when the child could not run or ended otherwise.
inline bool withaddresslimit(size_t extra, const std::function<bool()> &body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        unsigned long pages = 0;
        FILE         *statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) _exit(2);
        std::fclose(statm);
        const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra;
        const rlimit cap = {limit, limit};
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
