// The settings file Tavrin.ini in the data folder named by ORVELWEB_HOME,
// and its four readers (module DllGlbl).
//
// The file is parsed once and read again only when it changes on disk
// (platform::LoadIniFileCached), so an edit takes effect with the first call
// after the file has been left alone for platform::kIniQuietPeriod. A read
// that may be partial (the operator rewriting the file in place) is never
// used: the readers go on with the last whole read meanwhile, so Secure Mode,
// the sale settings and the master account do not drop for a request. A
// missing file or a missing key gives that key's default; a file that exists but cannot be read raises EFileError
// (it is never taken for a file without keys, so Secure Mode cannot drop
// because the file was unreadable).
//
// Sections and keys (each of the first five is a key in a section of the
// same name; the sale settings are keys of INTERNETADDONOPS):
//   USERNAME, USERID   organisation name and user id, given back untrimmed
//   LASTTRANDATE       holds today's YYYYMMDD after ReadUserIniAndToday
//   FIRSTMOINFY        first month of the fiscal year (missing: 1)
//   CUSTOMVSN          "ZQV" switches Secure Mode on
//   BONDSALESTATUS, OPENLOOK, BONDSALEISSUER, BONDSALEDATEDYR, BONDSALESUFFIX
//   [REPORTRUNS] MAXAGEHOURS  how long a report run's lines are kept
// A trimmed value loses leading and trailing blanks and control characters
// before it is used or tested for emptiness.
//
// Thread safety: any thread may call the readers. The writers (the
// LASTTRANDATE rewrite here, the login secret of core/login_token.h) replace
// the file atomically and keep every other line, so concurrent readers
// always see every other key; the record
// of a failed rewrite is process-wide and guarded by a mutex of its own. Today and
// TodayKey (core/records.h) are thread_local and set for the calling
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The maximum length that the pages pass for the texts read below.
inline constexpr std::size_t kSettingsTextMax = 255;

// ORVELWEB_HOME + "/Tavrin.ini", built anew on every call. Throws EFileError
// when ORVELWEB_HOME is not set or empty (the settings are never looked for
// at the root of the file system).
std::string SettingsFilePath();

// Gives USERNAME as the organisation name and USERID, each exactly as the
// file holds it; an empty or missing value gives "OhNo! " (name) or
// "UhOh! " (id) followed by the settings path. Sets Today from the clock
// and TodayKey from Today, then writes TodayKey (eight digits) to
// LASTTRANDATE unless it holds exactly that already (the file is rewritten
// once a day, not on every call).
//
// The stamp is bookkeeping: when the file cannot be rewritten (a read-only
// data folder, a full disk, an empty file) the call still succeeds, and the
// failure "Unable to write to <path>" is reported on stderr at most once a
// day per process; after a failure the write is tried again at most once a
// minute, or at once when the day changes. The file is never replaced from a
// read that may be partial (see platform::WriteIniValueChecked): while it
// may be in the middle of an operator's write (changed less than
// platform::kIniQuietPeriod ago, or changing while it is read) the stamp is
// left for a later call, a moment later, without a report; an empty file is
// never written. Only when the data folder itself is not
// there (no settings at all) throws EFileError "Unable to write to <path>"
// (UserName and UserId are then already set).
void ReadUserIniAndToday(std::string& UserName, std::string& UserId);

// Gives the trimmed FIRSTMOINFY as a number, 1 when the key is missing;
// no range check. Throws EConvertError when the value is blank or not a
// whole number in the 32-bit range. Returns Month as well.
int32_t ReadFirstMonthInFY(int32_t& Month);

// Gives the trimmed CUSTOMVSN cut to MaxChars characters ("" when missing).
// Returns Value as well.
std::string ReadCustomVersion(std::string& Value, std::size_t MaxChars = kSettingsTextMax);

// True when the (already trimmed) CUSTOMVSN value puts the site in Secure
// Mode: it equals "ZQV" exactly, letter case counting.
bool IsSecureMode(const std::string& customVsn);

// Gives the trimmed BONDSALESTATUS and OPENLOOK, each cut to its maximum;
// an empty or missing value gives "No Status! " or "No OpenLook! "
// followed by the settings path (cut the same way). When Status is exactly
// "PRE-SALE", "ACTIVE" or "CLOSED", the BondKey at the head of IssueHdr is
// set from BONDSALEISSUER (cut to 16), BONDSALEDATEDYR and BONDSALESUFFIX
// (cut to 8), all trimmed; otherwise AIssuerCd and ABondId are emptied and
// SDatedYr becomes the year of today. Nothing else of IssueHdr is touched.
// Throws EConvertError, before IssueHdr is touched, when in a sale state
// BONDSALEDATEDYR is blank, missing or not a whole number in -32768..32767.
void ReadBondSaleSettings(std::string& Status, std::string& OpenLook, std::size_t MaxStatusChars = kSettingsTextMax,
                          std::size_t MaxOpenLookChars = kSettingsTextMax);

// The age in hours after which a report run is deleted (by the start of a
// later run): the trimmed MAXAGEHOURS of section REPORTRUNS, a decimal
// number greater than 0 (0.5 is half an hour). Missing, blank, not a
// number, or not greater than 0: 24.
double ReadReportRunMaxAgeHours();
