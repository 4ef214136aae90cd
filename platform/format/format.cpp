#include "platform/format/format.h"
