#include "pages/kept_pages.h"

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/bond_loader.h"
#include "core/errors.h"
#include "pages/page_frame.h"
#include "platform/ado/connection.h"

namespace {

// All kept pages together stay under this many bytes; a page larger than
// a sixteenth of it is not kept.
constexpr std::size_t kMaxKeptBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxPageBytes = kMaxKeptBytes / 16;

class KeptPages {
 public:
  std::shared_ptr<const std::string> Find(const std::string& key, const std::string& stamp) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pages_.find(key);
    if (it == pages_.end() || it->second.stamp != stamp) return nullptr;
    order_.splice(order_.begin(), order_, it->second.place);
    return it->second.html;
  }

  void Keep(const std::string& key, const std::string& stamp, const std::string& html) {
    if (html.size() > kMaxPageBytes) return;
    auto kept = std::make_shared<const std::string>(html);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pages_.find(key);
    if (it != pages_.end()) {
      bytes_ -= Cost(key, *it->second.html);
      it->second.stamp = stamp;
      it->second.html = std::move(kept);
      order_.splice(order_.begin(), order_, it->second.place);
    } else {
      order_.push_front(key);
      pages_.emplace(key, Page{stamp, std::move(kept), order_.begin()});
    }
    bytes_ += Cost(key, html);
    while (bytes_ > kMaxKeptBytes && !order_.empty()) {
      auto last = pages_.find(order_.back());
      bytes_ -= Cost(last->first, *last->second.html);
      pages_.erase(last);
      order_.pop_back();
    }
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    pages_.clear();
    order_.clear();
    bytes_ = 0;
  }

  KeptPagesSize Size() {
    std::lock_guard<std::mutex> lock(mu_);
    return KeptPagesSize{pages_.size(), bytes_};
  }

 private:
  struct Page {
    std::string stamp;
    std::shared_ptr<const std::string> html;
    std::list<std::string>::iterator place;  // in order_
  };

  static std::size_t Cost(const std::string& key, const std::string& html) { return 2 * key.size() + html.size(); }

  std::mutex mu_;
  std::unordered_map<std::string, Page> pages_;
  std::list<std::string> order_;  // keys, the most recently served first
  std::size_t bytes_ = 0;
};

KeptPages& Kept() {
  // Never destroyed: pages on other threads may still ask while the
  // process exits.
  static KeptPages* kept = new KeptPages();
  return *kept;
}

void AppendPart(std::string& key, std::string_view part) {
  key += part;
  key += '\0';
}

}  // namespace

KeptIssuePage::KeptIssuePage(std::string_view page, const platform::asp::Request& request, std::string_view alias)
    : alias_(alias) {
  AppendPart(key_, page);
  AppendPart(key_, alias);
  AppendPart(key_, request.QueryString("AIssuerCd"));
  AppendPart(key_, request.QueryString("SDatedYr"));
  AppendPart(key_, request.QueryString("ABondId"));
}

bool KeptIssuePage::ServeBeforeOpen(platform::asp::Response& response) {
  try {
    if (SecureModeInForce()) return false;
    platform::ado::Connection connection;
    OpenWebConnection(alias_, connection);
    stamp_ = connection.ChangeStamp();
    stamped_ = true;
  } catch (const OrvelError&) {
    // The page meets the same failure on its own way, and answers it.
    return false;
  }
  return ServeKept(response);
}

bool KeptIssuePage::ServeAfterGate(platform::asp::Response& response, TWebDataModule1& module) {
  if (!stamped_) {
    stamp_ = module.ADOConnection.ChangeStamp();
    stamped_ = true;
  }
  return ServeKept(response);
}

bool KeptIssuePage::ServeKept(platform::asp::Response& response) {
  if (stamp_.empty()) return false;
  std::shared_ptr<const std::string> html = Kept().Find(key_, stamp_);
  if (!html) return false;
  response.Write(*html);
  return true;
}

void KeptIssuePage::Keep(const std::string& html) {
  if (!stamped_ || stamp_.empty()) return;
  Kept().Keep(key_, stamp_, html);
}

void ForgetKeptPages() { Kept().Forget(); }

KeptPagesSize KeptPagesNow() { return Kept().Size(); }
