// The master account of Secure Mode: one login that sees the bonds of every
// issuer on the bond list and is served every issue on the issue pages.
//
// Its user ID and code are two settings of the installation, keys
// MASTERUSERID and MASTERCODE of section MASTERACCOUNT in the settings file
// (core/settings.h), each trimmed. The system has no built-in master
// account: when either value is missing or empty, there is none and no login
// is the master account. The login check (CheckUserLogin) applies to the
// master account like to any other login; this file only says whether a
// login names it.
//
// Thread safety: the settings file is read anew on every call; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct TMasterAccount {
  std::string UserId;
  std::string Code;
};

// The master account's user ID and code; nullopt when the installation has
// none (either setting missing or empty after trimming, or no settings
// file). Throws EFileError when the settings file exists but cannot be read.
std::optional<TMasterAccount> ReadMasterAccount();

// True when `userId` and `code` equal the master account's user ID and code
// exactly, letter case counting; false when there is no master account.
bool IsMasterAccount(std::string_view userId, std::string_view code);
