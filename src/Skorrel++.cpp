#include "Skorrel++.h"
