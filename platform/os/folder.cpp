#include "platform/os/folder.h"
