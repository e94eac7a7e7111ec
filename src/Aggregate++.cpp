#include "Aggregate++.h"
