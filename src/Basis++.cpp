#include "Basis++.h"
