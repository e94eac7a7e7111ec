// SPDX-License-Identifier: MIT
// Drives a few messages through a sequence of calls decoded from the input,
// many of them given pointers into a message's own bytes (names from
// GetInfo, values from FindString and FindData, raw items that hold
// flattened messages), and compares every status and every found value with
// a model of what the calls mean. The message bytes are compared as a whole
// after every call, flattened into strings and into buffers of exactly the
// size FlattenedSize gives, with guard bytes after them. Items are also
// written in place (BeginMessage), by such names too.
#include "ByteReader.h"
#include "Checks.h"
#include "MessageModel.h"

#include <Message.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int    kSlots = 3;
constexpr int    kMaxCalls = 128;
constexpr size_t kMaxBody = 64 * 1024;  // adds that would pass it are skipped
constexpr size_t kGuard = 64;           // bytes after a buffer that Flatten must leave alone

// An item open for writing in place: the field it goes to, what it holds
// so far, and whether opening it made a field in the item around it.
struct OpenItem {
    std::string  name;
    MessageModel item;
    bool         madeField;
};

struct Slot {
    std::unique_ptr<BMessage> real;
    MessageModel              model;
    std::vector<OpenItem>     open;  // outermost first; not part of the message yet
};

// An argument: what the model is given, and the pointer the message is,
// which may point into a message's own bytes.
struct Arg {
    // An owned copy, so it keeps its value even if the call moves or frees the bytes that real
    // points into.
    std::string model;
    const char *real;
};

const char *const kNames[] = {"a", "b", "key", "a name longer than eight bytes", ""};

const type_code kTypes[] = {B_RAW_TYPE,    B_STRING_TYPE, B_INT32_TYPE,   B_INT8_TYPE,
                            B_DOUBLE_TYPE, B_ANY_TYPE,    B_MESSAGE_TYPE, 0x41424344};

class Run {
  public:
    // Each slot starts as a default message beside a default model, and these must already agree,
    // because the first Compare covers untouched slots too.
    Run(const uint8_t *data, size_t size) : fIn(data, size) {
        for (Slot &s : fSlots) s.real.reset(new BMessage);
    }

    // Stops at the first fault, at the end of the input or after kMaxCalls. Every slot is compared
    // after each call, not just those it used, so a change that leaks into another message through
    // shared bytes shows up at once.
    const char *Go() {
        for (int call = 0; call < kMaxCalls && !fIn.Empty() && fFault == nullptr; ++call) {
            Step();
            for (const Slot &s : fSlots)
                if (fFault == nullptr) Compare(s);
        }
        return fFault;
    }

  private:
    Slot &Pick() { return fSlots[fIn.Below(kSlots)]; }

    // Keeps the first fault and drops later ones. It does not leave the caller, so methods test
    // fFault themselves before using a pointer or a result that the failed expectation was about.
    void Expect(bool held, const char *fault) {
        if (!held && fFault == nullptr) fFault = fault;
    }

    void Compare(const Slot &s) {
        Expect(s.real->what == s.model.what, "the what code differs from the model's");
        Expect(s.real->CountNames(B_ANY_TYPE) == s.model.CountNames(B_ANY_TYPE),
               "the field count differs from the model's");
        Expect(s.real->IsEmpty() == s.model.fields.empty(), "IsEmpty differs from the model");
        std::string bytes;
        if (s.model.Depth() > BMessage::kMaxNestingDepth) {
            Expect(s.real->Flatten(&bytes) == B_BAD_VALUE, "a message nested too deep flattens");
            return;
        }
        Expect(s.real->Flatten(1, &bytes) == B_OK, "a message does not flatten");
        Expect(bytes == s.model.Flattened(), "a message flattens to other bytes than the model");
        Expect(s.real->FlattenedSize(1) == static_cast<ssize_t>(bytes.size()),
               "FlattenedSize differs from the flattened bytes");
        // The compact form reads back as the same message.
        std::string compact, again;
        BMessage    back;
        Expect(s.real->Flatten(&compact) == B_OK, "a message does not flatten compactly");
        Expect(s.real->FlattenedSize() == static_cast<ssize_t>(compact.size()),
               "FlattenedSize differs from the compact bytes");
        Expect(back.Unflatten(compact) == B_OK && back.Flatten(1, &again) == B_OK && again == bytes,
               "the compact form reads back as another message");
        ExpectFlattensInPlace(*s.real, 1, bytes);
        ExpectFlattensInPlace(*s.real, 2, compact);
    }

    // Into a buffer of exactly the reported size, and not a byte past it.
    void ExpectFlattensInPlace(const BMessage &m, uint32 version, const std::string &expected) {
        const ssize_t size = m.FlattenedSize(version);
        if (size < 0) return;
        std::vector<char> buffer(static_cast<size_t>(size) + kGuard, '\xA5');
        Expect(m.Flatten(version, buffer.data(), size) == B_OK &&
                   std::string(buffer.data(), static_cast<size_t>(size)) == expected,
               "Flatten into a buffer of FlattenedSize bytes differs from the string form");
        Expect(std::string(buffer.data() + size, kGuard) == std::string(kGuard, '\xA5'),
               "Flatten writes past a buffer of FlattenedSize bytes");
    }

    std::string Bytes() {
        // A pick below 32 reads one more byte and gives 100 to 1120 bytes in steps of 4. Other
        // picks give 0 to 23: a pick of 50 gives 2.
        const uint8_t pick = fIn.Byte();
        // Now and then a value long enough to make the message grow.
        size_t      length = pick < 32 ? 100u + fIn.Byte() * 4u : pick % 24;
        std::string s;
        const char  fill = static_cast<char>(fIn.Byte());
        // Only the first 8 bytes come from the input and the rest repeat fill, so a long value
        // does not use up the bytes that later calls need.
        for (size_t i = 0; i < length; ++i)
            s.push_back(i < 8 ? static_cast<char>(fIn.Byte()) : fill);
        return s;
    }

    // The i-th item of the field of model whose index is picked, if any.
    const ModelField *PickField(const MessageModel &m, type_code type) {
        int32 count = m.CountNames(type);
        // Below takes a remainder by its bound, so a count of zero must return before it is
        // called.
        if (count == 0) return nullptr;
        const ModelField *f = nullptr;
        m.Info(type, fIn.Below(static_cast<uint32>(count)), &f);
        return f;
    }

    // A string from the slot itself (FindString's pointer), or null.
    bool OwnString(const Slot &s, Arg *arg) {
        // The choice is made in the model and then looked up in the real message, so a string
        // missing from the real one is a fault and not just a failed pick.
        const ModelField *f = PickField(s.model, B_STRING_TYPE);
        if (f == nullptr) return false;
        const int32 index = fIn.Below(static_cast<uint32>(f->items.size()));
        Expect(s.real->FindString(f->name.c_str(), index, &arg->real) == B_OK,
               "FindString misses a string of the model");
        if (fFault != nullptr) return false;
        const std::string &item = f->items[index];
        // The real pointer is read as a C string, so the model's copy stops at the first zero
        // byte: an item "ab\0cd\0" gives "ab". With no zero byte, substr takes the whole item.
        arg->model = item.substr(0, item.find('\0'));
        return true;
    }

    // One pick in four tries a field name from GetInfo and one in four a string item, both lying
    // in the message itself. When there is none, or a fault is set, it falls through to the fixed
    // table, so the returned pointer is never null.
    Arg Name(const Slot &s) {
        Arg arg{"", nullptr};
        switch (fIn.Below(4)) {
            case 0: {
                const int32 fields = s.model.CountNames(B_ANY_TYPE);
                if (fields == 0) break;
                const int32 index = fIn.Below(static_cast<uint32>(fields));
                Expect(s.real->GetInfo(B_ANY_TYPE, index, &arg.real, nullptr) == B_OK,
                       "GetInfo misses a field of the model");
                if (fFault != nullptr || arg.real == nullptr) break;
                arg.model = s.model.fields[index].name;
                Expect(arg.model == arg.real, "GetInfo gives another name than the model");
                return arg;
            }
            case 1:
                if (OwnString(s, &arg)) return arg;
                break;
            default:
                break;
        }
        // Overwrites whatever a failed attempt above left in arg.real.
        arg.real = kNames[fIn.Below(sizeof kNames / sizeof kNames[0])];
        arg.model = arg.real;
        return arg;
    }

    // Bytes for an item: fresh ones (kept in holder), or an item of the slot.
    Arg Value(const Slot &s, std::string *holder, int32 *size) {
        // The holder belongs to the caller because the returned pointer may point into it; it must
        // stay alive and unchanged until the message has been called.
        const ModelField *f = fIn.Below(2) == 0 ? PickField(s.model, B_ANY_TYPE) : nullptr;
        if (f != nullptr) {
            const int32 index = fIn.Below(static_cast<uint32>(f->items.size()));
            const void *p = nullptr;
            Expect(s.real->FindData(f->name.c_str(), B_ANY_TYPE, index, &p, size) == B_OK,
                   "FindData misses an item of the model");
            const std::string &item = f->items[index];
            // The fault test comes first so that memcmp never runs on the null p left by a failed
            // FindData.
            Expect(fFault != nullptr || (*size == static_cast<int32>(item.size()) &&
                                         std::memcmp(p, item.data(), item.size()) == 0),
                   "FindData gives other bytes than the model");
            return {item, static_cast<const char *>(p)};
        }
        *holder = Bytes();
        *size = static_cast<int32>(holder->size());
        return {*holder, holder->data()};
    }

    bool Roomy(const Slot &s, size_t more) {
        size_t open = 0;
        for (const OpenItem &item : s.open) open += item.item.Body().size();
        return s.model.Body().size() + open + more <= kMaxBody;
    }

    // What an add gives: it goes into the innermost open item, if any.
    status_t ModelAdd(Slot &s, const std::string &name, type_code type, const std::string &item,
                      bool fixed, bool checkItem) {
        if (s.open.empty()) return s.model.Add(name, type, item, fixed, checkItem);
        return s.open.back().item.AddInRun(name, type, item, fixed, checkItem);
    }

    void Same(status_t real, status_t model, const char *fault) { Expect(real == model, fault); }

    void AddString(Slot &s) {
        Arg         name = Name(s), value{"", nullptr};
        std::string fresh;
        if (fIn.Below(2) == 0 || !OwnString(s, &value)) {
            fresh = Bytes();
            fresh = fresh.substr(0, fresh.find('\0'));
            value = {fresh, fresh.c_str()};
        }
        if (fFault != nullptr || !Roomy(s, value.model.size() + name.model.size())) return;
        const status_t model =
            ModelAdd(s, name.model, B_STRING_TYPE, value.model + '\0', false, false);
        Same(s.real->AddString(name.real, value.real), model, "AddString differs from the model");
    }

    // A run of up to 1,021 short strings in one field, as one call: enough
    // variable-size items for a sibling's bits to outgrow a small message.
    // The name is used as given only for the first add, which may move it.
    void AddStrings(Slot &s) {
        Arg               name = Name(s);
        const uint32      count = 1 + fIn.Byte() * 4u;
        const std::string value(fIn.Below(4), 'r');
        for (uint32 i = 0; i < count && fFault == nullptr; ++i) {
            if (!Roomy(s, value.size() + 5 + name.model.size())) return;
            const status_t model =
                ModelAdd(s, name.model, B_STRING_TYPE, value + '\0', false, false);
            Same(s.real->AddString(i == 0 ? name.real : name.model.c_str(), value.c_str()), model,
                 "AddString differs from the model");
        }
    }

    void AddData(Slot &s) {
        Arg             name = Name(s);
        std::string     holder;
        int32           size = 0;
        Arg             value = Value(s, &holder, &size);
        const type_code type = kTypes[fIn.Below(sizeof kTypes / sizeof kTypes[0])];
        const bool      fixed = fIn.Below(2) == 0;
        if (fFault != nullptr || !Roomy(s, value.model.size() + name.model.size())) return;
        const status_t model = type == B_MESSAGE_TYPE
                                   ? B_BAD_TYPE
                                   : ModelAdd(s, name.model, type, value.model, fixed, true);
        Same(s.real->AddData(name.real, type, value.real, size, fixed), model,
             "AddData differs from the model");
    }

    void AddNumber(Slot &s) {
        Arg          name = Name(s);
        const uint32 bits = fIn.Word();
        std::string  le;
        for (int i = 0; i < 4; ++i) le.push_back(static_cast<char>(bits >> (8 * i)));
        status_t real, model;
        switch (fIn.Below(3)) {
            case 0:
                model = ModelAdd(s, name.model, B_INT32_TYPE, le, true, false);
                real = s.real->AddInt32(name.real, static_cast<int32>(bits));
                break;
            case 1:
                model = ModelAdd(s, name.model, B_BOOL_TYPE, std::string(1, bits & 1 ? 1 : 0), true,
                                 false);
                real = s.real->AddBool(name.real, bits & 1);
                break;
            default:
                model = ModelAdd(s, name.model, B_INT8_TYPE, le.substr(0, 1), true, false);
                real = s.real->AddInt8(name.real, static_cast<int8>(bits & 0xFF));
                break;
        }
        Same(real, model, "a numeric add differs from the model");
    }

    void AddMessage(Slot &s, const Slot &from) {
        Arg               name = Name(s);
        const std::string body = from.model.Body();
        if (fFault != nullptr || !Roomy(s, body.size() + name.model.size())) return;
        const status_t model = ModelAdd(s, name.model, B_MESSAGE_TYPE, body, false, false);
        Same(s.real->AddMessage(name.real, from.real.get()), model,
             "AddMessage differs from the model");
    }

    // A message item from a body: one found in a message (where it lies, so
    // perhaps in the message added to), the body of a whole message, or
    // bytes of none; sometimes with a byte changed or cut short.
    void AddMessageBody(Slot &s, const Slot &from) {
        Arg               name = Name(s);
        std::string       body;
        const char       *p = nullptr;
        const ModelField *f = PickField(from.model, B_MESSAGE_TYPE);
        if (f != nullptr) {
            const int32 index = fIn.Below(static_cast<uint32>(f->items.size()));
            const void *data = nullptr;
            int32       size = 0;
            Expect(
                from.real->FindData(f->name.c_str(), B_MESSAGE_TYPE, index, &data, &size) == B_OK &&
                    size == static_cast<int32>(f->items[index].size()),
                "FindData misses a message item of the model");
            body = f->items[index];
            p = static_cast<const char *>(data);
        }
        std::string holder;
        if (f == nullptr) {
            holder = fIn.Below(2) == 0 ? from.model.Body() : Bytes();
            body = holder;
            p = holder.data();
        }
        switch (fIn.Below(4)) {
            case 0:  // a byte changed, in a copy
                if (!body.empty())
                    body[fIn.Word() % body.size()] ^= static_cast<char>(fIn.Byte() | 1);
                holder = body;
                p = holder.data();
                break;
            case 1:  // cut short where it lies
                if (!body.empty()) body.resize(fIn.Word() % body.size());
                break;
            default:
                break;
        }
        if (fFault != nullptr || !Roomy(s, 4 * (body.size() + name.model.size()))) return;
        const uint32 level = 2 + static_cast<uint32>(s.open.size());
        if (fIn.Below(2) == 0) {
            AddRun(s, name, body, p, level);
            return;
        }
        const status_t model = MessageModel::NestedBody(body, level)
                                   ? ModelAdd(s, name.model, B_MESSAGE_TYPE, body, false, false)
                                   : B_BAD_DATA;
        Same(s.real->AddMessageBody(name.real, p, static_cast<int32>(body.size())), model,
             "AddMessageBody differs from the model");
    }

    // A piece of size bytes at at of a body: the body's own, where it lies,
    // or fresh bytes.
    const char *Piece(const std::string &body, const char *p, uint32 at, uint32 size,
                      std::string *fresh) {
        if (fIn.Below(2) == 0) {
            *fresh = body.substr(at, size);
            return p + at;
        }
        *fresh = Bytes();
        fresh->resize(size, static_cast<char>(fIn.Byte()));
        return fresh->data();
    }

    // The body as a run of up to four, each with its bytes at one place
    // replaced; the adds stop at the first the model refuses.
    void AddRun(Slot &s, const Arg &name, const std::string &body, const char *p, uint32 level) {
        const uint32              at = fIn.Word() % static_cast<uint32>(body.size() + 1);
        const uint32              size = fIn.Below(static_cast<uint32>(body.size()) - at + 1);
        const uint32              count = fIn.Below(5);
        std::vector<std::string>  fresh(count);
        std::vector<const void *> pieces(count);
        for (uint32 k = 0; k < count; ++k) pieces[k] = Piece(body, p, at, size, &fresh[k]);
        status_t model = B_OK;
        int32    modelAdded = 0;
        for (uint32 k = 0; k < count && model == B_OK; ++k) {
            const std::string item = body.substr(0, at) + fresh[k] + body.substr(at + size);
            model = MessageModel::NestedBody(item, level)
                        ? ModelAdd(s, name.model, B_MESSAGE_TYPE, item, false, false)
                        : B_BAD_DATA;
            if (model == B_OK) ++modelAdded;
        }
        int32 added = -1;
        Same(s.real->AddMessageBodies(name.real, p, static_cast<int32>(body.size()),
                                      static_cast<int32>(at), static_cast<int32>(size),
                                      pieces.data(), static_cast<int32>(count), &added),
             model, "AddMessageBodies differs from the model");
        Expect(added == modelAdded, "AddMessageBodies adds another count than the model");
    }

    // The run of message items from index on that are like one of them (or
    // like a changed copy of it, or bytes of none) but for a piece.
    void CopyPieces(const Slot &s, const Arg &name, int32 index) {
        const std::string *first = nullptr;
        const status_t     model = s.model.Find(name.model, B_MESSAGE_TYPE, index, &first);
        std::string        like = model == B_OK ? *first : Bytes();
        if (fIn.Below(4) == 0 && !like.empty())
            like[fIn.Word() % like.size()] ^= static_cast<char>(fIn.Byte() | 1);
        const uint32 at = fIn.Word() % static_cast<uint32>(like.size() + 1);
        const uint32 size = fIn.Below(static_cast<uint32>(like.size()) - at + 1);
        const uint32 count = fIn.Below(6);
        std::string  expected;
        int32        matched = 0;
        if (model == B_OK) {
            const std::vector<std::string> &items = s.model.Field(name.model)->items;
            for (size_t k = static_cast<size_t>(index); k < items.size() && matched < int32(count);
                 ++k, ++matched) {
                const std::string &item = items[k];
                if (item.size() != like.size() || item.compare(0, at, like, 0, at) != 0 ||
                    item.compare(at + size, std::string::npos, like, at + size) != 0)
                    break;
                expected += item.substr(at, size);
            }
        }
        std::string pieces(size_t{count} * size + 1, '\0');
        int32       copied = -1;
        Same(s.real->CopyMessagePieces(name.real, index, like.data(),
                                       static_cast<int32>(like.size()), static_cast<int32>(at),
                                       static_cast<int32>(size), &pieces[0],
                                       static_cast<int32>(count), &copied),
             model, "CopyMessagePieces differs from the model");
        if (model == B_OK && fFault == nullptr)
            Expect(copied == matched && pieces.compare(0, expected.size(), expected) == 0,
                   "CopyMessagePieces copies another run than the model");
    }

    // A raw item holding another message's (or its own) flattened bytes, for
    // Unflatten to read where it lies. In version 1, which the model reads;
    // the unflatten check covers the compact form.
    void AddFlattened(Slot &s, const Slot &from) {
        Arg         name = Name(s);
        std::string bytes;
        if (fFault != nullptr || from.real->Flatten(1, &bytes) != B_OK || !Roomy(s, bytes.size()))
            return;
        const status_t model = ModelAdd(s, name.model, B_RAW_TYPE, bytes, false, true);
        Same(s.real->AddData(name.real, B_RAW_TYPE, bytes.data(), static_cast<int32>(bytes.size()),
                             false),
             model, "AddData of flattened bytes differs from the model");
    }

    void Find(const Slot &s) {
        Arg             name = Name(s);
        const type_code type = kTypes[fIn.Below(sizeof kTypes / sizeof kTypes[0])];
        const int32     index = static_cast<int32>(fIn.Below(4)) - 1;
        if (fFault != nullptr) return;
        const std::string *item = nullptr;
        const status_t     model = s.model.Find(name.model, type, index, &item);
        const void        *p = nullptr;
        int32              size = -1;
        Same(s.real->FindData(name.real, type, index, &p, &size), model,
             "FindData differs from the model");
        if (model == B_OK && fFault == nullptr)
            Expect(size == static_cast<int32>(item->size()) &&
                       std::memcmp(p, item->data(), item->size()) == 0,
                   "FindData finds other bytes than the model");
        // CopyData gives the same bytes, and says how many when they do not
        // fit.
        std::string copy(item != nullptr ? item->size() : 1, '\0');
        int32       copied = -1;
        Same(s.real->CopyData(name.real, type, index, &copy[0], static_cast<int32>(copy.size()),
                              &copied),
             model, "CopyData differs from the model");
        if (model == B_OK && fFault == nullptr) {
            Expect(copy == *item && copied == size, "CopyData copies other bytes than the model");
            if (!item->empty())
                Expect(s.real->CopyData(name.real, type, index, &copy[0],
                                        static_cast<int32>(item->size()) - 1,
                                        &copied) == B_BAD_VALUE &&
                           copied == size,
                       "CopyData into too little room is no refusal");
        }
        if (type == B_MESSAGE_TYPE) CopyPieces(s, name, index);
        if (type != B_STRING_TYPE && type != B_INT32_TYPE) return;
        // The typed finds agree with the untyped one.
        if (type == B_STRING_TYPE) {
            std::string found;
            Same(s.real->FindString(name.real, index, &found), model,
                 "FindString differs from the model");
            if (model == B_OK) Expect(found + '\0' == *item, "FindString finds another string");
        } else {
            int32 found = 0;
            Same(s.real->FindInt32(name.real, index, &found), model,
                 "FindInt32 differs from the model");
            uint32 bits = 0;
            if (model == B_OK)
                for (int i = 3; i >= 0; --i)
                    bits = bits << 8 | static_cast<unsigned char>((*item)[i]);
            if (model == B_OK)
                Expect(static_cast<uint32>(found) == bits, "FindInt32 finds another number");
        }
        Expect(s.real->HasData(name.real, type, index) == (model == B_OK),
               "HasData differs from the model");
    }

    void Info(const Slot &s) {
        Arg name = Name(s);
        if (fFault != nullptr) return;
        const ModelField *f = s.model.Field(name.model);
        type_code         type = 0;
        int32             count = -1;
        // A null field in the model means the name is absent, and the real call must then answer
        // B_NAME_NOT_FOUND.
        Same(s.real->GetInfo(name.real, &type, &count), f ? B_OK : B_NAME_NOT_FOUND,
             "GetInfo by name differs from the model");
        if (f != nullptr)
            Expect(type == f->type && count == static_cast<int32>(f->items.size()),
                   "GetInfo by name gives another type or count");
        const type_code   byType = kTypes[fIn.Below(sizeof kTypes / sizeof kTypes[0])];
        // Runs from -1 to 4, so both ends of the field list can be overstepped.
        const int32       index = static_cast<int32>(fIn.Below(6)) - 1;
        const char       *found = nullptr;
        const ModelField *g = nullptr;
        const status_t    model = s.model.Info(byType, index, &g);
        Same(s.real->GetInfo(byType, index, &found, &type, &count), model,
             "GetInfo by index differs from the model");
        if (model == B_OK)
            Expect(
                g->name == found && type == g->type && count == static_cast<int32>(g->items.size()),
                "GetInfo by index gives another field");
        Expect(s.real->CountNames(byType) == s.model.CountNames(byType),
               "CountNames differs from the model");
    }

    void FindMessage(const Slot &s, Slot &into) {
        Arg         name = Name(s);
        const int32 index = static_cast<int32>(fIn.Below(3));
        if (fFault != nullptr) return;
        const std::string *item = nullptr;
        const status_t     model = s.model.Find(name.model, B_MESSAGE_TYPE, index, &item);
        MessageModel       found;
        if (model == B_OK)
            Expect(MessageModel::FromBody(*item, &found), "the model cannot read its own body");
        Same(s.real->FindMessage(name.real, index, into.real.get()), model,
             "FindMessage differs from the model");
        if (model == B_OK) {
            into.model = found;
            into.open.clear();
        }
    }

    // Unflatten of an item that lies in a message: its own, or one it shares
    // bytes with.
    void UnflattenItem(const Slot &s, Slot &into) {
        const ModelField *f = PickField(s.model, B_ANY_TYPE);
        if (f == nullptr) return;
        const int32 index = fIn.Below(static_cast<uint32>(f->items.size()));
        const void *p = nullptr;
        int32       size = 0;
        Expect(s.real->FindData(f->name.c_str(), B_ANY_TYPE, index, &p, &size) == B_OK,
               "FindData misses an item of the model");
        if (fFault != nullptr) return;
        MessageModel   read;
        const status_t model = MessageModel::Unflatten(f->items[index], &read);
        Same(into.real->Unflatten(static_cast<const char *>(p), size), model,
             "Unflatten differs from the model");
        into.open.clear();
        if (model == B_OK) {
            into.model = read;
        } else {
            into.model.fields.clear();
        }
    }

    // Room for adds to come changes nothing a model can see. Hints stay
    // under a mebibyte here, since the fuzzers' allocation limit would take
    // a huge one (which asks for the size limit) for a fault; the unit
    // tests run those under an address-space cap.
    void Reserve(Slot &s) {
        const uint32 pick = fIn.Byte();
        if (pick < 16) {
            // Subtracting from -1 in 64 bits keeps every count negative, from -1 for a word of 0
            // down to -2^32, without overflow.
            Same(s.real->Reserve(-1 - static_cast<int64>(fIn.Word())), B_BAD_VALUE,
                 "Reserve takes a negative count");
            return;
        }
        // Picks from 16 to 127 ask for at most 255 bytes; higher ones ask for anything below 2^20.
        // The model has no counterpart to update, since Compare must find the same content as
        // before.
        const int64 bytes = pick < 128 ? fIn.Byte() : fIn.Word() % (1u << 20);
        Same(s.real->Reserve(bytes), B_OK, "Reserve fails");
    }

    // Opens an item, in the message or inside its innermost open item, by a
    // name that may lie in the message's own bytes.
    void Begin(Slot &s) {
        Arg          name = Name(s);
        const uint32 what = fIn.Word();
        if (fFault != nullptr || !Roomy(s, name.model.size() + 32)) return;
        status_t model = B_OK;
        bool     madeField = false;
        if (s.open.empty()) {
            const ModelField *f = s.model.Field(name.model);
            if (f != nullptr && f->type != B_MESSAGE_TYPE) model = B_BAD_TYPE;
        } else {
            MessageModel &outer = s.open.back().item;
            const size_t  fields = outer.fields.size();
            model = outer.AddInRun(name.model, B_MESSAGE_TYPE, std::string(), false, false);
            madeField = outer.fields.size() > fields;
        }
        Same(s.real->BeginMessage(name.real, what), model, "BeginMessage differs from the model");
        if (model != B_OK) return;
        s.open.push_back(OpenItem{name.model, MessageModel(), madeField});
        s.open.back().item.what = what;
    }

    void End(Slot &s) {
        if (s.open.empty()) {
            Same(s.real->EndMessage(), B_ERROR, "EndMessage without an open item does not fail");
            return;
        }
        const OpenItem item = s.open.back();
        s.open.pop_back();
        status_t model = B_OK;
        if (s.open.empty())
            model = s.model.Add(item.name, B_MESSAGE_TYPE, item.item.Body(), false, false);
        else
            s.open.back().item.fields.back().items.back() = item.item.Body();
        Same(s.real->EndMessage(), model, "EndMessage differs from the model");
    }

    void Cancel(Slot &s) {
        s.real->CancelMessage();
        if (s.open.empty()) return;
        const bool madeField = s.open.back().madeField;
        s.open.pop_back();
        if (s.open.empty()) return;
        MessageModel &outer = s.open.back().item;
        if (madeField)
            outer.fields.pop_back();
        else
            outer.fields.back().items.pop_back();
    }

    // Ops 0 to 15 as their byte modulo 17; of the bytes that leave 16, some
    // write in place or add a run and the rest make a fresh message, so that inputs
    // written before writing in place was among the calls decode as they did
    // unless they chose those bytes.
    int Op() {
        const uint8_t byte = fIn.Byte();
        switch (byte) {
            case 254:
            case 237:
            case 220:
            case 203:
                return 17;  // BeginMessage
            case 186:
            case 169:
            case 152:
            case 135:
                return 18;  // EndMessage
            case 118:
                return 19;  // CancelMessage
            case 101:
                return 20;  // a run of strings
            default:
                return byte % 17;
        }
    }

    void Step() {
        Slot &s = Pick();
        switch (Op()) {
            case 0:
                AddString(s);
                break;
            case 1:
                AddData(s);
                break;
            case 2:
                AddNumber(s);
                break;
            case 3:
                AddMessage(s, Pick());
                break;
            case 4:
                AddFlattened(s, Pick());
                break;
            case 5:
                Find(s);
                break;
            case 6:
                Info(s);
                break;
            case 7:
                FindMessage(s, Pick());
                break;
            case 8: {
                Arg name = Name(s);
                if (fFault == nullptr)
                    Same(s.real->RemoveName(name.real), s.model.Remove(name.model),
                         "RemoveName differs from the model");
                s.open.clear();
                break;
            }
            case 9:
                Same(s.real->MakeEmpty(), B_OK, "MakeEmpty fails");
                s.model.fields.clear();
                s.open.clear();
                break;
            case 10: {
                Slot &to = Pick();
                if (&to == &s) break;
                to.real.reset(new BMessage(*s.real));
                to.model = s.model;
                to.open.clear();  // a copy has no open item; s keeps its own
                break;
            }
            case 11: {
                Slot &to = Pick();  // may be s: assignment to itself
                *to.real = *s.real;
                to.model = s.model;
                if (&to != &s) to.open.clear();
                break;
            }
            case 12: {
                Slot &to = Pick();
                if (&to == &s) break;
                *to.real = std::move(*s.real);
                to.model = s.model;
                s.model = MessageModel();
                s.open.clear();
                to.open.clear();
                Expect(s.real->IsEmpty(), "a message moved from is not empty");
                s.real->what = 0;
                break;
            }
            case 13:
                UnflattenItem(s, Pick());
                break;
            case 14:
                AddMessageBody(s, Pick());
                break;
            case 15:
                Reserve(s);
                break;
            case 17:
                Begin(s);
                break;
            case 18:
                End(s);
                break;
            case 19:
                Cancel(s);
                break;
            case 20:
                AddStrings(s);
                break;
            default: {
                // A fresh message in the slot; the old one goes, with it the
                // last hold on bytes that others found in it may share.
                const uint32 what = fIn.Word();
                s.real.reset(new BMessage(what));
                s.model = MessageModel();
                s.model.what = what;
                s.open.clear();
                break;
            }
        }
    }

    ByteReader  fIn;
    Slot        fSlots[kSlots];
    // Points to a string literal, so it stays valid after the Run that set it is gone.
    const char *fFault = nullptr;
};

}  // namespace

// The Run is a temporary that dies with this statement, its messages included; only the pointer to
// the fault text, or null, outlives it.
const char *CheckMessageCalls(const uint8_t *data, size_t size) { return Run(data, size).Go(); }
