#include "core/master_account.h"

#include "core/errors.h"
#include "core/settings.h"
#include "platform/os/ini_file.h"

namespace {

constexpr std::string_view kSection = "MASTERACCOUNT";

std::string Trimmed(const std::optional<std::string>& raw) {
  if (!raw) return {};
  std::string_view s = *raw;
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::optional<TMasterAccount> ReadMasterAccount() {
  const std::string path = SettingsFilePath();
  const auto ini = platform::IniFile::Load(path);
  if (!ini) throw EFileError("Unable to read " + path);
  TMasterAccount account{Trimmed(ini->Read(kSection, "MASTERUSERID")), Trimmed(ini->Read(kSection, "MASTERCODE"))};
  // An empty user ID or code would make every login with that empty value
  // the master account; an incomplete setting therefore means no master.
  if (account.UserId.empty() || account.Code.empty()) return std::nullopt;
  return account;
}

bool IsMasterAccount(std::string_view userId, std::string_view code) {
  const auto master = ReadMasterAccount();
  return master && userId == master->UserId && code == master->Code;
}
