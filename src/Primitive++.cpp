#include "Primitive++.h"
