#ifndef SKORREL_KIT_MESSAGE_H
#define SKORREL_KIT_MESSAGE_H

#include <SupportDefs.h>

#endif
