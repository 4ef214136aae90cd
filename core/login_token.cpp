#include "core/login_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "core/settings.h"
#include "core/text_trim.h"
#include "platform/os/clock.h"
#include "platform/os/error_lines.h"
#include "platform/os/ini_file.h"

namespace {

constexpr std::string_view kSecretSection = kLoginSecretSection;
constexpr std::string_view kSecretKey = kLoginSecretKey;
constexpr std::size_t kMacBytes = 32;
constexpr std::size_t kSecretBytes = 32;


int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each value is preceded by its length so that ("ab", "c") and ("a", "bc")
// sign differently; the tag keeps these MACs apart from any other use of
// the secret.
std::string SignedText(std::string_view email, std::string_view issuerCd, int64_t expires) {
  std::string text = "OrvelLogin1\n";
  text += std::to_string(email.size());
  text += ':';
  text += email;
  text += '\n';
  text += std::to_string(issuerCd.size());
  text += ':';
  text += issuerCd;
  text += '\n';
  text += std::to_string(expires);
  return text;
}

std::array<unsigned char, kMacBytes> Mac(std::string_view secret, std::string_view text) {
  std::array<unsigned char, kMacBytes> out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data(), &len) == nullptr ||
      len != kMacBytes) {
    throw ECalcError("HMAC-SHA256 of the login token failed");
  }
  return out;
}

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::optional<std::string> UsableSecret(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view s = TrimView(*raw);
  if (s.size() < kMinLoginSecretChars) return std::nullopt;
  return std::string(s);
}

std::mutex& SecretCreationMutex() {
  static std::mutex m;
  return m;
}

// The secret last read from a settings file that looked whole, by path. An
// operator who rewrites the file in place (truncates it, then writes it)
// lets a page read it without its secret, or with the secret line cut
// short; for as long as the file may be in the middle of such a write, the
// pages go on with this one, so no login is refused or signed under a
// secret the file will not hold.
class KnownSecret {
 public:
  // The secret the pages are to use, given what the file now shows.
  std::optional<std::string> Pass(const std::string& path, std::optional<std::string> shown) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (shown && path == path_ && *shown == secret_) return shown;
      // No secret shown and none known for this file: what the file shows is
      // given whether or not it looks whole, so it is not looked at (a page
      // of a site without a secret would stat it on every request).
      if (!shown && path != path_) return shown;
    }
    const bool settled = platform::IniFileSettled(path);
    std::lock_guard<std::mutex> lock(mutex_);
    if (settled) {
      if (shown) {
        path_ = path;
        secret_ = *shown;
      } else if (path == path_) {
        path_.clear();
        secret_.clear();
      }
      return shown;
    }
    if (path == path_ && !secret_.empty()) return secret_;
    return shown;
  }

  // Notes the secret just stored in the file at `path`.
  void Stored(const std::string& path, const std::string& secret) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    secret_ = secret;
  }

 private:
  std::mutex mutex_;
  std::string path_;
  std::string secret_;
};

KnownSecret& Known() {
  static auto* known = new KnownSecret();
  return *known;
}

// A settings file that holds no secret and takes none is said on stderr
// once: every login meets it until the operator acts, and the log must not
// fill with it. Said again for another file or another reason, or once a
// secret was found or stored since (the fault came back).
class UnavailableLog {
 public:
  void Failed(const std::string& path, const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (path == path_ && why == why_) return;
      path_ = path;
      why_ = why;
      said_ = true;
    }
    platform::WriteErrorLine("OrvelWebSQL_ASP: Unable to write to " + path + ": " + why +
                             "; it holds no login secret ([LOGINTOKEN] SECRET), so the logins (TicBids2.asp, "
                             "BondList.asp) are refused until it holds one (reported once)\n");
  }
  void Cleared() {
    if (!said_.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    path_.clear();
    why_.clear();
    said_ = false;
  }

 private:
  std::mutex mutex_;
  std::string path_;
  std::string why_;
  std::atomic<bool> said_{false};
};

UnavailableLog& Unavailable() {
  static auto* log = new UnavailableLog();
  return *log;
}

// Why a write of the settings file failed, as the operator reads it.
std::string WriteFailure(int error_number) {
  if (error_number == ENOSPC || error_number == EDQUOT) {
    return std::string("its disk is full (") + std::strerror(error_number) + ")";
  }
  if (error_number == EACCES || error_number == EPERM || error_number == EROFS) {
    return std::string("its folder cannot be written (") + std::strerror(error_number) + ")";
  }
  if (error_number != 0) return std::strerror(error_number);
  return "the file cannot be replaced";
}

[[noreturn]] void ThrowUnavailable(const std::string& path, const std::string& why) {
  Unavailable().Failed(path, why);
  throw ELoginSecretUnavailable("Unable to write to " + path + ": " + why);
}

// How long the drawing of a secret waits for a settings file that may be in
// the middle of a write to settle.
constexpr std::chrono::milliseconds kSettleWait = platform::kIniQuietPeriod + std::chrono::milliseconds(1000);

}  // namespace

std::string ToHex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string DrawLoginSecret() {
  std::array<unsigned char, kSecretBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw ECalcError("the random generator could not draw a login secret");
  }
  std::string secret = ToHex(bytes.data(), bytes.size());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return secret;
}

std::string MakeLoginToken(std::string_view secret, std::string_view email, std::string_view issuerCd,
                           std::chrono::system_clock::time_point expires) {
  const int64_t at = UnixSeconds(expires);
  const auto mac = Mac(secret, SignedText(email, issuerCd, at));
  return std::to_string(at) + "." + ToHex(mac.data(), mac.size());
}

LoginTokenCheck CheckLoginToken(std::string_view secret, std::string_view token, std::string_view email,
                                std::string_view issuerCd, std::chrono::system_clock::time_point now) {
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos || dot == 0 || token.size() - dot - 1 != kMacBytes * 2) {
    return LoginTokenCheck::kMalformed;
  }
  const std::string_view digits = token.substr(0, dot);
  int64_t expires = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expires);
  if (ec != std::errc() || end != digits.data() + digits.size() || expires < 0) {
    return LoginTokenCheck::kMalformed;
  }
  std::array<unsigned char, kMacBytes> given{};
  const std::string_view hex = token.substr(dot + 1);
  for (std::size_t i = 0; i < kMacBytes; ++i) {
    const int hi = HexValue(hex[2 * i]);
    const int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return LoginTokenCheck::kMalformed;
    given[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  const auto expected = Mac(secret, SignedText(email, issuerCd, expires));
  if (CRYPTO_memcmp(expected.data(), given.data(), kMacBytes) != 0) return LoginTokenCheck::kBadSignature;
  if (expires <= UnixSeconds(now)) return LoginTokenCheck::kExpired;
  return LoginTokenCheck::kValid;
}

std::optional<std::string> ReadLoginSecret() {
  const std::string path = SettingsFilePath();
  const auto ini = platform::LoadIniFileCached(path);
  // An unreadable file must not pass for one without a secret: the caller
  // would then draw a new one and void every login.
  if (!ini) throw EFileError("Unable to read " + path);
  return Known().Pass(path, UsableSecret(ini->Read(kSecretSection, kSecretKey)));
}

std::string EnsureLoginSecret() {
  // Two first logins at once must not each store a secret of their own: the
  // later one would void the earlier one's token.
  std::lock_guard<std::mutex> lock(SecretCreationMutex());
  // One wait in all: the read below may already have waited for a file
  // read for the first time to settle.
  const auto give_up = std::chrono::steady_clock::now() + kSettleWait;
  if (auto existing = ReadLoginSecret()) {
    Unavailable().Cleared();
    return *existing;
  }
  std::string secret = DrawLoginSecret();
  const std::string path = SettingsFilePath();
  // The secret is stored only into a whole file that has none: a file read
  // in the middle of an operator's write may hold a secret further on. Such
  // a file is waited for a moment.
  bool replace_unusable = false;
  for (;;) {
    // Another host over the same data folder may have stored its secret
    // since the read above: that one stands, so neither host's tokens are
    // voided.
    std::string stored;
    int error_number = 0;
    switch (platform::WriteIniValueChecked(path, kSecretSection, kSecretKey, secret,
                                           replace_unusable ? nullptr : &stored, &error_number)) {
      case platform::IniWrite::kWritten:
        Known().Stored(path, secret);
        Unavailable().Cleared();
        return secret;
      case platform::IniWrite::kAlreadySet:
        if (auto usable = UsableSecret(stored)) {
          Known().Stored(path, *usable);
          Unavailable().Cleared();
          return *usable;
        }
        replace_unusable = true;  // too short to sign with: replaced
        continue;
      case platform::IniWrite::kUnsettled:
        if (std::chrono::steady_clock::now() >= give_up) ThrowUnavailable(path, "it is being written");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      case platform::IniWrite::kEmpty:
        ThrowUnavailable(path, "the file is empty");
      case platform::IniWrite::kFailed:
        ThrowUnavailable(path, WriteFailure(error_number));
    }
  }
}

void SetLoginTokenCookie(platform::asp::Response& response, std::string_view email, std::string_view issuerCd) {
  const std::string secret = EnsureLoginSecret();
  const auto expires = platform::NowUtc() + kLoginLifetime;
  auto& cookie = response.Cookies(kLoginTokenCookie);
  cookie.SetValue(MakeLoginToken(secret, email, issuerCd, expires));
  cookie.SetExpires(expires);
}

void ExpireLoginTokenCookie(platform::asp::Response& response) {
  response.Cookies(kLoginTokenCookie).SetExpires(platform::NowUtc() - kLoginLifetime);
}

bool VerifyLoginTokenCookie(std::string_view tokenCookieText, std::string_view email, std::string_view issuerCd) {
  const auto secret = ReadLoginSecret();
  if (!secret) return false;
  return CheckLoginToken(*secret, tokenCookieText, email, issuerCd, platform::NowUtc()) == LoginTokenCheck::kValid;
}
