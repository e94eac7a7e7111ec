// SPDX-License-Identifier: MIT
// Items of the stored form written out as version 1 (StoredItems.h).
#include "StoredItems.h"

namespace kit {

void Expand(const StoredItem &item, char *out) {
    switch (item.form) {
        case StoredItem::kBody:
            std::memcpy(out, item.data, item.size);
            return;
        case StoredItem::kLeaf:
            leaflayouts::Expand(leaflayouts::At(item.layout), item.data, out);
            return;
        case StoredItem::kStored:
            ExpandBody(item.data, item.bytes, out);
            return;
    }
}

// Bytes that stay as they are (headers, names, items other than messages)
// are copied in the longest runs the body has them in.
void ExpandBody(const char *body, uint32 bytes, char *out) {
    BodyReader r(body, bytes);
    uint32     what, count, depth;
    if (!r.Header(&what, &count, &depth)) return;
    uint32 copyFrom = 0;
    auto   flush = [&](uint32 to) {
        std::memcpy(out, body + copyFrom, to - copyFrom);
        out += to - copyFrom;
    };
    for (uint32 i = 0; i < count; ++i) {
        BodyReader::FieldInfo f;
        if (!r.Field(&f)) return;
        if (f.itemSize > 0) {
            r.SkipFixed(f);
            continue;
        }
        for (uint32 k = 0; k < f.count; ++k) {
            if (f.type != B_MESSAGE_TYPE) {
                uint32 offset, n;
                if (!r.Item(&offset, &n)) return;
                continue;
            }
            StoredItem   item;
            const uint32 at = r.Position();
            if (!ReadStored(r, body, &item)) return;
            if (item.form == StoredItem::kBody && item.header == kSizePrefix) continue;
            flush(at);
            Store32(out, item.size);
            Expand(item, out + kSizePrefix);
            out += kSizePrefix + item.size;
            copyFrom = r.Position();
        }
    }
    flush(r.Position());
}

}  // namespace kit
