#include "Aggregate++.h"

#include <climits>
#include <cstring>

namespace {

const int32  kBlockSize = 20;
const uint32 kSubelementWhat = 0x4B516E5F;  // 'KQn_'

primitivef *member(void *item) { return static_cast<primitivef *>(item); }

// The block size is only a growth hint; saturating keeps a huge extra from
// overflowing the sum.
int32 blocksize(int32 count, int extra) {
    const long long sum = static_cast<long long>(count) + extra;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int32>(sum);
}

int32 membercount(BMessage *archive) {
    int32 count = 0;
    if (archive->FindInt32("Number", &count) != B_OK) return 0;
    return count < 0 ? 0 : count;
}

// The whole item is compared, its size included: "POINT\0X" is a string
// item whose text reads "POINT", but it is not that kind.
bool iskind(const void *kind, int32 size, const char *name) {
    const size_t length = std::strlen(name) + 1;
    return kind != nullptr && static_cast<size_t>(size) == length &&
           std::memcmp(kind, name, length) == 0;
}

// The kinds this library builds; null for any other "GType", or none.
primitivef *buildknown(BMessage *sub) {
    const void *kind = nullptr;
    int32       size = 0;
    if (sub->FindData("GType", B_STRING_TYPE, &kind, &size) != B_OK) return nullptr;
    if (iskind(kind, size, "POINT")) return pointf::Instantiate(sub);
    if (iskind(kind, size, "TRIANGLE")) return trianglef::Instantiate(sub);
    if (iskind(kind, size, "QUAD")) return quadf::Instantiate(sub);
    if (iskind(kind, size, "AGGREGATE")) return new aggregatef(sub, nullptr);
    return nullptr;
}

}  // namespace

aggregatef::aggregatef() : BList(kBlockSize) {}

aggregatef::aggregatef(aggregatef *source) : BList(source->CountItems()) { *this = *source; }

aggregatef::aggregatef(aggregatef *source, int extra)
    : BList(blocksize(source->CountItems(), extra)) {
    *this = *source;
}

aggregatef::aggregatef(BMessage *archive, primitivef *(*fallback)(BMessage *)) : BList(kBlockSize) {
    const int32 count = membercount(archive);
    BMessage    sub;
    for (int32 index = 0; index < count; ++index) {
        if (archive->FindMessage("Subelements", index, &sub) != B_OK) break;
        primitivef *built = buildknown(&sub);
        if (built == nullptr) {
            if (fallback == nullptr) break;
            built = fallback(&sub);
        }
        if (built != nullptr) AddItem(built);
    }
}

primitivef *aggregatef::Instantiate(BMessage *archive) { return new aggregatef(archive, nullptr); }

bool aggregatef::operator<<(primitivef *member) { return AddItem(member); }

aggregatef *aggregatef::operator+(aggregatef other) {
    aggregatef *sum = new aggregatef(this, other.CountItems());
    for (int32 index = 0; index < other.CountItems(); ++index) sum->AddItem(other.ItemAt(index));
    return sum;
}

status_t aggregatef::Archive(BMessage *into, bool deep) const {
    primitivef::Archive(into, deep);
    into->AddString("GType", "AGGREGATE");
    for (int32 index = 0; index < CountItems(); ++index) extractmessage(ItemAt(index), into);
    into->AddInt32("Number", CountItems());
    into->AddString("class", "aggregatef");
    return B_OK;
}

void aggregatef::transform(basisf frame) { DoForEach(transformobject, &frame); }

void aggregatef::translate(vectorf offset) { DoForEach(translateobject, &offset); }

void aggregatef::draw() { DoForEach(drawobject); }

bool drawobject(void *item) {
    member(item)->draw();
    return false;
}

// The member's parameter is the fresh copy, made straight from the pointer:
// the same six fields the pointer constructors copy, without a call and a
// second copy per member.
bool translateobject(void *item, void *vector) {
    member(item)->translate(*static_cast<const vectorf *>(vector));
    return false;
}

bool transformobject(void *item, void *basis) {
    member(item)->transform(*static_cast<const basisf *>(basis));
    return false;
}

bool extractmessage(void *item, void *archive) {
    BMessage sub(kSubelementWhat);
    member(item)->Archive(&sub, true);
    static_cast<BMessage *>(archive)->AddMessage("Subelements", &sub);
    return false;
}
