#include "platform/asp/asp_object.h"

#include <stdexcept>

namespace platform::asp {

// ---- ScriptingContext ------------------------------------------------------

com::HRESULT ScriptingContext::QueryInterface(const com::IID& iid, void** out) {
  if (!out) return com::E_POINTER;
  if (iid == com::IID_IUnknown || iid == IID_IScriptingContext) {
    *out = static_cast<IScriptingContext*>(this);
    AddRef();
    return com::S_OK;
  }
  *out = nullptr;
  return com::E_NOINTERFACE;
}

uint32_t ScriptingContext::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t ScriptingContext::Release() {
  uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// ---- TASPObject ------------------------------------------------------------

TASPObject::~TASPObject() { OnEndPage(); }

void TASPObject::OnStartPage(com::IUnknown* context) {
  if (!context) throw std::runtime_error("OnStartPage: no scripting context was given");
  void* p = nullptr;
  if (com::Failed(context->QueryInterface(IID_IScriptingContext, &p)) || !p) {
    throw std::runtime_error("OnStartPage: the object given is not a scripting context");
  }
  OnEndPage();
  context_ = static_cast<IScriptingContext*>(p);
}

void TASPObject::OnEndPage() {
  if (context_) {
    context_->Release();
    context_ = nullptr;
  }
}

platform::asp::Request& TASPObject::Request() {
  if (!context_) throw std::runtime_error("Request is not available outside OnStartPage and OnEndPage");
  return *context_->GetRequest();
}

platform::asp::Response& TASPObject::Response() {
  if (!context_) throw std::runtime_error("Response is not available outside OnStartPage and OnEndPage");
  return *context_->GetResponse();
}

}  // namespace platform::asp
