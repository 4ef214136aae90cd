#include "core/debt_service.h"
