// TASPObject: the page frame every page component derives from. It keeps
// the scripting context between OnStartPage and OnEndPage and gives the
// page methods the Request and Response of the page being served.
//
//   class TProduction : public TASPObject {
//    public:
//     void BondProductionReport();   // reads Request(), writes Response()
//   };
//
// A component that adds to OnStartPage or OnEndPage declares its own
// member of the same name and calls the inherited one (first in
// OnStartPage, last in OnEndPage); the component server calls the most
// derived one.
//
// Thread safety: an object is used by one thread at a time (apartment
// model).
#pragma once

#include "platform/asp/response.h"
#include "platform/asp/scripting_context.h"
#include "platform/com/interfaces.h"

namespace platform::asp {

class TASPObject {
 public:
  TASPObject() = default;
  TASPObject(const TASPObject&) = delete;
  TASPObject& operator=(const TASPObject&) = delete;

  // Keeps `context`, asked for its IScriptingContext; throws when it is
  // null or has no such interface. A context kept from an earlier call is
  // released first.
  void OnStartPage(com::IUnknown* context);
  // Drops the kept context (nothing happens when none is kept).
  void OnEndPage();

 protected:
  ~TASPObject();

  // The Request and Response of the kept context, asked anew at each use.
  // Throw std::runtime_error before OnStartPage and after OnEndPage.
  platform::asp::Request& Request();
  platform::asp::Response& Response();

 private:
  IScriptingContext* context_ = nullptr;
};

}  // namespace platform::asp
