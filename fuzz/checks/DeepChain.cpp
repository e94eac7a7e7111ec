// SPDX-License-Identifier: MIT
#include "DeepChain.h"

#include "Tree.h"

#include <Aggregate++.h>
#include <Basis++.h>
#include <Message.h>
#include <Primitive++.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The chain's nodes, innermost first, freed without recursion.
struct Chain {
    std::vector<primitivef *> nodes;

    // Each new group takes the last node as its child, so nodes holds aggregates + 1 entries: 2
    // gives the point, the inner group, the outer group.
    explicit Chain(int aggregates) {
        nodes.push_back(new pointf(vectorf(1, 2, 3)));
        for (int i = 0; i < aggregates; ++i) {
            auto *group = new aggregatef;
            *group << nodes.back();
            nodes.push_back(group);
        }
    }
    ~Chain() {
        for (primitivef *node : nodes) delete node;
    }
    primitivef *Root() const { return nodes.back(); }
};

// Follows first items down until the cast yields null, as it does at the point. An empty aggregate
// breaks out before the increment and is not counted; a null root gives 0.
int NestedAggregates(primitivef *root) {
    int depth = 0;
    for (auto *group = dynamic_cast<aggregatef *>(root); group != nullptr; ++depth) {
        if (group->CountItems() == 0) break;
        group = dynamic_cast<aggregatef *>(static_cast<primitivef *>(group->ItemAt(0)));
    }
    return depth;
}

}  // namespace

// Every early return leaves the later result fields at their defaults, and chain's destructor
// frees the nodes on each path.
ChainResult RunChain(int aggregates, ChainStep last) {
    ChainResult result;
    Chain       chain(aggregates);
    if (last == ChainStep::build) return result;

    const basisf turn(vectorf(0, 1, 0), vectorf(-1, 0, 0), vectorf(0, 0, 1));
    chain.Root()->transform(turn);
    chain.Root()->translate(vectorf(1, 1, 1));
    if (last == ChainStep::transform) return result;

    BMessage archive;
    chain.Root()->Archive(&archive, true);
    if (last == ChainStep::archive) return result;

    std::string bytes;
    result.flattened = archive.Flatten(&bytes) == B_OK;
    result.bytes = bytes.size();
    if (last == ChainStep::flatten) return result;

    BMessage copy;
    // The short circuit keeps Unflatten from running on bytes that a refused Flatten left behind.
    result.unflattened = result.flattened && copy.Unflatten(bytes) == B_OK;
    if (last == ChainStep::unflatten) return result;

    primitivef *rebuilt = aggregatef::Instantiate(result.unflattened ? &copy : &archive);
    // The depth has to be read before either freetree below releases the tree.
    result.rebuiltDepth = NestedAggregates(rebuilt);
    if (last == ChainStep::rebuild) {
        freetree(rebuilt);
        return result;
    }
    rebuilt->transform(turn);
    BMessage again;
    rebuilt->Archive(&again, true);
    freetree(rebuilt);
    return result;
}

int ArchiveChain(int aggregates) {
    Chain    chain(aggregates);
    BMessage archive;
    return chain.Root()->Archive(&archive, true);
}

int ArchiveCycle() {
    pointf     point;
    aggregatef cycle;
    cycle << &point;
    // Both objects live on this stack frame, so the cycle needs no freeing here.
    cycle << &cycle;
    BMessage archive;
    return cycle.Archive(&archive, true);
}

namespace {

const unsigned char kPaint = 0xA5;

void *RunWork(void *work) {
    (*static_cast<const std::function<void()> *>(work))();
    return nullptr;
}

}  // namespace

size_t StackUsed(size_t stackBytes, const std::function<void()> &work) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, since protection works by page: with 4096-byte pages, 10000
    // becomes 12288. One more page is mapped for the guard.
    stackBytes = (stackBytes + page - 1) / page * page;
    const size_t mapped = stackBytes + page;
    // The stack is read back through a second mapping of the same memory:
    // once the thread is gone its stack is not for reading (valgrind, for
    // one, says so), but the other view is ordinary memory.
    const int fd = memfd_create("painted-stack", 0);
    if (fd < 0) return 0;
    void *region = MAP_FAILED, *view = MAP_FAILED;
    if (ftruncate(fd, off_t(mapped)) == 0) {
        region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        view = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, 0);
    }
    // The mappings keep the memory alive, so the descriptor can go now whether or not they
    // succeeded.
    close(fd);
    size_t used = 0;
    if (region != MAP_FAILED && view != MAP_FAILED) {
        // An overflow meets the guard page and faults, instead of writing on.
        mprotect(region, page, PROT_NONE);
        unsigned char *stack = static_cast<unsigned char *>(region) + page;
        // Both mappings are shared, so paint and stack writes made through region show up in view.
        std::memset(stack, kPaint, stackBytes);

        pthread_attr_t attr;
        pthread_t      thread;
        pthread_attr_init(&attr);
        if (pthread_attr_setstack(&attr, stack, stackBytes) == 0 &&
            pthread_create(&thread, &attr, RunWork, const_cast<std::function<void()> *>(&work)) ==
                0) {
            // Joining first means that work has returned and the stack no longer changes when it
            // is scanned.
            pthread_join(thread, nullptr);
            // The stack grows down from the high end, so the run of paint at the low end was never
            // reached. If 8192 of 12288 bytes still hold paint, 4096 were used.
            const unsigned char *painted = static_cast<const unsigned char *>(view) + page;
            size_t               untouched = 0;
            while (untouched < stackBytes && painted[untouched] == kPaint) ++untouched;
            used = stackBytes - untouched;
        }
        pthread_attr_destroy(&attr);
    }
    // Each mapping is tested alone because one may have succeeded where the other failed.
    if (region != MAP_FAILED) munmap(region, mapped);
    if (view != MAP_FAILED) munmap(view, mapped);
    return used;
}
