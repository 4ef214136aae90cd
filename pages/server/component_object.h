// ComponentObject<T>: the automation object of the page component T. It is
// a T (a TASPObject) and an AutoObject whose IDispatch calls are routed by
// dispid: 201 to T::OnStartPage (after resetting the calling thread's
// working records), 202 to T::OnEndPage, and each page method's dispid to
// the member function bound to it.
//
// Failures: an ERequestValueError (a request value that does not convert)
// or an EDbAliasCookieRefused (a DBAlias cookie naming no database) is
// answered by the page frame's HTTP 400 page (AnswerBadRequest) and the
// call succeeds; an EDatabaseBusy (the database kept the page waiting
// beyond its deadline) is answered by the page frame's HTTP 503 "try
// again" answer (AnswerDatabaseBusy), and the call succeeds; an
// EDatabaseUnreachable (the database server refused, timed out or turned
// the connection away) is answered by the page frame's HTTP 503 "cannot be
// reached" page (AnswerDatabaseUnreachable), its detail an error line,
// and the call succeeds; an EDatabaseReadOnly (a write to a database open
// read-only) by the HTTP 503 "nothing was saved" page
// (AnswerDatabaseReadOnly), and the call succeeds; an
// ELoginSecretUnavailable (a login that cannot be signed: no login secret,
// and none can be stored) by the HTTP 503 "logins cannot be made" page
// (AnswerLoginUnavailable), and the call succeeds. Any other
// exception leaving a member becomes the call's failure; an OrvelError
// that carries a failing code gives that code, anything else E_UNEXPECTED
// (see AutoObject).
#pragma once

#include <span>
#include <vector>

#include "core/errors.h"
#include "core/login_token.h"
#include "core/working_state.h"
#include "pages/page_frame.h"
#include "pages/server/type_library.h"
#include "platform/com/server.h"

template <class T>
struct PageMethod {
  platform::com::DISPID dispid;
  void (T::*call)();
};

template <class T>
class ComponentObject final : public platform::com::AutoObject, public T {
 public:
  ComponentObject(platform::com::ComServer& server, const platform::com::CoClassInfo& coclass,
                  std::span<const PageMethod<T>> methods)
      : AutoObject(server, coclass), methods_(methods) {}

 protected:
  platform::com::HRESULT InvokeMember(platform::com::DISPID id,
                                      const std::vector<platform::com::Variant>& args) override {
    try {
      return Dispatch(id, args);
    } catch (const ERequestValueError& e) {
      // The visitor's bad input: the page frame's 400 answer, not a failure
      // of the component.
      AnswerBadRequest(T::Response(), e);
      return platform::com::S_OK;
    } catch (const EDbAliasCookieRefused& e) {
      // A DBAlias cookie that names no database: bad input as well.
      AnswerBadRequest(T::Response(), e.AsBadRequest());
      return platform::com::S_OK;
    } catch (const EDatabaseBusy&) {
      // Not a fault of the page: the visitor is told to try again (503).
      AnswerDatabaseBusy(T::Response());
      return platform::com::S_OK;
    } catch (const EDatabaseReadOnly&) {
      // A save on a database open read-only: nothing was written.
      AnswerDatabaseReadOnly(T::Response());
      return platform::com::S_OK;
    } catch (const ELoginSecretUnavailable&) {
      // The site cannot sign a login: the visitor is told so, without the
      // file (stderr has had it).
      AnswerLoginUnavailable(T::Response());
      return platform::com::S_OK;
    } catch (const EDatabaseUnreachable& e) {
      // Nor is a database server that is down or silent; its address stays
      // in the log.
      AnswerDatabaseUnreachable(T::Response(), coclass().name, e.what());
      return platform::com::S_OK;
    }
  }

  platform::com::HRESULT ErrorCode(const std::exception& e) const override {
    if (const auto* error = dynamic_cast<const OrvelError*>(&e); error && error->hresult() < 0) {
      return error->hresult();
    }
    return platform::com::E_UNEXPECTED;
  }

 private:
  platform::com::HRESULT Dispatch(platform::com::DISPID id, const std::vector<platform::com::Variant>& args) {
    using platform::com::Variant;
    if (id == kDispIdOnStartPage) {
      if (args[0].type != Variant::Type::kUnknown) return platform::com::DISP_E_TYPEMISMATCH;
      // Each request starts from clean working records on its thread.
      ResetWorkingRecords();
      T::OnStartPage(args[0].unknown);
      return platform::com::S_OK;
    }
    if (id == kDispIdOnEndPage) {
      T::OnEndPage();
      return platform::com::S_OK;
    }
    for (const PageMethod<T>& m : methods_) {
      if (m.dispid == id) {
        (static_cast<T&>(*this).*m.call)();
        return platform::com::S_OK;
      }
    }
    return platform::com::DISP_E_MEMBERNOTFOUND;
  }

  std::span<const PageMethod<T>> methods_;
};
