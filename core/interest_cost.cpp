#include "core/interest_cost.h"
