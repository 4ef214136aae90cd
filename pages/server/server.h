// The component server of the library OrvelWebSQL_ASP: one class factory
// per page component (multi-instance, apartment threading model), in the
// order of the component modules, over the type library's coclasses.
//
// Thread safety: created on first use (thread-safe), afterwards only its
// counts change.
#pragma once

#include "platform/com/server.h"

platform::com::ComServer& OrvelComServer();
