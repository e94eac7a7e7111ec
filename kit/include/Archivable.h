// SPDX-License-Identifier: MIT
// Base class of objects that can store themselves into a message and be
// rebuilt from one.
#ifndef SKORREL_KIT_ARCHIVABLE_H
#define SKORREL_KIT_ARCHIVABLE_H

#include "SupportDefs.h"

class BMessage;

class SKORREL_EXPORT BArchivable {
  public:
    BArchivable();
    // The archive is not read: derived classes read their own fields.
    BArchivable(BMessage *archive);
    virtual ~BArchivable();

    // The base part stores nothing: B_OK, or B_BAD_VALUE for a null into.
    virtual status_t Archive(BMessage *into, bool deep = true) const;
    // There is no generic instantiation: always null. Each derived class
    // declares its own static Instantiate of this shape.
    static BArchivable *Instantiate(BMessage *archive);

    // Extension hook without a defined operation yet: B_ERROR.
    virtual status_t Perform(uint32 d, void *arg);

  private:
    // Keep the virtual table's layout for later additions.
    virtual void _ReservedArchivable1();
    virtual void _ReservedArchivable2();
    virtual void _ReservedArchivable3();
};

#endif
