// SPDX-License-Identifier: MIT
// Removing fields: what is left, in order, found and flattened.
#include <Message.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "MessageTesting.h"

namespace {

TEST(MessageRemoval, RemovesAFieldOfEveryLayoutAndFlattensTheRest) {
    BMessage full = Everything();
    full.AddInt16("run", 1);
    full.AddInt16("run", 2);
    full.AddBool("gap", true);
    full.AddInt16("run", 3);  // fixed-size items, then listed one by one
    full.AddInt32("pair", 1);
    full.AddInt32("pair", 2);  // a fixed-size run
    const int32 names = full.CountNames(B_ANY_TYPE);
    for (int32 i = 0; i < names; ++i) {
        const char *name = nullptr;
        ASSERT_EQ(full.GetInfo(B_ANY_TYPE, i, &name, nullptr), B_OK);
        SCOPED_TRACE(name);
        BMessage m = full;
        ASSERT_EQ(m.RemoveName(name), B_OK);
        const std::string rest = flattened(m);
        BMessage          back;
        EXPECT_EQ(back.Unflatten(rest), B_OK);
        EXPECT_EQ(flattened(back), rest);
        EXPECT_FALSE(back.HasData(name, B_ANY_TYPE));
        EXPECT_EQ(back.CountNames(B_ANY_TYPE), names - 1);
    }
}

TEST(MessageRemoval, RemovingAndAddingAgainKeepsTheMessageSmall) {
    BMessage m;
    m.AddString("keep", "me");
    const std::string big(1000, 'x');
    for (int i = 0; i < 10000; ++i) {
        m.AddString("temp", big);
        m.AddString("temp", big);
        ASSERT_EQ(m.RemoveName("temp"), B_OK);
    }
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 1);
    EXPECT_LT(m.FlattenedSize(), 100);
    BMessage    copy(m);
    const char *s;
    ASSERT_EQ(copy.FindString("keep", &s), B_OK);
    EXPECT_STREQ(s, "me");
    EXPECT_EQ(m.RemoveName("temp"), B_NAME_NOT_FOUND);
}

}  // namespace

// --- removing fields one by one, and printing

namespace {

// A field as a simple model keeps it: enough to rebuild it in order.
struct ModelField {
    std::string name;
    int         kind;  // 0 int32, 1 string, 2 message
    int32       value;
};

void AddModelField(BMessage &m, const ModelField &f) {
    if (f.kind == 0) {
        m.AddInt32(f.name.c_str(), f.value);
        m.AddInt32(f.name.c_str(), f.value + 1);
    } else if (f.kind == 1) {
        m.AddString(f.name.c_str(), std::to_string(f.value));
    } else {
        // Nested messages of different depths, so that removing them lowers
        // the message's depth step by step.
        BMessage inner(static_cast<uint32>(f.value));
        for (int level = 0; level < f.value % 4; ++level) {
            BMessage outer(1);
            outer.AddMessage("in", &inner);
            inner = outer;
        }
        m.AddMessage(f.name.c_str(), &inner);
    }
}

BMessage FromModel(const std::vector<ModelField> &fields) {
    BMessage m(kWhat);
    for (const ModelField &f : fields) AddModelField(m, f);
    return m;
}

// Checks the message against the model: its fields in order, found by name
// and by index, and its flattened bytes.
void ExpectMatchesModel(const BMessage &m, const std::vector<ModelField> &model) {
    ASSERT_EQ(m.CountNames(B_ANY_TYPE), static_cast<int32>(model.size()));
    EXPECT_EQ(m.IsEmpty(), model.empty());
    for (size_t i = 0; i < model.size(); ++i) {
        const char *name = nullptr;
        ASSERT_EQ(m.GetInfo(B_ANY_TYPE, static_cast<int32>(i), &name, nullptr), B_OK);
        ASSERT_EQ(std::string(name), model[i].name);
        type_code type;
        ASSERT_EQ(m.GetInfo(model[i].name.c_str(), &type), B_OK);
    }
    EXPECT_EQ(m.GetInfo(B_ANY_TYPE, static_cast<int32>(model.size()), nullptr, nullptr),
              model.empty() ? B_BAD_TYPE : B_BAD_INDEX);
    EXPECT_EQ(
        m.CountNames(B_MESSAGE_TYPE),
        std::count_if(model.begin(), model.end(), [](const ModelField &f) { return f.kind == 2; }));
    EXPECT_EQ(flattened(m), flattened(FromModel(model)));
}

}  // namespace

TEST(MessageRemoval, RemovesEveryFieldInAnyOrderKeepingTheRestInOrder) {
    const int               count = 70;  // well past the fields looked up without an index
    std::vector<ModelField> all;
    for (int i = 0; i < count; ++i) all.push_back({"field" + std::to_string(i), i % 3, i});
    std::vector<int> front(count), back(count), strided(count), shuffled(count);
    for (int i = 0; i < count; ++i) {
        front[i] = i;
        back[i] = count - 1 - i;
        strided[i] = (i * 11) % count;  // 11 and 70 have no common factor
        shuffled[i] = i;
    }
    std::mt19937 random(12345);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (const std::vector<int> *order : {&front, &back, &strided, &shuffled}) {
        BMessage                m = FromModel(all);
        std::vector<ModelField> model = all;
        for (int index : *order) {
            const std::string name = "field" + std::to_string(index);
            SCOPED_TRACE(name);
            ASSERT_EQ(m.RemoveName(name.c_str()), B_OK);
            EXPECT_EQ(m.RemoveName(name.c_str()), B_NAME_NOT_FOUND);
            model.erase(std::find_if(model.begin(), model.end(),
                                     [&](const ModelField &f) { return f.name == name; }));
            ExpectMatchesModel(m, model);
            // A copy and a round trip through the flattened form agree.
            ExpectMatchesModel(BMessage(m), model);
            BMessage back;
            ASSERT_EQ(back.Unflatten(flattened(m)), B_OK);
            ExpectMatchesModel(back, model);
        }
    }
}

TEST(MessageRemoval, AddsAndFindsFieldsBetweenRemovals) {
    std::vector<ModelField> model;
    BMessage                m(kWhat);
    for (int i = 0; i < 40; ++i) {
        model.push_back({"f" + std::to_string(i), i % 3, i});
        AddModelField(m, model.back());
    }
    std::mt19937 random(99);
    for (int step = 0; step < 300; ++step) {
        if (!model.empty() && random() % 2 == 0) {
            const size_t at = random() % model.size();
            ASSERT_EQ(m.RemoveName(model[at].name.c_str()), B_OK);
            model.erase(model.begin() + static_cast<long>(at));
        } else {
            model.push_back({"g" + std::to_string(step), static_cast<int>(random() % 3), step});
            AddModelField(m, model.back());
        }
        // Items added to a field that outlived removals go to that field.
        if (!model.empty() && model.front().kind == 0) {
            ASSERT_EQ(m.AddInt32(model.front().name.c_str(), 5), B_OK);
            ASSERT_EQ(m.RemoveName(model.front().name.c_str()), B_OK);
            AddModelField(m, model.front());
            model.push_back(model.front());
            model.erase(model.begin());
        }
        ExpectMatchesModel(m, model);
    }
}

// A table of nested entries, each replaced in turn by one of another depth,
// or the same name removed and added again: the depth each write gives and
// every look-up stay right, whether the message made its fields or read
// them from bytes. A chain too deep to flatten leaves the message
// flattenable once it goes.
TEST(MessageRemoval, ReplacesEntriesInTurnKeepingTheDepthAndEveryName) {
    for (bool read : {false, true}) {
        SCOPED_TRACE(read ? "read from bytes" : "made here");
        std::vector<ModelField> model;
        for (int i = 0; i < 40; ++i) model.push_back({"e" + std::to_string(i), 2, i});
        BMessage m = FromModel(model);
        if (read) {
            ASSERT_EQ(m.Unflatten(flattened(FromModel(model))), B_OK);
        }
        std::mt19937 random(7);
        for (int step = 0; step < 200; ++step) {
            const size_t at = step < 40 ? static_cast<size_t>(step) : random() % model.size();
            ModelField   entry = model[at];
            entry.value = static_cast<int32>(random() % 8);
            ASSERT_EQ(m.RemoveName(entry.name.c_str()), B_OK);
            model.erase(model.begin() + static_cast<long>(at));
            if (step % 3 == 0) ExpectMatchesModel(m, model);
            model.push_back(entry);
            AddModelField(m, entry);
            ExpectMatchesModel(m, model);
        }
        const BMessage deep = Chain(BMessage::kMaxNestingDepth);
        ASSERT_EQ(m.AddMessage("deep", &deep), B_OK);
        EXPECT_EQ(m.FlattenedSize(), B_BAD_VALUE);
        ASSERT_EQ(m.RemoveName("deep"), B_OK);
        ExpectMatchesModel(m, model);
    }
}

TEST(MessageRemoval, FindsAFieldByTheNameGetInfoGaveAfterRemovals) {
    BMessage m;
    for (int i = 0; i < 20; ++i) m.AddInt32(("n" + std::to_string(i)).c_str(), i);
    for (int i = 0; i < 20; i += 2) m.RemoveName(("n" + std::to_string(i)).c_str());
    for (int32 i = 0; i < m.CountNames(B_ANY_TYPE); ++i) {
        const char *name = nullptr;
        ASSERT_EQ(m.GetInfo(B_ANY_TYPE, i, &name, nullptr), B_OK);
        int32 value = -1;
        ASSERT_EQ(m.FindInt32(name, &value), B_OK);
        EXPECT_EQ(value, 2 * i + 1);
    }
    // A pointer into the message that is not where a name starts is read
    // as the name it spells: here a string value that names a field.
    m.AddString("which", "n3");
    const char *which = nullptr;
    ASSERT_EQ(m.FindString("which", &which), B_OK);
    int32 value = -1;
    EXPECT_EQ(m.FindInt32(which, &value), B_OK);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(m.FindInt32(which + 1, &value), B_NAME_NOT_FOUND);
}
