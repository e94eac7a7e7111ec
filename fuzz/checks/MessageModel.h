// SPDX-License-Identifier: MIT
// A plain model of a message, written from the byte format alone, to check
// the real one against: fields in creation order, each with its type, its
// fixed item size (0 for variable-size items) and its items' bytes. A nested
// message is held as the body bytes it flattens to, and read back from them.
#ifndef SKORREL_FUZZ_MESSAGE_MODEL_H
#define SKORREL_FUZZ_MESSAGE_MODEL_H

#include <SupportDefs.h>

#include <string>
#include <vector>

struct ModelField {
    std::string              name;
    type_code                type;
    uint32                   itemSize;
    std::vector<std::string> items;
};

struct MessageModel {
    uint32                  what = 0;
    std::vector<ModelField> fields;

    const ModelField *Field(const std::string &name) const;
    // The status the message's add gives, appending the item on B_OK.
    // checkItem: whether the item's bytes are checked against its type, as
    // AddData does; the typed adds build valid items.
    status_t Add(const std::string &name, type_code type, const std::string &item, bool fixed,
                 bool checkItem);
    // The same for an item open for writing in place, whose fields take
    // their items in one run: an add to a field other than the last one
    // gives B_BAD_VALUE.
    status_t AddInRun(const std::string &name, type_code type, const std::string &item, bool fixed,
                      bool checkItem);
    status_t Find(const std::string &name, type_code type, int32 index,
                  const std::string **item) const;
    status_t Remove(const std::string &name);
    status_t Info(type_code type, int32 index, const ModelField **field) const;
    int32    CountNames(type_code type) const;
    uint32   Depth() const;
    // The body (the flattened form without its header).
    std::string Body() const;
    std::string Flattened() const;
    // What Unflatten makes of bytes: B_OK and the message, or B_BAD_DATA.
    static status_t Unflatten(const std::string &bytes, MessageModel *out);
    // Reads a body this model wrote; false if it is not one.
    static bool FromBody(const std::string &body, MessageModel *out);
    // Whether body is a message body sound at that nesting level (2 for an
    // item of a message that is not nested itself), as an item's body is
    // read there.
    static bool NestedBody(const std::string &body, uint32 level);
};

#endif
