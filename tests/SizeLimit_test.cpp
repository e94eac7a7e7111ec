// SPDX-License-Identifier: MIT
// The message's size limits: an item is less than 2 GiB, a message keeps at
// most 4 GiB of stored bytes and a nested message of at most 4 GiB of
// version-1 bytes, version 1 and 2 hold at most 2^31 - 1 bytes and version
// 3 is read up to 2^32 - 1. Every call a limit refuses says so with
// B_SIZE_LIMIT, before it allocates anything; B_NO_MEMORY is left to
// allocations that fail. Each case that allocates runs in a child whose
// address space is capped a little above its size, so that an item the
// limits let through fails for want of memory, without the memory. Where
// the cap does not bind, only the refusals run.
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

// Any item an add can be given (up to 2^31 - 1 bytes) is within the limits
// of a message, and fails for want of memory only.
TEST(SizeLimit, AnAddOfAnyItemIsWithinTheLimitsAndFailsForMemoryOnly) {
    if (!addresslimitworks()) GTEST_SKIP() << "the address-space cap does not bind here";
    const ZeroPages zeros(size_t(INT32_MAX));
    ASSERT_TRUE(zeros.ok());
    for (const Growth &g : kGrowths) {
        SCOPED_TRACE(g.label);
        for (const int64 size : {int64(INT32_MAX) - 64, int64(INT32_MAX)}) {
            SCOPED_TRACE(size);
            const bool ok = capped([&] {
                BMessage m(7);
                if (g.prepare(m) != B_OK) return false;
                const std::string before = flattened(m);
                const status_t    status = g.add(m, zeros.bytes(), static_cast<int32>(size));
                if (status != B_NO_MEMORY) {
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

// A leaf of 1,014 bytes of version 1 of which only the last fixed
// bytes differ from one to the next: the message keeps each in
// fixed + 4 bytes, so a few megabytes pass what version 1 holds.
std::string fatleaf(uint32 fixed, uint32 seed) {
    BMessage leaf(1);
    leaf.AddString("class", std::string(1000 - 42 - fixed, 'c'));
    std::string coords(fixed, '\0');
    std::memcpy(&coords[0], &seed, std::min<size_t>(4, fixed));
    leaf.AddData("Coords", B_RAW_TYPE, coords.data(), static_cast<int32>(fixed));
    std::string bytes;
    leaf.Flatten(1, &bytes);
    return bytes.substr(8);
}

status_t addleaves(BMessage &m, uint32 count, uint32 fixed) {
    status_t status = B_OK;
    for (uint32 i = 0; i < count && status == B_OK; ++i) {
        const std::string body = fatleaf(fixed, i);
        status = m.AddMessageBody("m", body.data(), static_cast<int32>(body.size()));
    }
    return status;
}

// Past 2 GiB of version-1 bytes a message has no version-1 or version-2
// form. With members that repeat little (a compact form of more than an
// eighth of version 1) it is written as version 3 unasked, and reads back
// as it was; with members that repeat more, no version holds it.
TEST(SizeLimit, AMessagePastWhatVersionTwoHoldsIsWrittenAsVersionThree) {
    BMessage fat(1);
    ASSERT_EQ(addleaves(fat, 2200000, 4), B_OK);
    std::string out = "unchanged";
    EXPECT_EQ(fat.FlattenedSize(), B_SIZE_LIMIT) << "repeats too much for any version";
    EXPECT_EQ(fat.FlattenedSize(1), B_SIZE_LIMIT);
    EXPECT_EQ(fat.Flatten(&out), B_SIZE_LIMIT);
    EXPECT_EQ(fat.Flatten(1, &out), B_SIZE_LIMIT);
    EXPECT_EQ(out, "unchanged");
    BMessage holder;
    EXPECT_EQ(holder.AddMessage("copy", &fat), B_SIZE_LIMIT) << "an item is below 2 GiB";
    EXPECT_TRUE(holder.IsEmpty());

    // Some 300 MB each way, for the round trip: not under the sanitizers.
    if (!addresslimitworks()) GTEST_SKIP() << "the round trip is for the optimised builds";
    BMessage wide(1);
    ASSERT_EQ(addleaves(wide, 2200000, 130), B_OK);
    EXPECT_EQ(wide.FlattenedSize(1), B_SIZE_LIMIT);
    EXPECT_EQ(wide.FlattenedSize(2), B_SIZE_LIMIT);
    EXPECT_EQ(wide.Flatten(2, &out), B_SIZE_LIMIT);
    const ssize_t size = wide.FlattenedSize();
    ASSERT_GT(size, 0);
    std::string bytes;
    ASSERT_EQ(wide.Flatten(&bytes), B_OK);
    ASSERT_EQ(bytes.size(), size_t(size));
    EXPECT_EQ(bytes[4], 3);
    BMessage read;
    ASSERT_EQ(read.Unflatten(bytes), B_OK);
    std::string again;
    ASSERT_EQ(read.Flatten(&again), B_OK);
    EXPECT_TRUE(again == bytes);
    for (int32 index : {0, 1, 1234567, 2199999}) {
        const std::string expected = fatleaf(130, uint32(index));
        char              body[1024];
        int32             n = 0;
        ASSERT_EQ(read.CopyData("m", B_MESSAGE_TYPE, index, body, sizeof body, &n), B_OK);
        EXPECT_EQ(std::string(body, size_t(n)), expected);
    }
}

// A message nested in another keeps its version-1 size in 32 bits: an add
// that would take an item open in place past 4 GiB is refused as such.
TEST(SizeLimit, ANestedMessagePastFourGiBIsRefusedAsSuch) {
    BMessage m(1);
    ASSERT_EQ(m.BeginMessage("open", 2), B_OK);
    const std::string body = fatleaf(4, 0);
    const uint64      item = body.size() + 4;
    // The open item's body: its header, the field's header and name, items.
    const uint64 fits = (uint64{UINT32_MAX} - 10 - 14 - 2) / item;
    ASSERT_EQ(addleaves(m, uint32(fits), 4), B_OK);
    EXPECT_EQ(m.AddMessageBody("m", body.data(), int32(body.size())), B_SIZE_LIMIT);
    EXPECT_EQ(m.EndMessage(), B_OK);
    BMessage open;
    ASSERT_EQ(m.FindMessage("open", &open), B_OK);
    type_code type;
    int32     count = 0;
    EXPECT_EQ(open.GetInfo("m", &type, &count), B_OK);
    EXPECT_EQ(uint64(count), fits);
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
    // Version 3 is read up to 2^32 - 1 bytes.
    const ZeroPages wide(size_t(UINT32_MAX) + 1);
    ASSERT_TRUE(wide.ok());
    std::memcpy(wide.bytes(), "SKMF", 4);
    store32(wide.bytes() + 4, 3);
    BMessage              m(7);
    BMessage::FormatFault fault{};
    EXPECT_EQ(m.Unflatten(wide.bytes(), ssize_t(UINT32_MAX) + 1, &fault), B_SIZE_LIMIT);
    EXPECT_EQ(fault.rule, 3);
    EXPECT_EQ(fault.offset, ssize_t(UINT32_MAX));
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
// limit.
TEST(SizeLimit, AStringPastTheLimitIsRefusedAsSuch) {
    struct Step {
        size_t   length;
        status_t expected;
    };
    for (const Step &step :
         {Step{size_t(INT32_MAX), B_SIZE_LIMIT}, Step{size_t(INT32_MAX) - 1, B_NO_MEMORY}}) {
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

// A caller's kind whose archive holds more version-1 bytes than an item
// may: the archive holding it cannot take it.
struct fat : primitivef {
    status_t Archive(BMessage *into, bool deep) const override {
        status_t status = primitivef::Archive(into, deep);
        if (status == B_OK) status = addleaves(*into, 2200000, 4);
        return status;
    }
    void transform(basisf) override {}
    void translate(vectorf) override {}
    void draw() override {}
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
    for (const Step &step : {Step{0, B_SIZE_LIMIT}, Step{256 << 20, B_NO_MEMORY}}) {
        if (!runs(step.expected)) continue;
        blob        small(zeros.bytes(), step.size);
        fat         huge;
        primitivef &big = step.size == 0 ? static_cast<primitivef &>(huge) : small;
        pointf      point;
        aggregatef  flat, leaf, nested;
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
