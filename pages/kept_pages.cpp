#include "pages/kept_pages.h"

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bond_loader.h"
#include "core/errors.h"
#include "core/records.h"
#include "pages/page_frame.h"
#include "platform/ado/connection.h"

namespace {

// All kept pages together stay under this many bytes; a page larger than
// a sixteenth of it is not kept.
constexpr std::size_t kMaxKeptBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxPageBytes = kMaxKeptBytes / 16;

// Pages are kept under the issue the database found (its key as stored);
// a request reaches one through its spelling of the key, which is kept
// beside it with the stamp under which it led there: what a spelling finds
// may change with the data, so it leads to the page only while both were
// kept under the stamp read now.
class KeptPages {
 public:
  std::shared_ptr<const std::string> Find(const std::string& spelling, const std::string& stamp) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = spellings_.find(spelling);
    if (it == spellings_.end() || it->second.stamp != stamp) return nullptr;
    Page& page = *it->second.page;
    if (page.stamp != stamp) return nullptr;
    order_.splice(order_.begin(), order_, page.place);
    return page.html;
  }

  void Keep(const std::string& spelling, const std::string& found, const std::string& stamp,
            const std::string& html) {
    if (html.size() > kMaxPageBytes) return;
    auto kept = std::make_shared<const std::string>(html);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pages_.find(found);
    if (it != pages_.end()) {
      bytes_ -= it->second.html->size();
      it->second.stamp = stamp;
      it->second.html = std::move(kept);
      order_.splice(order_.begin(), order_, it->second.place);
    } else {
      order_.push_front(found);
      it = pages_.emplace(found, Page{stamp, std::move(kept), order_.begin(), {}}).first;
      bytes_ += 2 * found.size();
    }
    bytes_ += html.size();
    Lead(spelling, it->second, stamp);
    while (bytes_ > kMaxKeptBytes && !order_.empty()) Drop(pages_.find(order_.back()));
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    spellings_.clear();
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
    std::vector<const std::string*> spellings;  // keys in spellings_ that lead here, the oldest first
  };
  struct Spelling {
    std::string stamp;
    Page* page;  // in pages_ (elements of an unordered_map stay in place)
  };

  // A page may be reached by a few spellings at once; beyond that many,
  // the one it learnt first goes.
  static constexpr std::size_t kMaxSpellings = 8;

  // Lets `spelling` lead to `page` under `stamp`.
  void Lead(const std::string& spelling, Page& page, const std::string& stamp) {
    auto [it, added] = spellings_.try_emplace(spelling, Spelling{stamp, &page});
    if (!added) {
      it->second.stamp = stamp;
      if (it->second.page == &page) return;
      // The spelling finds another issue now (the data changed): a page
      // that no spelling leads to any more could never be served.
      Page& before = *it->second.page;
      Unlink(before, it->first);
      if (before.spellings.empty()) Drop(pages_.find(*before.place));
      it->second.page = &page;
    } else {
      bytes_ += 2 * spelling.size();
    }
    if (page.spellings.size() >= kMaxSpellings) {
      auto oldest = spellings_.find(*page.spellings.front());
      page.spellings.erase(page.spellings.begin());
      bytes_ -= 2 * oldest->first.size();
      spellings_.erase(oldest);
    }
    page.spellings.push_back(&it->first);
  }

  static void Unlink(Page& page, const std::string& spelling) {
    for (auto s = page.spellings.begin(); s != page.spellings.end(); ++s) {
      if (*s == &spelling) {
        page.spellings.erase(s);
        return;
      }
    }
  }

  void Drop(std::unordered_map<std::string, Page>::iterator it) {
    Page& page = it->second;
    for (const std::string* spelling : page.spellings) {
      bytes_ -= 2 * spelling->size();
      spellings_.erase(*spelling);
    }
    bytes_ -= 2 * it->first.size() + page.html->size();
    order_.erase(page.place);
    pages_.erase(it);
  }

  std::mutex mu_;
  std::unordered_map<std::string, Page> pages_;          // by the issue found
  std::unordered_map<std::string, Spelling> spellings_;  // by the key as asked, folded
  std::list<std::string> order_;                         // keys of pages_, the most recently served first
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

// A text of the key as the issue look-up sees it (cut as IssueHdr cuts it),
// with ASCII letters in upper case: the look-up ignores their case, so
// spellings that differ only there find the same issue.
template <typename Field>
void AppendFolded(std::string& key, const std::string& text) {
  const std::size_t from = key.size();
  key += Field(text).str();
  for (std::size_t i = from; i < key.size(); ++i) {
    if (key[i] >= 'a' && key[i] <= 'z') key[i] = static_cast<char>(key[i] - 'a' + 'A');
  }
  key += '\0';
}

}  // namespace

KeptIssuePage::KeptIssuePage(std::string_view page, const platform::asp::Request& request, std::string_view alias)
    : page_(page), alias_(alias) {
  int16_t dated_year = 0;
  try {
    dated_year = RequestInt16(request.QueryString("SDatedYr"), "SDatedYr");
  } catch (const ERequestValueError&) {
    // The page refuses the request itself; nothing of it is kept.
    return;
  }
  AppendPart(spelling_, page_);
  AppendPart(spelling_, alias_);
  AppendFolded<decltype(TIssueHdr::AIssuerCd)>(spelling_, request.QueryString("AIssuerCd"));
  AppendPart(spelling_, std::to_string(dated_year));
  AppendFolded<decltype(TIssueHdr::ABondId)>(spelling_, request.QueryString("ABondId"));
}

bool KeptIssuePage::ServeBeforeOpen(platform::asp::Response& response) {
  if (spelling_.empty()) return false;
  try {
    if (SecureModeInForce()) return false;
    platform::ado::Connection connection;
    OpenWebConnection(alias_, connection);
    stamp_ = connection.ChangeStamp();
    stamped_ = true;
  } catch (const EDatabaseUnreachable&) {
    // A second try on the page's own way would keep the visitor waiting
    // for the server twice over.
    throw;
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
  if (stamp_.empty() || spelling_.empty()) return false;
  std::shared_ptr<const std::string> html = Kept().Find(spelling_, stamp_);
  if (!html) return false;
  response.Write(*html);
  return true;
}

void KeptIssuePage::Keep(const std::string& html) {
  if (!stamped_ || stamp_.empty() || spelling_.empty()) return;
  // The issue as the database holds it: LoadBond put the row's key there.
  std::string found;
  AppendPart(found, page_);
  AppendPart(found, alias_);
  AppendPart(found, IssueHdr.AIssuerCd.str());
  AppendPart(found, std::to_string(IssueHdr.SDatedYr));
  AppendPart(found, IssueHdr.ABondId.str());
  Kept().Keep(spelling_, found, stamp_, html);
}

void ForgetKeptPages() { Kept().Forget(); }

KeptPagesSize KeptPagesNow() { return Kept().Size(); }
