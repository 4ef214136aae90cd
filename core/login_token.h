// The signature of the Secure Mode login cookies.
//
// The bond list's login writes the cookies UserEMail and IssuerCd. Beside
// them it writes the cookie LoginToken: an expiry and an HMAC-SHA256, under
// the site's login secret, of the two values and that expiry. The issue
// pages accept the two login cookies only when their token verifies, so a
// visitor can neither make up a login nor edit the issuer code of one.
//
// The token text is the expiry in decimal Unix seconds, ".", and the MAC in
// 64 lower-case hex digits. The MAC covers the e-mail and the issuer code as
// the login wrote them (before any URL encoding by the browser or host), each
// preceded by its length, then the expiry, so no two different pairs of values
// sign alike.
//
// The login secret is a setting of the data folder: key SECRET of section
// LOGINTOKEN in the settings file. It is 64 hex digits drawn at random
// (DrawLoginSecret) when the site is set up: orvel-db writes it into the
// settings file it makes, and EnsureLoginSecret draws and stores one into a
// file that has none (one written by hand). It is never part of the code and
// never appears in a message, a log or a page. A secret shorter than
// kMinLoginSecretChars counts as missing. Without a secret no token verifies.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "platform/asp/response.h"

// `n` bytes as 2n lower-case hex digits.
std::string ToHex(const unsigned char* bytes, std::size_t n);

// Name of the cookie that carries the token.
inline constexpr std::string_view kLoginTokenCookie = "LoginToken";

// Where the settings file holds the secret: key SECRET of section LOGINTOKEN.
inline constexpr std::string_view kLoginSecretSection = "LOGINTOKEN";
inline constexpr std::string_view kLoginSecretKey = "SECRET";

// The shortest secret that is accepted, in characters.
inline constexpr std::size_t kMinLoginSecretChars = 32;

// How long a login lasts (the login cookies live as long).
inline constexpr std::chrono::hours kLoginLifetime{24};

// The token for `email` and `issuerCd` valid until `expires`. `secret` must be
// a usable secret (callers get it from ReadLoginSecret or EnsureLoginSecret).
std::string MakeLoginToken(std::string_view secret, std::string_view email, std::string_view issuerCd,
                           std::chrono::system_clock::time_point expires);

enum class LoginTokenCheck {
  kValid,
  kMalformed,     // not "<seconds>.<64 hex digits>"
  kBadSignature,  // does not match the values under the secret
  kExpired,       // matches, but its expiry is not after `now`
};

// Checks `token` against the two values at time `now`. The MAC is compared in
// constant time; the expiry is checked only after the MAC matched.
LoginTokenCheck CheckLoginToken(std::string_view secret, std::string_view token, std::string_view email,
                                std::string_view issuerCd, std::chrono::system_clock::time_point now);

// The login secret from the settings file, read anew on every call; nullopt
// when the key is missing or shorter than kMinLoginSecretChars after trimming.
// While the file may be in the middle of a write (platform::IniFileSettled
// is false: an operator rewriting it in place), the secret last read from
// the whole file, or stored by this process, is given instead of what the
// file shows. Throws EFileError when the settings file exists but cannot be
// read.
std::optional<std::string> ReadLoginSecret();

// A new login secret: 32 bytes from OpenSSL's random generator as 64
// lower-case hex digits. Throws ECalcError when the generator fails.
std::string DrawLoginSecret();

// The settings file has no login secret and none can be stored in it (its
// folder cannot be written, its disk is full, it is empty, or it is still
// being written after the wait): no login can be signed. The message names
// the file and why, for the operator's log; the pages answer it with a page
// of their own that shows neither (see AnswerLoginUnavailable in
// pages/page_frame.h).
class ELoginSecretUnavailable : public EFileError {
 public:
  using EFileError::EFileError;
};

// The login secret; when the settings file has none, draws one
// (DrawLoginSecret), stores it and gives it back. A secret is stored only
// into a whole file that has none (see platform::WriteIniValueChecked): a
// file that may be in the middle of a write is waited for,
// platform::kIniQuietPeriod and a second at most. Callers in one process
// never end up with two different secrets. Throws ELoginSecretUnavailable
// when the settings file cannot be written, is empty, or is still being
// written after that wait, and says so once on stderr (platform's error
// lines): which file and why, again only for another file or another
// reason, or after a secret was found since; ECalcError when the random
// generator fails.
std::string EnsureLoginSecret();

// Writes the cookie LoginToken for the values that the login cookies carry:
// a plain value, expiring with the login (now + kLoginLifetime). Creates the
// secret when the site has none yet (EnsureLoginSecret, with its
// ELoginSecretUnavailable).
void SetLoginTokenCookie(platform::asp::Response& response, std::string_view email, std::string_view issuerCd);

// Expires the cookie LoginToken (a failed login drops it with the others).
void ExpireLoginTokenCookie(platform::asp::Response& response);

// True when `tokenCookieText` (the LoginToken cookie as the request carries
// it) is a valid, unexpired token for the two values under the current
// secret. False when there is no secret; EFileError as ReadLoginSecret.
bool VerifyLoginTokenCookie(std::string_view tokenCookieText, std::string_view email, std::string_view issuerCd);
