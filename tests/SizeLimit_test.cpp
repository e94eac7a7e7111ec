// SPDX-License-Identifier: MIT
// The message's size limit: a flattened message is at most 2^31 - 1 bytes.
// Every call the limit refuses says so with B_SIZE_LIMIT, before it
// allocates anything; B_NO_MEMORY is left to allocations that fail. Each
// case runs in a child whose address space is capped a little above its
// size, so that an item one byte under the limit fails for want of memory
// while one byte more is refused by the limit, without 2 GiB of memory.
// Where the cap does not bind, only the refusals run.
#include <Aggregate++.h>
#include <Message.h>

#include "AddressLimit.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr size_t kCap = size_t(64) << 20;

// Runs body in a child capped a little above its size. Where the cap does
// not bind (AddressSanitizer, valgrind), in this process: only the steps
// that must not allocate run there.
bool capped(const std::function<bool()> &body) {
    return addresslimitworks() ? withaddresslimit(kCap, body) : body();
}

bool runs(status_t expected) { return expected != B_NO_MEMORY || addresslimitworks(); }

// Address space that reads as zeros and takes no memory until written: an
// item or an input as large as the limit allows. Mapped before the child
// is capped, so that the cap counts it as used already.
class ZeroPages {
  public:
    explicit ZeroPages(size_t size)
        : fSize(size),
          fBytes(mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
    ~ZeroPages() {
        if (ok()) munmap(fBytes, fSize);
    }
    ZeroPages(const ZeroPages &) = delete;
    ZeroPages &operator=(const ZeroPages &) = delete;

    bool  ok() const { return fBytes != MAP_FAILED; }
    char *bytes() const { return static_cast<char *>(fBytes); }

  private:
    size_t fSize;
    void  *fBytes;
};

void store32(char *p, uint32 v) { std::memcpy(p, &v, 4); }  // the hosts here are little-endian

// A body of size bytes (at least 27) at p: one fixed-size raw field "x"
// whose one item fills the rest, zeros.
void writebody(char *p, uint32 size) {
    store32(p, 1);      // what
    store32(p + 4, 1);  // fields
    p[8] = 1;           // depth
    p[9] = 0;
    store32(p + 10, B_RAW_TYPE);
    store32(p + 14, 1);
    store32(p + 18, size - 10 - 14 - 2);
    p[22] = 2;
    p[23] = 0;
    p[24] = 'x';
    p[25] = 0;
}

std::string flattened(const BMessage &m) {
    std::string bytes;
    return m.Flatten(1, &bytes) == B_OK ? bytes : "(does not flatten)";
}

// A message prepared, then one call that adds size bytes of items.
struct Growth {
    const char                                        *label;
    std::function<status_t(BMessage &)>                prepare;
    std::function<status_t(BMessage &, char *, int32)> add;
};

status_t nothing(BMessage &) { return B_OK; }

const Growth kGrowths[] = {
    {"a new field", nothing,
     [](BMessage &m, char *p, int32 n) { return m.AddData("big", B_RAW_TYPE, p, n); }},
    {"a field's next item", [](BMessage &m) { return m.AddData("big", B_RAW_TYPE, "a", 1, false); },
     [](BMessage &m, char *p, int32 n) { return m.AddData("big", B_RAW_TYPE, p, n, false); }},
    {"a new field of an item open in place", [](BMessage &m) { return m.BeginMessage("open", 1); },
     [](BMessage &m, char *p, int32 n) { return m.AddData("big", B_RAW_TYPE, p, n); }},
    {"the next item of a field of an open item",
     [](BMessage &m) {
         status_t status = m.AddInt32("before", 1);
         if (status == B_OK) status = m.BeginMessage("open", 1);
         if (status == B_OK) status = m.BeginMessage("inner", 2);
         if (status == B_OK) status = m.AddData("big", B_RAW_TYPE, "a", 1, false);
         return status;
     },
     [](BMessage &m, char *p, int32 n) { return m.AddData("big", B_RAW_TYPE, p, n, false); }},
    {"a message's body", nothing,
     [](BMessage &m, char *p, int32 n) {
         writebody(p, static_cast<uint32>(n));
         return m.AddMessageBody("body", p, n);
     }},
    {"a message's body into an open item", [](BMessage &m) { return m.BeginMessage("open", 1); },
     [](BMessage &m, char *p, int32 n) {
         writebody(p, static_cast<uint32>(n));
         return m.AddMessageBody("body", p, n);
     }},
};

// The largest add of the growth that the limit lets through: the one that
// makes the finished message flatten to exactly INT32_MAX bytes.
int64 largestadd(const Growth &g, char *p) {
    constexpr int32 kSmall = 64;
    BMessage        m(7);
    if (g.prepare(m) != B_OK || g.add(m, p, kSmall) != B_OK) return -1;
    while (m.EndMessage() == B_OK) {
    }
    return int64(INT32_MAX) - m.FlattenedSize(1) + kSmall;
}

TEST(SizeLimit, AnAddOnePastTheLimitIsRefusedAsSuchAndOneWithinItRunsOutOfMemory) {
    const ZeroPages zeros(size_t(INT32_MAX));
    ASSERT_TRUE(zeros.ok());
    for (const Growth &g : kGrowths) {
        SCOPED_TRACE(g.label);
        const int64 largest = largestadd(g, zeros.bytes());
        ASSERT_GT(largest, int64(INT32_MAX) - 4096);
        ASSERT_LT(largest, int64(INT32_MAX));
        struct Step {
            int64    size;
            status_t expected;
        };
        for (const Step &step : {Step{largest + 1, B_SIZE_LIMIT}, Step{INT32_MAX, B_SIZE_LIMIT},
                                 Step{largest, B_NO_MEMORY}}) {
            if (!runs(step.expected)) continue;
            SCOPED_TRACE(step.size);
            const bool ok = capped([&] {
                BMessage m(7);
                if (g.prepare(m) != B_OK) return false;
                const std::string before = flattened(m);
                const status_t    status = g.add(m, zeros.bytes(), static_cast<int32>(step.size));
                if (status != step.expected) {
                    std::fprintf(stderr, "gave %s\n", status_text(status));
                    return false;
                }
                // Nothing changed: the message still takes small adds.
                return flattened(m) == before && m.AddInt32("after", 1) == B_OK;
            });
            EXPECT_TRUE(ok);
        }
    }
}

// An input longer than a message may be is refused by the limit before a
// byte of it is read past the header, with the rule that sets it; one of
// exactly the largest size is read, and fails for want of memory.
TEST(SizeLimit, AnInputLongerThanAMessageMayBeIsRefusedAsSuch) {
    const size_t    largest = size_t(INT32_MAX);
    const ZeroPages zeros(largest + 1);
    ASSERT_TRUE(zeros.ok());
    char *p = zeros.bytes();
    std::memcpy(p, "SKMF", 4);
    writebody(p + 8, static_cast<uint32>(largest - 8));
    for (const uint32 version : {1u, 2u}) {
        store32(p + 4, version);
        struct Step {
            size_t   size;
            status_t expected;
            int32    rule;
        };
        for (const Step &step :
             {Step{largest + 1, B_SIZE_LIMIT, 3}, Step{largest, B_NO_MEMORY, 0}}) {
            if (!runs(step.expected)) continue;
            SCOPED_TRACE(std::to_string(version) + ", " + std::to_string(step.size) + " bytes");
            const bool ok = capped([&] {
                BMessage m(7);
                m.AddString("previous", "content");
                BMessage::FormatFault fault{};
                const status_t status = m.Unflatten(p, static_cast<ssize_t>(step.size), &fault);
                if (status != step.expected) {
                    std::fprintf(stderr, "gave %s\n", status_text(status));
                    return false;
                }
                return fault.rule == step.rule && (step.rule == 0 || fault.offset == INT32_MAX) &&
                       m.IsEmpty() && m.what == 7;
            });
            EXPECT_TRUE(ok);
        }
    }
}

// A string of length 'a's and its terminator, in 2 MiB of memory: one
// piece of 'a's mapped again and again, then a private tail.
class LongString {
  public:
    explicit LongString(size_t length) : fSize(length + 1) {
        fBase = mmap(nullptr, fSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        const int piece = memfd_create("a", 0);
        fOk = fBase != MAP_FAILED && piece >= 0 && place(piece);
        if (piece >= 0) close(piece);
    }
    ~LongString() {
        if (fBase != MAP_FAILED) munmap(fBase, fSize);
    }
    LongString(const LongString &) = delete;
    LongString &operator=(const LongString &) = delete;

    bool        ok() const { return fOk; }
    const char *c_str() const { return static_cast<const char *>(fBase); }

  private:
    static constexpr size_t kPiece = size_t(2) << 20;

    // Fills the piece with 'a's, maps it over the reserved range and puts
    // the rest, with the terminator, in a private tail.
    bool place(int piece) {
        if (ftruncate(piece, kPiece) != 0) return false;
        void *fill = mmap(nullptr, kPiece, PROT_WRITE, MAP_SHARED, piece, 0);
        if (fill == MAP_FAILED) return false;
        std::memset(fill, 'a', kPiece);
        munmap(fill, kPiece);
        char  *at = static_cast<char *>(fBase);
        size_t done = 0;
        for (; fSize - done > kPiece; done += kPiece)
            if (mmap(at + done, kPiece, PROT_READ, MAP_SHARED | MAP_FIXED, piece, 0) == MAP_FAILED)
                return false;
        const size_t rest = fSize - done;
        if (mmap(at + done, rest, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0) == MAP_FAILED)
            return false;
        std::memset(at + done, 'a', rest - 1);
        return true;
    }

    size_t fSize;
    void  *fBase = MAP_FAILED;
    bool   fOk = false;
};

// A string is an item like any other, but for its length, which is
// counted before anything else: one too long for an item's size is the
// limit too.
TEST(SizeLimit, AStringPastTheLimitIsRefusedAsSuch) {
    // An empty message, a field header, the name "s" and the item's size.
    const size_t largest = size_t(INT32_MAX) - 8 - 10 - 14 - 2 - 4 - 1;
    struct Step {
        size_t   length;
        status_t expected;
    };
    for (const Step &step : {Step{largest + 1, B_SIZE_LIMIT}, Step{size_t(INT32_MAX), B_SIZE_LIMIT},
                             Step{largest, B_NO_MEMORY}}) {
        if (!runs(step.expected)) continue;
        SCOPED_TRACE(step.length);
        const LongString string(step.length);
        ASSERT_TRUE(string.ok());
        const bool ok = capped([&] {
            BMessage       m(7);
            const status_t status = m.AddString("s", string.c_str());
            if (status != step.expected) std::fprintf(stderr, "gave %s\n", status_text(status));
            return status == step.expected && m.IsEmpty();
        });
        EXPECT_TRUE(ok);
    }
}

// A caller's kind that archives a blob of size bytes.
struct blob : primitivef {
    explicit blob(const char *bytes, int32 size) : fBytes(bytes), fSize(size) {}
    status_t Archive(BMessage *into, bool deep) const override {
        status_t status = primitivef::Archive(into, deep);
        if (status == B_OK) status = into->AddData("Blob", B_RAW_TYPE, fBytes, fSize);
        return status;
    }
    void transform(basisf) override {}
    void translate(vectorf) override {}
    void draw() override {}

    const char *fBytes;
    int32       fSize;
};

// The archive of a scene passes the limit's status on as it came, flat and
// nested, and so the status of memory that ran out.
TEST(SizeLimit, AnArchivePassesTheLimitOnAsItCame) {
    const ZeroPages zeros(size_t(INT32_MAX));
    ASSERT_TRUE(zeros.ok());
    struct Step {
        int32    size;
        status_t expected;
    };
    for (const Step &step : {Step{INT32_MAX, B_SIZE_LIMIT}, Step{256 << 20, B_NO_MEMORY}}) {
        if (!runs(step.expected)) continue;
        blob       big(zeros.bytes(), step.size);
        pointf     point;
        aggregatef flat, leaf, nested;
        flat << &point;
        flat << &big;
        leaf << &point;
        leaf << &big;
        nested << &point;
        nested << &leaf;
        for (aggregatef *scene : {&flat, &nested}) {
            SCOPED_TRACE(std::string(scene == &flat ? "flat, " : "nested, ") +
                         status_text(step.expected));
            const bool ok = capped([&] {
                BMessage message;
                int32    number = 0;
                return scene->Archive(&message, true) == step.expected &&
                       message.FindInt32("Number", &number) != B_OK;
            });
            EXPECT_TRUE(ok);
        }
    }
}

}  // namespace
