#include "core/accretion.h"
