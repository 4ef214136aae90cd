#include "core/working_state.h"
