/*
 * Passes statements on to a wrapped session, after one shared counter has decided whether to throw
 * instead.
 */
#include "platform/ado/fault_session.h"

#include "platform/ado/database_error.h"

namespace platform::ado {

FaultSession::FaultSession(std::unique_ptr<Session> inner, int fail_at, bool sticky)
    : inner_(std::move(inner)), fail_at_(fail_at), sticky_(sticky) {}

// A call that throws is counted too: with fail_at_ 3 the third call fails and the fourth passes,
// unless sticky_ is set.
void FaultSession::Count() {
  ++count_;
  if (broken_) throw DatabaseError("the connection to the database is broken");
  if (fail_at_ > 0 && (count_ == fail_at_ || (sticky_ && count_ > fail_at_))) {
    throw DatabaseError("injected failure of statement " + std::to_string(count_));
  }
}

int64_t FaultSession::Run(const std::string& sql, const std::vector<Value>& params,
                          std::vector<Row>* rows) {
  // Counted before forwarding, so a statement made to fail never reaches the wrapped session.
  Count();
  return inner_->Run(sql, params, rows);
}

void FaultSession::AppendRows(const std::string& table, const std::vector<std::string>& columns,
                              const std::vector<Row>& rows) {
  Count();
  inner_->AppendRows(table, columns, rows);
}

SessionDecorator FailNthStatement(int n, bool sticky) {
  // Each wrapped session counts from zero, so n applies to each separately.
  return [n, sticky](std::unique_ptr<Session> inner) -> std::unique_ptr<Session> {
    return std::make_unique<FaultSession>(std::move(inner), n, sticky);
  };
}

}  // namespace platform::ado
