// SPDX-License-Identifier: MIT
#include <Archivable.h>
#include <Message.h>

#include <gtest/gtest.h>

namespace {

// The shape every archivable kind of the library has: its own Archive and
// static Instantiate, and virtual operations after the inherited slots.
class Sample : public BArchivable {
  public:
    Sample() : value(0) {}
    // Reads the value back under the name Archive stores it by; the two must stay in step. The
    // member is set to 0 before the lookup.
    explicit Sample(BMessage *archive) : BArchivable(archive), value(0) {
        archive->FindInt32("value", &value);
    }
    status_t Archive(BMessage *into, bool deep = true) const override {
        // The base gets its turn first, with deep passed on, before this class adds its own field.
        BArchivable::Archive(into, deep);
        return into->AddInt32("value", value);
    }
    static BArchivable *Instantiate(BMessage *archive) { return new Sample(archive); }
    virtual int32       Twice() const { return 2 * value; }

    int32 value;
};

TEST(Archivable, ArchivesThroughABasePointerAndRebuilds) {
    Sample sample;
    sample.value = 21;
    const BArchivable *base = &sample;
    BMessage           archive;
    ASSERT_EQ(base->Archive(&archive), B_OK);
    BArchivable *rebuilt = Sample::Instantiate(&archive);
    // Twice is declared in Sample, not reached through the base pointer, hence the cast; 2 * 21
    // gives 42.
    EXPECT_EQ(static_cast<Sample *>(rebuilt)->Twice(), 42);
    delete rebuilt;
}

TEST(Archivable, BaseStoresNothingAndInstantiatesNothing) {
    BArchivable base;
    BMessage    archive;
    EXPECT_EQ(base.Archive(&archive), B_OK);
    EXPECT_TRUE(archive.IsEmpty());
    EXPECT_EQ(base.Archive(nullptr), B_BAD_VALUE);
    EXPECT_EQ(BArchivable::Instantiate(&archive), nullptr);
    EXPECT_EQ(base.Perform(1, nullptr), B_ERROR);
    // Building from an archive only reads it, so an empty one must still be empty afterwards.
    BArchivable fromMessage(&archive);
    EXPECT_TRUE(archive.IsEmpty());
}

}  // namespace
