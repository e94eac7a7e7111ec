// SPDX-License-Identifier: MIT
#include "Archivable.h"

// Gives archivable objects stateless defaults that touch no message, leaving storing and
// rebuilding to derived classes.
BArchivable::BArchivable() {}

BArchivable::BArchivable(BMessage *) {}

BArchivable::~BArchivable() {}

// Tests into only for null, so success doesn't mean anything was written.
status_t BArchivable::Archive(BMessage *into, bool) const { return into ? B_OK : B_BAD_VALUE; }

BArchivable *BArchivable::Instantiate(BMessage *) { return nullptr; }

status_t BArchivable::Perform(uint32, void *) { return B_ERROR; }

// The virtual table refers to these empty bodies, so linking needs them.
void BArchivable::_ReservedArchivable1() {}

void BArchivable::_ReservedArchivable2() {}

void BArchivable::_ReservedArchivable3() {}
