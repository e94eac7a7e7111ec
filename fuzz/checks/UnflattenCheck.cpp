// SPDX-License-Identifier: MIT
#include "AllocationMeter.h"
#include "Checks.h"
#include "Compare.h"

#include <Message.h>

#include <sstream>
#include <string>
#include <utility>

namespace {

const uint32 staleWhat = 0x5354414C;  // 'STAL'

const char *CheckRefused(const BMessage &message, status_t status) {
    if (status != B_BAD_DATA && status != B_NO_MEMORY)
        return "a refused input gave a status other than B_BAD_DATA or B_NO_MEMORY";
    if (!message.IsEmpty() || message.CountNames(B_ANY_TYPE) != 0)
        return "a refused input left fields in the message";
    if (message.what != staleWhat) return "a refused input changed the what code";
    return nullptr;
}

// The message reads back from its flattened bytes in either version.
const char *CheckVersion(const BMessage &first, uint32 version) {
    const ssize_t size = first.FlattenedSize(version);
    std::string   bytes;
    if (size <= 0 || first.Flatten(version, &bytes) != B_OK)
        return "an accepted input does not flatten again";
    if (ssize_t(bytes.size()) != size) return "FlattenedSize disagrees with Flatten";
    BMessage second;
    if (second.Unflatten(bytes) != B_OK) return "a flattened message is refused";
    std::string again;
    if (second.Flatten(version, &again) != B_OK || again != bytes)
        return "a message unflattened twice flattens to other bytes";
    return CompareMessages(first, second);
}

const char *CheckAccepted(const BMessage &first, const std::string &input) {
    // Version 1 says each message one way only: the input comes back. The
    // compact form may say it in more than one (an item written whole that
    // equals its sibling's), so its input need only read back alike.
    std::string plain;
    if (first.Flatten(1, &plain) != B_OK) return "an accepted input does not flatten again";
    if (input[4] == 1 && plain != input) return "an accepted input flattens to other bytes";
    if (const char *fault = CheckVersion(first, 1)) return fault;
    if (const char *fault = CheckVersion(first, 2)) return fault;
    if (first.FlattenedSize() != first.FlattenedSize(2))
        return "Flatten without a version is not version 2";

    BMessage copy(first);
    if (const char *fault = CompareMessages(copy, first)) return fault;
    const BMessage moved(std::move(copy));
    return CompareMessages(moved, first);
}

// A message flattened again after an edit must read back as the edited one.
const char *CheckFlattensAs(const BMessage &message) {
    std::string bytes;
    BMessage    back;
    if (message.Flatten(&bytes) != B_OK || back.Unflatten(bytes) != B_OK)
        return "an edited message does not flatten and unflatten";
    return CompareMessages(back, message);
}

// What callers do next with a message they received: print it, nest it in
// another and take it out again, remove a field.
const char *CheckUses(const BMessage &first) {
    std::ostringstream printed;
    first.PrintToStream(printed);

    BMessage outer(0x4F555452);  // 'OUTR'
    if (outer.AddMessage("inner", &first) == B_OK) {
        BMessage back;
        if (outer.FindMessage("inner", &back) != B_OK) return "a nested message cannot be found";
        if (const char *fault = CompareMessages(back, first)) return fault;
        // Finding a message into the very message that holds it.
        if (outer.FindMessage("inner", &outer) != B_OK)
            return "a nested message cannot be found into its holder";
        if (const char *fault = CompareMessages(outer, first)) return fault;
    }

    const int32 fields = first.CountNames(B_ANY_TYPE);
    const char *name = nullptr;
    if (fields == 0 || first.GetInfo(B_ANY_TYPE, 0, &name, nullptr) != B_OK) return nullptr;
    const std::string removed(name);
    BMessage          edited(first);
    if (edited.RemoveName(removed.c_str()) != B_OK) return "a listed field cannot be removed";
    if (edited.CountNames(B_ANY_TYPE) != fields - 1 || edited.HasData(removed.c_str(), B_ANY_TYPE))
        return "a removed field is still there";
    return CheckFlattensAs(edited);
}

// The form of Unflatten that reports the fault reads the bytes alike, and
// places the fault at a byte of the input, inside its body and field.
const char *CheckFault(const std::string &input, status_t status) {
    BMessage              message(staleWhat);
    BMessage::FormatFault f;
    if (message.Unflatten(input.data(), ssize_t(input.size()), &f) != status)
        return "Unflatten with a fault report gives another status";
    if ((status == B_BAD_DATA) != (f.rule != 0))
        return "a fault report names a rule exactly when the input is malformed";
    if (f.rule == 0) return nullptr;
    // A compact input's faults of rules 4 to 23 lie in the version-1 form
    // it expands to, at most kCompactExpansion times its size.
    const bool   expanded = input.size() > 4 && input[4] == 2 && f.rule >= 4 && f.rule <= 23;
    const size_t limit = expanded ? kCompactExpansion * input.size() + kCompactSlack : input.size();
    if (f.rule > 28 || f.offset < 0 || size_t(f.offset) > limit)
        return "a fault report names an unknown rule or a byte outside the input";
    if ((f.rule <= 3) != (f.body < 0) || f.body > f.offset || f.field > f.offset)
        return "a fault report places the fault outside its body or field";
    return nullptr;
}

}  // namespace

const char *CheckUnflatten(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    BMessage          first(staleWhat);
    first.AddInt32("stale", 1);

    AllocationMeter meter;
    meter.Start();
    const status_t status = first.Unflatten(input.data(), ssize_t(input.size()));
    const size_t   peak = meter.Stop();

    const bool compact = size >= 8 && data[4] == 2;
    if (peak > (compact ? kCompactHeapPerByte * size + kCompactHeapSlack
                        : kUnflattenHeapPerByte * size + kUnflattenHeapSlack))
        return "unflattening cost more heap than the bound allows";
    if (const char *fault = CheckFault(input, status)) return fault;
    if (status != B_OK) return CheckRefused(first, status);
    if (const char *fault = CheckAccepted(first, input)) return fault;
    return CheckUses(first);
}
