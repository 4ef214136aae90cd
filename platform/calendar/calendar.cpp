#include "platform/calendar/calendar.h"
