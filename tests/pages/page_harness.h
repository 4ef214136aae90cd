// Calling a page component the way the host does, without HTTP: the
// working records of the thread are reset, the component gets OnStartPage
// with a scripting context over `request` and `response`, the page method
// runs, and OnEndPage follows also when the method throws (the exception
// then passes on to the test).
#pragma once

#include <exception>

#include "core/working_state.h"
#include "platform/asp/scripting_context.h"

namespace pages_test {

template <typename Component, typename Method>
void CallPage(platform::asp::Request& request, platform::asp::Response& response, Method method) {
  ResetWorkingRecords();
  Component component;
  auto* context = platform::asp::ScriptingContext::Create(request, response);
  component.OnStartPage(context);
  context->Release();  // the component keeps its own reference
  try {
    (component.*method)();
  } catch (...) {
    component.OnEndPage();
    throw;
  }
  component.OnEndPage();
}

}  // namespace pages_test
