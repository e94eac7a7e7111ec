// SPDX-License-Identifier: MIT
// Nested messages read where they lie: the flattened body of each, which
// FindData hands out for a message item and the message reader checked
// when it accepted the file, walked field by field (docs/message-format.md)
// instead of copied out of its parent with FindMessage at every level.
#ifndef SKORREL_TOOLS_BODY_H
#define SKORREL_TOOLS_BODY_H

#include <Message.h>

#include <cstddef>

// The little-endian number of size bytes at p.
inline uint64 littleendian(const unsigned char *p, size_t size) {
    uint64 value = 0;
    for (size_t i = size; i-- > 0;) value = value << 8 | p[i];
    return value;
}
inline uint32 littleendian32(const unsigned char *p) {
    return static_cast<uint32>(littleendian(p, 4));
}

// One field of a flattened body, as docs/message-format.md lays it out.
struct bodyfield {
    type_code            type = 0;
    uint32               count = 0, itemsize = 0;
    const char          *name = nullptr;
    const unsigned char *items = nullptr;
};

// The fields of a body, in order.
class bodyfields {
  public:
    bodyfields(const unsigned char *body, size_t size)
        : what(littleendian32(body)),
          fields(littleendian32(body + 4)),
          p(body + 10),
          end(body + size) {}
    bool next(bodyfield *f) {
        if (done == fields || p + 14 > end) return false;
        ++done;
        f->type = littleendian32(p);
        f->count = littleendian32(p + 4);
        f->itemsize = littleendian32(p + 8);
        f->name = reinterpret_cast<const char *>(p + 14);
        f->items = p + 14 + littleendian(p + 12, 2);
        p = f->items;
        if (f->itemsize > 0) {
            p += static_cast<size_t>(f->count) * f->itemsize;
        } else {
            for (uint32 i = 0; i < f->count; ++i) p += 4 + littleendian32(p);
        }
        return true;
    }

    const uint32 what, fields;

  private:
    const unsigned char *p, *end;
    uint32               done = 0;
};

// The items of a body's field in order: fixed-size ones side by side,
// others each after its size.
class bodyitems {
  public:
    explicit bodyitems(const bodyfield &f) : f(f), p(f.items) {}
    void next(const unsigned char **data, size_t *size) {
        *size = f.itemsize > 0 ? f.itemsize : littleendian32(p);
        if (f.itemsize == 0) p += 4;
        *data = p;
        p += *size;
    }

  private:
    const bodyfield     &f;
    const unsigned char *p;
};

// Calls visit(name, type, count, items) for each field of the body, where
// items(i, &data, &size) gives the field's items in order, i from 0 up.
template <typename Visit>
void eachbodyfield(const unsigned char *body, size_t size, Visit visit) {
    bodyfields fields(body, size);
    bodyfield  f;
    while (fields.next(&f)) {
        bodyitems items(f);
        visit(f.name, f.type, f.count,
              [&](uint32, const unsigned char **data, size_t *n) { items.next(data, n); });
    }
}

// Calls visit as eachbodyfield does, for each field of a message.
template <typename Visit>
void eachmessagefield(const BMessage &m, Visit visit) {
    const int32 fields = m.CountNames(B_ANY_TYPE);
    for (int32 k = 0; k < fields; ++k) {
        const char *name = nullptr;
        type_code   type = 0;
        int32       count = 0;
        if (m.GetInfo(B_ANY_TYPE, k, &name, &type, &count) != B_OK) continue;
        visit(name, type, static_cast<uint32>(count),
              [&](uint32 i, const unsigned char **data, size_t *n) {
                  const void *found = nullptr;
                  int32       length = 0;
                  m.FindData(name, type, static_cast<int32>(i), &found, &length);
                  *data = static_cast<const unsigned char *>(found);
                  *n = length > 0 ? static_cast<size_t>(length) : 0;
              });
    }
}

#endif
