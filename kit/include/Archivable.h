#ifndef SKORREL_KIT_ARCHIVABLE_H
#define SKORREL_KIT_ARCHIVABLE_H

#include <SupportDefs.h>

#endif
