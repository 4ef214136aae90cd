// A session wrapper for tests that makes a chosen statement fail, so that a
// caller's handling of a database failure (a clean error, nothing half
// written) can be shown.
//
//   conn.SetSessionDecorator(FailNthStatement(3));
//   conn.OpenDataLink(...);   // the third statement run after this fails
//
// Thread safety: as the session it wraps.
#pragma once

#include <memory>

#include "platform/ado/session.h"

namespace platform::ado {

class FaultSession : public Session {
 public:
  // Statement number `fail_at` (1-based, counting Run and AppendRows
  // calls) and every one after it while `sticky` fail with DatabaseError;
  // 0 never fails.
  FaultSession(std::unique_ptr<Session> inner, int fail_at, bool sticky = false);

  Engine engine() const override { return inner_->engine(); }
  int64_t Run(const std::string& sql, const std::vector<Value>& params,
              std::vector<Row>* rows) override;
  // Counts as one statement, and fails as Run does.
  void AppendRows(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<Row>& rows) override;
  std::vector<ColumnInfo> DescribeTable(const std::string& table,
                                        std::string* actual_name) override {
    return inner_->DescribeTable(table, actual_name);
  }

  // Healthy as the wrapped session, until Break.
  bool Healthy() override { return !broken_ && inner_->Healthy(); }
  void Refresh() override { inner_->Refresh(); }
  std::string ChangeStamp() override { return broken_ ? std::string() : inner_->ChangeStamp(); }

  // Breaks the link as a dropped connection would: every statement from now
  // on fails and Healthy answers false.
  void Break() { broken_ = true; }

  int statements_run() const { return count_; }
  // Re-arms the switch: statement number `fail_at` counted from now.
  void FailAt(int fail_at) { fail_at_ = fail_at == 0 ? 0 : count_ + fail_at; }

 private:
  // Counts a statement; throws when it is to fail.
  void Count();

  std::unique_ptr<Session> inner_;
  int fail_at_;
  bool sticky_;
  bool broken_ = false;
  int count_ = 0;
};

// A decorator that wraps each new session in a FaultSession.
SessionDecorator FailNthStatement(int n, bool sticky = false);

}  // namespace platform::ado
