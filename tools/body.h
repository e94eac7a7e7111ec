// SPDX-License-Identifier: MIT
// Nested messages read where they lie: the flattened body of each, which
// FindData hands out for a message item and the message reader checked
// when it accepted the file, walked field by field (docs/message-format.md)
// instead of copied out of its parent with FindMessage at every level.
#ifndef SKORREL_TOOLS_BODY_H
#define SKORREL_TOOLS_BODY_H

#include <Message.h>
#include <MessageFormat.h>

#include <cstddef>
#include <vector>

// The bytes at p as the platform layer's loads take them.
inline const char *chars(const unsigned char *p) { return reinterpret_cast<const char *>(p); }

// One field of a flattened body, as docs/message-format.md lays it out.
struct bodyfield {
    type_code            type = 0;
    uint32               count = 0, itemsize = 0;
    const char          *name = nullptr;
    const unsigned char *items = nullptr;
};

// The fields of a body, in order, read with the platform layer's own reader
// of well-formed bodies.
class bodyfields {
  public:
    bodyfields(const unsigned char *body, size_t size)
        : body(body), reader(chars(body), static_cast<uint32>(size)) {
        uint32 depth = 0;
        if (!reader.Header(&what, &fields, &depth)) what = fields = 0;
    }
    bool next(bodyfield *f) {
        kit::BodyReader::FieldInfo info;
        if (done == fields || !reader.Field(&info)) return false;
        ++done;
        f->type = info.type;
        f->count = info.count;
        f->itemsize = info.itemSize;
        f->name = chars(body + info.nameOffset);
        f->items = body + info.itemsOffset;
        if (info.itemSize > 0) {
            reader.SkipFixed(info);
            return true;
        }
        uint32 offset = 0, size = 0;
        for (uint32 i = 0; i < info.count; ++i)
            if (!reader.Item(&offset, &size)) return false;
        return true;
    }

    uint32 what = 0, fields = 0;

  private:
    const unsigned char *body;
    kit::BodyReader      reader;
    uint32               done = 0;
};

// The items of a body's field in order: fixed-size ones side by side,
// others each after its size.
class bodyitems {
  public:
    explicit bodyitems(const bodyfield &f) : f(f), p(f.items) {}
    void next(const unsigned char **data, size_t *size) {
        *size = f.itemsize > 0 ? f.itemsize : kit::Load32(chars(p));
        if (f.itemsize == 0) p += kit::kSizePrefix;
        *data = p;
        p += *size;
    }

  private:
    const bodyfield     &f;
    const unsigned char *p;
};

// Calls visit(name, type, count, items) for the field, where
// items(i, &data, &size) gives the field's items in order, i from 0 up.
template <typename Visit>
void visitfield(const bodyfield &f, Visit visit) {
    bodyitems items(f);
    visit(f.name, f.type, f.count,
          [&](uint32, const unsigned char **data, size_t *n) { items.next(data, n); });
}

// Calls visit as visitfield does for each field of the body.
template <typename Visit>
void eachbodyfield(const unsigned char *body, size_t size, Visit visit) {
    bodyfields fields(body, size);
    bodyfield  f;
    while (fields.next(&f)) visitfield(f, visit);
}

// Calls visit as eachbodyfield does, for each field of a message.
template <typename Visit>
void eachmessagefield(const BMessage &m, Visit visit) {
    const int32 fields = m.CountNames(B_ANY_TYPE);
    // A nested message is copied out, one at a time: a message that keeps
    // its members short would keep each one FindData wrote out for as long
    // as it lives, the whole archive in its version-1 bytes.
    std::vector<unsigned char> copy(4096);
    for (int32 k = 0; k < fields; ++k) {
        const char *name = nullptr;
        type_code   type = 0;
        int32       count = 0;
        if (m.GetInfo(B_ANY_TYPE, k, &name, &type, &count) != B_OK) continue;
        visit(
            name, type, static_cast<uint32>(count),
            [&](uint32 i, const unsigned char **data, size_t *n) {
                const void *found = nullptr;
                int32       length = 0;
                const int32 index = static_cast<int32>(i);
                if (type != B_MESSAGE_TYPE) {
                    m.FindData(name, type, index, &found, &length);
                } else {
                    int32 room = static_cast<int32>(copy.size());
                    if (m.CopyData(name, type, index, copy.data(), room, &length) == B_BAD_VALUE &&
                        length > room) {
                        copy.resize(static_cast<size_t>(length));
                        m.CopyData(name, type, index, copy.data(), length, &length);
                    }
                    found = copy.data();
                }
                *data = static_cast<const unsigned char *>(found);
                *n = length > 0 ? static_cast<size_t>(length) : 0;
            });
    }
}

#endif
