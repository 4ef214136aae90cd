/*
 * Copies the three key fields of the incoming query into one query fragment, cutting each raw
 * value before it is encoded so that the cut cannot split an escape sequence.
 */
#include "pages/mty_range.h"

#include <string>

#include "core/fixed_text.h"
#include "core/page_helpers.h"

namespace {

constexpr std::size_t kMaxValueChars = 255;

std::string PassedValue(const platform::asp::Request& request, const char* name) {
  return UrlEncode(CutText(request.QueryString(name), kMaxValueChars));
}

}  // namespace

void TMtyRange::GenPassThroughQueryString() {
  const platform::asp::Request& request = Request();
  std::string query = "AIssuerCd=";
  query += PassedValue(request, "AIssuerCd");
  query += "&SDatedYr=";
  query += PassedValue(request, "SDatedYr");
  query += "&ABondId=";
  query += PassedValue(request, "ABondId");
  Response().Write(query);
}
