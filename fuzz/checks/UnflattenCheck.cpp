#include "AllocationMeter.h"
#include "Checks.h"
#include "Compare.h"

#include <Message.h>

#include <string>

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

const char *CheckAccepted(const BMessage &first, const std::string &input) {
    const ssize_t size = first.FlattenedSize();
    std::string   bytes;
    if (size <= 0 || first.Flatten(&bytes) != B_OK)
        return "an accepted input does not flatten again";
    if (ssize_t(bytes.size()) != size) return "FlattenedSize disagrees with Flatten";
    if (bytes != input) return "an accepted input flattens to other bytes";

    BMessage second;
    if (second.Unflatten(bytes) != B_OK) return "a flattened message is refused";
    std::string again;
    if (second.Flatten(&again) != B_OK || again != bytes)
        return "a message unflattened twice flattens to other bytes";
    if (const char *fault = CompareMessages(first, second)) return fault;

    const BMessage copy(first);
    return CompareMessages(copy, first);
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

    if (peak > kUnflattenHeapPerByte * size + kUnflattenHeapSlack)
        return "unflattening cost more heap than the bound allows";
    if (status != B_OK) return CheckRefused(first, status);
    return CheckAccepted(first, input);
}
