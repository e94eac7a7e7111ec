// SPDX-License-Identifier: MIT
#include "Compare.h"

#include <cstring>

namespace {

// Nested messages are extracted and handed back to CompareMessages, so the recursion goes as deep
// as the nesting. Any other type is compared as raw bytes, and a find that fails on either side is
// itself a fault.
const char *CompareItem(const BMessage &a, const BMessage &b, const char *name, type_code type,
                        int32 index) {
    if (type == B_MESSAGE_TYPE) {
        BMessage innerA, innerB;
        if (a.FindMessage(name, index, &innerA) != B_OK ||
            b.FindMessage(name, index, &innerB) != B_OK)
            return "a listed message item cannot be found";
        return CompareMessages(innerA, innerB);
    }
    const void *dataA = nullptr, *dataB = nullptr;
    int32       sizeA = -1, sizeB = -1;
    if (a.FindData(name, type, index, &dataA, &sizeA) != B_OK ||
        b.FindData(name, type, index, &dataB, &sizeB) != B_OK)
        return "a listed item cannot be found";
    if (sizeA != sizeB) return "an item has another size";
    // Equal sizes are settled above, so one length serves both. Empty items skip memcmp, whose
    // pointers must be valid even for length 0.
    if (sizeA > 0 && std::memcmp(dataA, dataB, sizeA) != 0) return "an item has other bytes";
    return nullptr;
}

const char *CompareField(const BMessage &a, const BMessage &b, int32 field) {
    const char *nameA = nullptr, *nameB = nullptr;
    type_code   typeA = 0, typeB = 0;
    int32       countA = -1, countB = -1;
    // Both messages are asked for the same position, so equal fields in another order count as a
    // difference.
    if (a.GetInfo(B_ANY_TYPE, field, &nameA, &typeA, &countA) != B_OK ||
        b.GetInfo(B_ANY_TYPE, field, &nameB, &typeB, &countB) != B_OK)
        return "a counted field cannot be listed";
    if (std::strcmp(nameA, nameB) != 0) return "a field has another name";
    if (typeA != typeB) return "a field has another type";
    if (countA != countB) return "a field has another number of items";
    // Two fields that agree on having no items still fail: a listed field must hold at least one.
    if (countA < 1) return "a field has no items";
    for (int32 item = 0; item < countA; ++item)
        if (const char *fault = CompareItem(a, b, nameA, typeA, item)) return fault;
    return nullptr;
}

}  // namespace

const char *CompareMessages(const BMessage &a, const BMessage &b) {
    if (a.what != b.what) return "the what codes differ";
    const int32 fields = a.CountNames(B_ANY_TYPE);
    if (fields != b.CountNames(B_ANY_TYPE)) return "the numbers of fields differ";
    // The counts are equal by now, so one number tests IsEmpty on both messages.
    if (a.IsEmpty() != (fields == 0) || b.IsEmpty() != (fields == 0))
        return "IsEmpty disagrees with the number of fields";
    for (int32 field = 0; field < fields; ++field)
        if (const char *fault = CompareField(a, b, field)) return fault;
    return nullptr;
}
