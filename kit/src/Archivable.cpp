#include "Archivable.h"
