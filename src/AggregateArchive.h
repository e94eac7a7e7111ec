// SPDX-License-Identifier: MIT
// An aggregate's archive: the writer, with its room estimate, and the
// reader. The container and its walk are in Aggregate++.cpp; this is where
// the library meets the platform layer's message (AggregateArchive.cpp
// says which of its calls it uses). Internal, like Leaves.h.
#ifndef SKORREL_SRC_AGGREGATE_ARCHIVE_H
#define SKORREL_SRC_AGGREGATE_ARCHIVE_H

#include "Aggregate++.h"

namespace aggregatearchive {

// What aggregatef::Archive does: the room it will take reserved, then its
// entries written, stopping at the first that fails.
status_t write(const aggregatef &aggregate, BMessage *into);

// One more "Subelements" entry, the member's archive, as write adds it;
// into holds no part of it when it fails.
status_t addmember(primitivef *item, BMessage *into);

// What aggregatef's constructor from a message does: the archive's members
// rebuilt and appended to into.
void read(aggregatef &into, BMessage *archive, primitivef *(*fallback)(BMessage *));

}  // namespace aggregatearchive

#endif
