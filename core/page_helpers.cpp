#include "core/page_helpers.h"
