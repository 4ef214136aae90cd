#include "core/period_payments.h"
