#include "core/bond_loader.h"
