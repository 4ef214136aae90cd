#include "core/master_account.h"

#include "core/errors.h"
#include "core/settings.h"
#include "core/text_trim.h"
#include "platform/os/ini_file.h"

namespace {

constexpr std::string_view kSection = "MASTERACCOUNT";

std::string TrimmedSetting(const std::optional<std::string>& raw) { return raw ? Trimmed(*raw) : std::string(); }

}  // namespace

std::optional<TMasterAccount> ReadMasterAccount() {
  const std::string path = SettingsFilePath();
  const auto ini = platform::LoadIniFileCached(path);
  if (!ini) throw EFileError("Unable to read " + path);
  TMasterAccount account{TrimmedSetting(ini->Read(kSection, "MASTERUSERID")), TrimmedSetting(ini->Read(kSection, "MASTERCODE"))};
  // An empty user ID or code would make every login with that empty value
  // the master account; an incomplete setting therefore means no master.
  if (account.UserId.empty() || account.Code.empty()) return std::nullopt;
  return account;
}

bool IsMasterAccount(std::string_view userId, std::string_view code) {
  const auto master = ReadMasterAccount();
  return master && userId == master->UserId && code == master->Code;
}
