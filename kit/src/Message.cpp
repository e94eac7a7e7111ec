// Temporary: the interface links; the storage follows.
#include "Message.h"

#include <iostream>
#include <new>

BMessage::BMessage() : BMessage(0) {}
BMessage::BMessage(uint32 w)
    : what(w),
      fData(fInlineData),
      fFields(fInlineFields),
      fSlots(fInlineSlots),
      fHash(nullptr),
      fDataSize(0),
      fDataCapacity(kInlineData),
      fFieldCount(0),
      fFieldCapacity(kInlineFields),
      fSlotCount(0),
      fSlotCapacity(kInlineSlots),
      fHashMask(0),
      fBodySize(0),
      fWaste(0),
      fDepth(1) {}
BMessage::BMessage(const BMessage &other) : BMessage(other.what) {}
BMessage::BMessage(BMessage &&other) noexcept : BMessage(other.what) {}
BMessage &BMessage::operator=(const BMessage &other) {
    what = other.what;
    return *this;
}
BMessage &BMessage::operator=(BMessage &&other) noexcept {
    what = other.what;
    return *this;
}
BMessage::~BMessage() {}
void *BMessage::operator new(size_t size) { return ::operator new(size); }
void BMessage::operator delete(void *ptr, size_t) { ::operator delete(ptr); }
status_t       BMessage::AddString(const char *, const char *) { return B_ERROR; }
status_t       BMessage::AddString(const char *, const std::string &) { return B_ERROR; }
status_t       BMessage::AddBool(const char *, bool) { return B_ERROR; }
status_t       BMessage::AddInt8(const char *, int8) { return B_ERROR; }
status_t       BMessage::AddUInt8(const char *, uint8) { return B_ERROR; }
status_t       BMessage::AddInt16(const char *, int16) { return B_ERROR; }
status_t       BMessage::AddUInt16(const char *, uint16) { return B_ERROR; }
status_t       BMessage::AddInt32(const char *, int32) { return B_ERROR; }
status_t       BMessage::AddUInt32(const char *, uint32) { return B_ERROR; }
status_t       BMessage::AddInt64(const char *, int64) { return B_ERROR; }
status_t       BMessage::AddUInt64(const char *, uint64) { return B_ERROR; }
status_t       BMessage::AddFloat(const char *, float) { return B_ERROR; }
status_t       BMessage::AddDouble(const char *, double) { return B_ERROR; }
status_t       BMessage::AddData(const char *, type_code, const void *, int32, bool, int32) {
          return B_ERROR;
}
status_t BMessage::AddMessage(const char *, const BMessage *) { return B_ERROR; }
status_t BMessage::FindString(const char *, const char **) const { return B_ERROR; }
status_t BMessage::FindString(const char *, int32, const char **) const { return B_ERROR; }
status_t BMessage::FindString(const char *, std::string *) const { return B_ERROR; }
status_t BMessage::FindString(const char *, int32, std::string *) const { return B_ERROR; }
status_t BMessage::FindBool(const char *, bool *) const { return B_ERROR; }
status_t BMessage::FindBool(const char *, int32, bool *) const { return B_ERROR; }
status_t BMessage::FindInt8(const char *, int8 *) const { return B_ERROR; }
status_t BMessage::FindInt8(const char *, int32, int8 *) const { return B_ERROR; }
status_t BMessage::FindUInt8(const char *, uint8 *) const { return B_ERROR; }
status_t BMessage::FindUInt8(const char *, int32, uint8 *) const { return B_ERROR; }
status_t BMessage::FindInt16(const char *, int16 *) const { return B_ERROR; }
status_t BMessage::FindInt16(const char *, int32, int16 *) const { return B_ERROR; }
status_t BMessage::FindUInt16(const char *, uint16 *) const { return B_ERROR; }
status_t BMessage::FindUInt16(const char *, int32, uint16 *) const { return B_ERROR; }
status_t BMessage::FindInt32(const char *, int32 *) const { return B_ERROR; }
status_t BMessage::FindInt32(const char *, int32, int32 *) const { return B_ERROR; }
status_t BMessage::FindUInt32(const char *, uint32 *) const { return B_ERROR; }
status_t BMessage::FindUInt32(const char *, int32, uint32 *) const { return B_ERROR; }
status_t BMessage::FindInt64(const char *, int64 *) const { return B_ERROR; }
status_t BMessage::FindInt64(const char *, int32, int64 *) const { return B_ERROR; }
status_t BMessage::FindUInt64(const char *, uint64 *) const { return B_ERROR; }
status_t BMessage::FindUInt64(const char *, int32, uint64 *) const { return B_ERROR; }
status_t BMessage::FindFloat(const char *, float *) const { return B_ERROR; }
status_t BMessage::FindFloat(const char *, int32, float *) const { return B_ERROR; }
status_t BMessage::FindDouble(const char *, double *) const { return B_ERROR; }
status_t BMessage::FindDouble(const char *, int32, double *) const { return B_ERROR; }
status_t BMessage::FindData(const char *, type_code, const void **, int32 *) const {
    return B_ERROR;
}
status_t BMessage::FindData(const char *, type_code, int32, const void **, int32 *) const {
    return B_ERROR;
}
status_t BMessage::FindMessage(const char *, BMessage *) const { return B_ERROR; }
status_t BMessage::FindMessage(const char *, int32, BMessage *) const { return B_ERROR; }
status_t BMessage::GetInfo(const char *, type_code *, int32 *) const { return B_ERROR; }
status_t BMessage::GetInfo(type_code, int32, const char **, type_code *, int32 *) const {
    return B_ERROR;
}
int32    BMessage::CountNames(type_code) const { return 0; }
bool     BMessage::HasData(const char *, type_code, int32) const { return false; }
bool     BMessage::IsEmpty() const { return true; }
status_t BMessage::RemoveName(const char *) { return B_ERROR; }
status_t BMessage::MakeEmpty() { return B_OK; }
ssize_t  BMessage::FlattenedSize() const { return B_ERROR; }
status_t BMessage::Flatten(char *, ssize_t) const { return B_ERROR; }
status_t BMessage::Flatten(std::string *) const { return B_ERROR; }
status_t BMessage::Unflatten(const char *, ssize_t) { return B_ERROR; }
status_t BMessage::Unflatten(const std::string &) { return B_ERROR; }
void     BMessage::PrintToStream() const { PrintToStream(std::cout); }
void     BMessage::PrintToStream(std::ostream &) const {}
