#ifndef SKORREL_KIT_LIST_H
#define SKORREL_KIT_LIST_H

#include <SupportDefs.h>

#endif
