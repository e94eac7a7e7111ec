// SPDX-License-Identifier: MIT
// Writing nested items in place: BeginMessage, EndMessage, CancelMessage.
#include <Message.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "MessageTesting.h"

// Writing in place gives the bytes that adding finished messages gives, at
// any depth, into a new field or one that holds items already.
TEST(MessageInPlace, WritesTheSameBytesAsAddingFinishedMessages) {
    const char fixed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "into a field with items" : "into a new field");
        BMessage leaf(7);
        leaf.AddString("s", "leaf");
        BMessage inner(kWhat), outer(kWhat), expected(1);
        inner.AddString("name", "a");
        inner.AddString("name", "b");
        inner.AddData("fixed", B_RAW_TYPE, fixed, 8, true);
        inner.AddData("fixed", B_RAW_TYPE, fixed, 8, true);
        inner.AddMessage("sub", &leaf);
        inner.AddMessage("sub", &leaf);
        inner.AddInt32("n", 2);
        outer.AddInt32("level", 1);
        outer.AddMessage("sub", &inner);
        outer.AddMessage("sub", &leaf);
        BMessage empty(9);
        outer.AddMessage("empty", &empty);
        if (existing) expected.AddMessage("items", &leaf);
        expected.AddMessage("items", &outer);
        expected.AddInt32("after", 3);

        BMessage got(1);
        if (existing) got.AddMessage("items", &leaf);
        ASSERT_EQ(got.BeginMessage("items", kWhat), B_OK);
        got.AddInt32("level", 1);
        ASSERT_EQ(got.BeginMessage("sub", kWhat), B_OK);
        got.AddString("name", "a");
        got.AddString("name", "b");
        got.AddData("fixed", B_RAW_TYPE, fixed, 8, true);
        got.AddData("fixed", B_RAW_TYPE, fixed, 8, true);
        got.AddMessage("sub", &leaf);
        ASSERT_EQ(got.BeginMessage("sub", 7), B_OK);
        got.AddString("s", "leaf");
        ASSERT_EQ(got.EndMessage(), B_OK);
        got.AddInt32("n", 2);
        ASSERT_EQ(got.EndMessage(), B_OK);
        got.AddMessage("sub", &leaf);
        ASSERT_EQ(got.BeginMessage("empty", 9), B_OK);
        ASSERT_EQ(got.EndMessage(), B_OK);
        ASSERT_EQ(got.EndMessage(), B_OK);
        got.AddInt32("after", 3);
        EXPECT_EQ(flattened(got), flattened(expected));
        EXPECT_EQ(got.EndMessage(), B_ERROR);
    }
}

// An open item compares and copies names a few bytes at a time: names of
// every size, each differing from the other in one byte only, are told
// apart and written whole.
TEST(MessageInPlace, TellsApartAndCopiesNamesOfEverySize) {
    BMessage got(1), expected(1);
    for (size_t length = 1; length <= 24; ++length) {
        const std::string base(length, 'a');
        for (size_t at = 0; at < length; ++at) {
            std::string other = base;
            other[at] = 'b';
            SCOPED_TRACE(testing::Message() << base << " against " << other);
            ASSERT_EQ(got.BeginMessage("items", kWhat), B_OK);
            ASSERT_EQ(got.AddInt32(base.c_str(), 1), B_OK);
            ASSERT_EQ(got.AddInt32(other.c_str(), 2), B_OK);
            ASSERT_EQ(got.AddInt32(other.c_str(), 3), B_OK);
            EXPECT_EQ(got.AddInt32(base.c_str(), 4), B_BAD_VALUE);
            ASSERT_EQ(got.EndMessage(), B_OK);
            BMessage item(kWhat);
            item.AddInt32(base.c_str(), 1);
            item.AddInt32(other.c_str(), 2);
            item.AddInt32(other.c_str(), 3);
            expected.AddMessage("items", &item);
        }
    }
    EXPECT_EQ(flattened(got), flattened(expected));
}

// An outermost item goes to the field of its name wherever that field
// stands: the last one, an earlier one, one named like the last but for
// one byte, a new one after the last was removed.
TEST(MessageInPlace, OpensEachItemInTheFieldOfItsNameWhereverItStands) {
    BMessage got(1), expected(1), leaf(kWhat);
    leaf.AddInt32("n", 1);
    auto both = [&](const char *name) {
        SCOPED_TRACE(name);
        ASSERT_EQ(got.BeginMessage(name, kWhat), B_OK);
        ASSERT_EQ(got.AddInt32("n", 1), B_OK);
        ASSERT_EQ(got.EndMessage(), B_OK);
        expected.AddMessage(name, &leaf);
    };
    got.AddInt32("x", 0);
    expected.AddInt32("x", 0);
    for (const char *name : {"Subelements", "Subelements", "Subelementz", "Subelements", "a",
                             "Subelementz", "a", "gone"})
        both(name);
    got.RemoveName("gone");
    expected.RemoveName("gone");
    for (const char *name : {"Subelements", "gone", "gone"}) both(name);
    EXPECT_EQ(flattened(got), flattened(expected));
    EXPECT_EQ(got.BeginMessage("x", kWhat), B_BAD_TYPE);
    got.AddInt32("x2", 0);
    EXPECT_EQ(got.BeginMessage("x2", kWhat), B_BAD_TYPE) << "the last field, of another type";
}

TEST(MessageInPlace, RefusesWhatTheFlattenedFormCannotHoldAndCancelsCleanly) {
    BMessage message;
    message.AddInt32("int", 1);
    const std::string before = flattened(message);
    EXPECT_EQ(message.BeginMessage("int", kWhat), B_BAD_TYPE);
    EXPECT_EQ(message.BeginMessage(nullptr, kWhat), B_BAD_VALUE);

    ASSERT_EQ(message.BeginMessage("m", kWhat), B_OK);
    EXPECT_EQ(message.FlattenedSize(), ssize_t(before.size())) << "an open item is not there yet";
    BMessage copy(message);
    EXPECT_EQ(copy.EndMessage(), B_ERROR) << "a copy has no open item";
    message.AddString("a", "x");
    message.AddInt32("b", 1);
    EXPECT_EQ(message.AddString("a", "y"), B_BAD_VALUE) << "a field takes its items in one run";
    EXPECT_EQ(message.AddString("b", "y"), B_BAD_TYPE);
    const char four[4] = {};
    message.AddData("f", B_RAW_TYPE, four, 4, true);
    EXPECT_EQ(message.AddData("f", B_RAW_TYPE, four, 3, true), B_BAD_VALUE);
    EXPECT_EQ(message.AddData("z", B_RAW_TYPE, four, 0, true), B_BAD_VALUE);

    // Cancelling an inner item takes back it and the field it made.
    ASSERT_EQ(message.BeginMessage("inner", kWhat), B_OK);
    message.AddInt32("deep", 1);
    message.CancelMessage();
    ASSERT_EQ(message.BeginMessage("f2", kWhat), B_OK);
    ASSERT_EQ(message.EndMessage(), B_OK);
    ASSERT_EQ(message.BeginMessage("f2", kWhat), B_OK);
    message.CancelMessage();  // takes back the second item of f2 only
    EXPECT_EQ(message.EndMessage(), B_OK);
    BMessage item(kWhat), expected = BMessage();
    item.AddString("a", "x");
    item.AddInt32("b", 1);
    item.AddData("f", B_RAW_TYPE, four, 4, true);
    BMessage empty(kWhat);
    item.AddMessage("f2", &empty);
    expected.AddInt32("int", 1);
    expected.AddMessage("m", &item);
    EXPECT_EQ(flattened(message), flattened(expected));

    // Cancelling the outermost item leaves the message as it was.
    ASSERT_EQ(message.BeginMessage("m", kWhat), B_OK);
    message.AddString("lost", "x");
    message.CancelMessage();
    EXPECT_EQ(flattened(message), flattened(expected));
    EXPECT_EQ(message.EndMessage(), B_ERROR);
}

TEST(MessageInPlace, RefusesARepeatedNameAmongManyFieldsAndForgetsCancelledOnes) {
    // Past a few fields the open item finds names through a table: each
    // cancelled field must leave it, and every earlier name stay in it.
    BMessage message, item(kWhat);
    ASSERT_EQ(message.BeginMessage("m", kWhat), B_OK);
    for (int i = 0; i < 100; ++i) {
        const std::string name = "f" + std::to_string(i);
        ASSERT_EQ(message.AddInt32(name.c_str(), i), B_OK);
        item.AddInt32(name.c_str(), i);
        // A field opened and cancelled, first among few fields, then many:
        // its name is free again.
        for (int again = 0; again < 2; ++again) {
            ASSERT_EQ(message.BeginMessage(("g" + std::to_string(i)).c_str(), kWhat), B_OK);
            message.CancelMessage();
        }
        for (int earlier : {0, i / 2}) {
            SCOPED_TRACE(testing::Message() << i << " fields, repeating f" << earlier);
            if (earlier < i) {
                EXPECT_EQ(message.AddInt32(("f" + std::to_string(earlier)).c_str(), 0),
                          B_BAD_VALUE);
            }
        }
        ASSERT_EQ(message.AddInt32(name.c_str(), 0), B_OK) << "the last field takes more";
        item.AddInt32(name.c_str(), 0);
    }
    for (int i = 0; i < 100; i += 7) {
        const std::string name = "g" + std::to_string(i);
        ASSERT_EQ(message.BeginMessage(name.c_str(), kWhat), B_OK) << name;
        ASSERT_EQ(message.EndMessage(), B_OK);
        EXPECT_EQ(message.AddInt32(name.c_str(), 0), B_BAD_TYPE);
        EXPECT_EQ(message.BeginMessage(("f" + std::to_string(i)).c_str(), kWhat), B_BAD_VALUE);
        BMessage empty(kWhat);
        item.AddMessage(name.c_str(), &empty);
    }
    ASSERT_EQ(message.EndMessage(), B_OK);
    BMessage expected;
    expected.AddMessage("m", &item);
    EXPECT_EQ(flattened(message), flattened(expected));
}

// A thread reuses what its last build left, however that build ended:
// finished, cancelled, or dropped with items still open, on this message or
// on another, on this thread or on others. Each build must start clean.
TEST(MessageInPlace, EachBuildStartsCleanWhateverTheBuildBeforeLeft) {
    BMessage leaf(kWhat);
    leaf.AddInt32("y", 2);
    leaf.AddString("s", "leaf");
    auto buildone = [](BMessage &into, const char *name) {
        if (into.BeginMessage(name, kWhat) != B_OK) return false;
        into.AddInt32("y", 2);
        into.AddString("s", "leaf");
        return into.EndMessage() == B_OK;
    };
    struct Case {
        const char                     *name;
        std::function<void(BMessage &)> before;  // a build on another message
    } cases[] = {
        {"finished", [&](BMessage &m) { buildone(m, "other"); }},
        {"cancelled with an inner item open",
         [](BMessage &m) {
             m.BeginMessage("a", 1);
             m.AddInt32("x", 1);
             m.BeginMessage("b", 2);
             m.AddInt32("x", 1);
             m.AddInt32("z", 1);
             m.CancelMessage();
             m.CancelMessage();
         }},
        {"dropped by MakeEmpty with two items open",
         [](BMessage &m) {
             m.BeginMessage("a", 1);
             m.AddString("x", "x");
             m.BeginMessage("b", 2);
             m.AddString("x", "x");
             m.MakeEmpty();
         }},
        {"dropped by the message's end with items open",
         [](BMessage &) {
             BMessage gone;
             gone.BeginMessage("a", 1);
             gone.AddString("x", "x");
             gone.BeginMessage("b", 2);
         }},
        {"on another thread, which then ended",
         [&](BMessage &) {
             std::thread([&] {
                 BMessage m;
                 buildone(m, "t");
             }).join();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BMessage other;
        c.before(other);
        // A field made by the build, then one that exists already, after
        // a removed field (the field's index is not its position among the
        // live ones).
        BMessage expected, got;
        for (BMessage *m : {&expected, &got}) {
            m->AddInt32("gone", 0);
            m->AddMessage("items", &leaf);
            m->RemoveName("gone");
        }
        expected.AddMessage("fresh", &leaf);
        expected.AddMessage("items", &leaf);
        ASSERT_TRUE(buildone(got, "fresh"));
        ASSERT_TRUE(buildone(got, "items"));
        EXPECT_EQ(flattened(got), flattened(expected));
    }
}

// The item opened in a new field starts past the field's name and the
// item's size, which EndMessage writes: a name too long for the room left
// must not make growth copy bytes the buffer does not have. The bytes fill
// 100 of the 112 inline bytes, or a heap block to its end that a copy
// shares (so that growth copies rather than reallocates).
TEST(MessageInPlace, OpensAnItemWhoseNameDoesNotFitTheRoomLeft) {
    for (bool inlineBytes : {true, false}) {
        for (size_t nameLength : {12u, 1000u, 60000u}) {
            SCOPED_TRACE(std::string(inlineBytes ? "inline" : "a shared heap block") +
                         ", a name of " + std::to_string(nameLength));
            // The field's name and its item take 100 bytes, or 4,000.
            const std::string data(inlineBytes ? 98 : 3998, 'd');
            BMessage          content(3), got(3);
            content.AddData("d", B_RAW_TYPE, data.data(), static_cast<int32>(data.size()), true);
            const std::string name(nameLength, 'n');
            BMessage          leaf(4), expected(content);
            leaf.AddInt32("x", 1);
            expected.AddMessage(name.c_str(), &leaf);
            if (inlineBytes)
                got = content;
            else
                ASSERT_EQ(got.Unflatten(flattened(content, 1)), B_OK);
            const BMessage copy(got);
            ASSERT_EQ(got.BeginMessage(name.c_str(), 4), B_OK);
            ASSERT_EQ(got.AddInt32("x", 1), B_OK);
            ASSERT_EQ(got.EndMessage(), B_OK);
            EXPECT_EQ(flattened(got), flattened(expected));
            EXPECT_EQ(flattened(copy), flattened(content));
        }
    }
}

TEST(MessageInPlace, WritesIntoAFoundMessageWithoutTouchingItsParent) {
    BMessage child(kWhat), parent;
    child.AddString("name", std::string(300, 'n'));
    parent.AddMessage("child", &child);
    const std::string parentbytes = flattened(parent);
    BMessage          found;
    ASSERT_EQ(parent.FindMessage("child", &found), B_OK);
    const char *name = nullptr;
    ASSERT_EQ(found.FindString("name", &name), B_OK);
    ASSERT_EQ(found.BeginMessage("m", 1), B_OK);
    // A name that lies in the message's own bytes, used after they grow.
    for (int i = 0; i < 3; ++i) {
        const std::string big(4000, 'b');
        EXPECT_EQ(found.AddString(i == 0 ? name : "more", big.c_str()), B_OK);
    }
    ASSERT_EQ(found.EndMessage(), B_OK);
    EXPECT_EQ(flattened(parent), parentbytes);
    BMessage item;
    ASSERT_EQ(found.FindMessage("m", &item), B_OK);
    std::string value;
    EXPECT_EQ(item.FindString(std::string(300, 'n').c_str(), &value), B_OK);
    EXPECT_EQ(value.size(), 4000u);
}
