#include "core/settings.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/dates.h"
#include "core/errors.h"
#include "core/fixed_text.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/text_trim.h"
#include "platform/os/environment.h"
#include "platform/os/ini_file.h"
#include "platform/os/error_lines.h"

namespace {

constexpr const char* kHomeVariable = "ORVELWEB_HOME";
constexpr const char* kFileName = "/Tavrin.ini";
constexpr const char* kSaleSection = "INTERNETADDONOPS";

// An unset or empty home is refused rather than read as the root of the
// file system: LASTTRANDATE would otherwise be written to "/Tavrin.ini",
// outside any data folder.
std::string HomeFolder() {
  const std::optional<std::string> home = platform::GetEnv(kHomeVariable);
  if (!home.has_value() || home->empty()) {
    throw EFileError(std::string(kHomeVariable) +
                     " is not set; it must name the data folder that holds Tavrin.ini");
  }
  return *home;
}

// Parsed once and read again only when the file changes on disk.
std::shared_ptr<const platform::IniFile> LoadSettings(const std::string& path) {
  std::shared_ptr<const platform::IniFile> file = platform::LoadIniFileCached(path);
  if (file == nullptr) throw EFileError("Unable to read " + path);
  return file;
}

std::string ValueOrEmpty(const platform::IniFile& file, std::string_view section, std::string_view key) {
  return file.Read(section, key).value_or(std::string());
}

// A whole number with an optional sign, within [lo, hi].
int64_t ToWholeNumber(const std::string& text, const char* key, const std::string& path, int64_t lo, int64_t hi) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  const auto [end, ec] = std::from_chars(first, last, v);
  // One optional sign only: "+-5" and "++5" are refused like any other text.
  if (s.empty() || s.front() == '+' || ec != std::errc() || end != last || v < lo || v > hi) {
    throw EConvertError("'" + text + "' is not a valid integer value for " + key + " in " + path +
                        " (expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                        ")");
  }
  return v;
}

// The LASTTRANDATE stamp is bookkeeping: a folder that cannot be written
// (read-only, disk full) must not fail the pages that read the
// organisation name. A failure is reported on stderr once a day per
// process, and the write is tried again at most once a minute (each try
// takes the settings file's write lock), or at once when the day changes.
// A file that may be being written is not a failure: the write waits a
// moment and is tried again by a later page.
// The settings path is part of the record: another file is another matter.
class StampFailureLog {
 public:
  // Whether a write of the stamp of `dayKey` to `path` is to be tried now.
  bool AttemptDue(int32_t dayKey, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (deferredPath_ == path && now < deferredUntil_) return false;
    return failedDay_ != dayKey || failedPath_ != path || now >= retryAt_;
  }

  // Notes that `path` may be in the middle of a write: no page of this
  // process tries the stamp for a moment.
  void Deferred(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    deferredPath_ = path;
    deferredUntil_ = std::chrono::steady_clock::now() + kDeferFor;
  }

  // Notes a failed write of the stamp of `dayKey` to `path`; reports it
  // (with `why` when given) unless it was reported for that day and file
  // already.
  void Failed(int32_t dayKey, const std::string& path, const char* why = nullptr) {
    bool report = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      report = failedDay_ != dayKey || failedPath_ != path;
      failedDay_ = dayKey;
      failedPath_ = path;
      retryAt_ = std::chrono::steady_clock::now() + kRetryAfter;
    }
    if (!report) return;
    const std::string line = "OrvelWebSQL_ASP: Unable to write to " + path + (why ? std::string(" (") + why + ")" : "") +
                             ": LASTTRANDATE " + std::to_string(dayKey) +
                             " not recorded; pages are served (reported once a day)\n";
    platform::WriteErrorLine(line);
  }

 private:
  static constexpr std::chrono::seconds kRetryAfter{60};
  static constexpr std::chrono::milliseconds kDeferFor{250};
  std::mutex mutex_;
  int32_t failedDay_ = 0;
  std::string failedPath_;
  std::chrono::steady_clock::time_point retryAt_{};
  std::string deferredPath_;
  std::chrono::steady_clock::time_point deferredUntil_{};
};

StampFailureLog& StampFailures() {
  // Never destroyed: pages on other threads may stamp while the process
  // exits.
  static StampFailureLog* log = new StampFailureLog();
  return *log;
}

// Whether the folder that holds `path` is there (a folder, or a link to one).
bool FolderOfPathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(path).parent_path(), ec);
}

bool IsSaleState(const std::string& status) {
  return status == BondSalePreSale || status == BondSaleActive || status == BondSaleClosed;
}

}  // namespace

std::string SettingsFilePath() { return HomeFolder() + kFileName; }

void ReadUserIniAndToday(std::string& UserName, std::string& UserId) {
  const std::string path = SettingsFilePath();
  const std::shared_ptr<const platform::IniFile> snapshot = LoadSettings(path);
  const platform::IniFile& file = *snapshot;

  UserName = ValueOrEmpty(file, "USERNAME", "USERNAME");
  if (UserName.empty()) UserName = "OhNo! " + path;
  UserId = ValueOrEmpty(file, "USERID", "USERID");
  if (UserId.empty()) UserId = "UhOh! " + path;

  int32_t hour = 0, minute = 0;
  GetToday(Today, hour, minute);
  TodayKey = DateRecToKey(Today);

  // Rewritten only when the stamp changes (once a day): every rewrite
  // replaces the file, which every process's readers then read again.
  const std::string stamp = std::to_string(TodayKey);
  if (file.Read("LASTTRANDATE", "LASTTRANDATE") == stamp) return;
  if (!StampFailures().AttemptDue(TodayKey, path)) return;
  switch (platform::WriteIniValueChecked(path, "LASTTRANDATE", "LASTTRANDATE", stamp)) {
    case platform::IniWrite::kWritten:
    case platform::IniWrite::kAlreadySet:
      return;
    case platform::IniWrite::kUnsettled:
      // The operator may be writing the file: a later page stamps it.
      StampFailures().Deferred(path);
      return;
    case platform::IniWrite::kEmpty:
      StampFailures().Failed(TodayKey, path, "the file is empty");
      return;
    case platform::IniWrite::kFailed:
      break;
  }
  // No data folder at all is a site without its settings, not a stamp that
  // could not be kept: the page fails.
  if (!FolderOfPathExists(path)) throw EFileError("Unable to write to " + path);
  StampFailures().Failed(TodayKey, path);
}

int32_t ReadFirstMonthInFY(int32_t& Month) {
  const std::string path = SettingsFilePath();
  const std::shared_ptr<const platform::IniFile> snapshot = LoadSettings(path);
  const platform::IniFile& file = *snapshot;
  const std::string value = Trimmed(file.Read("FIRSTMOINFY", "FIRSTMOINFY").value_or("1"));
  Month = static_cast<int32_t>(ToWholeNumber(value, "FIRSTMOINFY", path, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max()));
  return Month;
}

std::string ReadCustomVersion(std::string& Value, std::size_t MaxChars) {
  const std::string path = SettingsFilePath();
  const std::shared_ptr<const platform::IniFile> snapshot = LoadSettings(path);
  const platform::IniFile& file = *snapshot;
  Value = CutText(Trimmed(ValueOrEmpty(file, "CUSTOMVSN", "CUSTOMVSN")), MaxChars);
  return Value;
}

bool IsSecureMode(const std::string& customVsn) { return customVsn == "ZQV"; }

void ReadBondSaleSettings(std::string& Status, std::string& OpenLook, std::size_t MaxStatusChars,
                          std::size_t MaxOpenLookChars) {
  Status.clear();
  OpenLook.clear();
  const std::string path = SettingsFilePath();
  const std::shared_ptr<const platform::IniFile> snapshot = LoadSettings(path);
  const platform::IniFile& file = *snapshot;

  std::string status = Trimmed(ValueOrEmpty(file, kSaleSection, "BONDSALESTATUS"));
  if (status.empty()) status = "No Status! " + path;
  Status = CutText(status, MaxStatusChars);

  std::string open_look = Trimmed(ValueOrEmpty(file, kSaleSection, "OPENLOOK"));
  if (open_look.empty()) open_look = "No OpenLook! " + path;
  OpenLook = CutText(open_look, MaxOpenLookChars);

  if (IsSaleState(Status)) {
    // The dated year is converted first, so a bad year leaves the key as it was.
    const std::string year = Trimmed(ValueOrEmpty(file, kSaleSection, "BONDSALEDATEDYR"));
    const auto dated_yr = static_cast<int16_t>(ToWholeNumber(year, "BONDSALEDATEDYR", path,
                                                             std::numeric_limits<int16_t>::min(),
                                                             std::numeric_limits<int16_t>::max()));
    IssueHdr.AIssuerCd = Trimmed(ValueOrEmpty(file, kSaleSection, "BONDSALEISSUER"));
    IssueHdr.SDatedYr = dated_yr;
    IssueHdr.ABondId = Trimmed(ValueOrEmpty(file, kSaleSection, "BONDSALESUFFIX"));
  } else {
    IssueHdr.AIssuerCd = "";
    IssueHdr.ABondId = "";
    IssueHdr.SDatedYr = static_cast<int16_t>(CurrentToday().Year);
  }
}

double ReadReportRunMaxAgeHours() {
  constexpr double kDefaultHours = 24.0;
  const std::string path = SettingsFilePath();
  const std::shared_ptr<const platform::IniFile> file = platform::LoadIniFileCached(path);
  if (file == nullptr) return kDefaultHours;
  const std::string text = Trimmed(ValueOrEmpty(*file, "REPORTRUNS", "MAXAGEHOURS"));
  double hours = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hours);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(hours > 0.0) || hours > 1e6) {
    return kDefaultHours;
  }
  return hours;
}
