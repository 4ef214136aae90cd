#include "core/site_users.h"
