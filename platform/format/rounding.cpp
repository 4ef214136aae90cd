#include "platform/format/rounding.h"
