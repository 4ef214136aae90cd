/*
 * Carries the COM side of the scripting context and the page frame that borrows it for one page.
 * OfferErrorLines stores the host's sink in a process-wide object, which a context hands out
 * through QueryInterface. OnStartPage takes a counted reference to the context and plugs that sink
 * into its own library; Request and Response work through the reference until OnEndPage or the
 * destructor releases it.
 */
#include "platform/asp/asp_object.h"

#include <atomic>
#include <stdexcept>

namespace platform::asp {

// ---- ScriptingContext ------------------------------------------------------

namespace {

// The host's error lines as the contexts offer them.
class OfferedErrorLines final : public IHostErrorLines {
 public:
  com::HRESULT QueryInterface(const com::IID& iid, void** out) override {
    if (!out) return com::E_POINTER;
    if (iid == com::IID_IUnknown || iid == IID_IHostErrorLines) {
      *out = static_cast<IHostErrorLines*>(this);
      return com::S_OK;
    }
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  // The object lives as long as the process, so the counts are fixed, no Release deletes it, and
  // QueryInterface can hand it out without AddRef.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  platform::ErrorLineSink* Lines() override { return lines.load(std::memory_order_acquire); }

  std::atomic<platform::ErrorLineSink*> lines{nullptr};
};

OfferedErrorLines& Offered() {
  static OfferedErrorLines* offered = new OfferedErrorLines;  // never destroyed: libraries keep it
  return *offered;
}

}  // namespace

void ScriptingContext::OfferErrorLines(platform::ErrorLineSink* lines) {
  // The release store pairs with the acquire load in Lines, so a thread that sees the pointer also
  // sees the sink as it was set up before.
  Offered().lines.store(lines, std::memory_order_release);
}

com::HRESULT ScriptingContext::QueryInterface(const com::IID& iid, void** out) {
  if (!out) return com::E_POINTER;
  if (iid == com::IID_IUnknown || iid == IID_IScriptingContext) {
    *out = static_cast<IScriptingContext*>(this);
    AddRef();
    return com::S_OK;
  }
  // With no sink offered, the interface is reported as missing, and OnStartPage leaves its
  // library's error lines as they are.
  if (iid == IID_IHostErrorLines && Offered().Lines()) {
    *out = static_cast<IHostErrorLines*>(&Offered());
    return com::S_OK;
  }
  *out = nullptr;
  return com::E_NOINTERFACE;
}

uint32_t ScriptingContext::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t ScriptingContext::Release() {
  // fetch_sub returns the count before the call, so 1 gives left 0 and deletes. The acquire and
  // release order lets the deleting thread see what others wrote before their own Release.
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
  // The old context goes only once the new one is in hand: a call that throws above keeps the old
  // one, and passing the same context twice cannot drop its last reference in between.
  OnEndPage();
  context_ = static_cast<IScriptingContext*>(p);
  // This library's error lines go to the host's queue from now on, so that
  // no page waits on stderr. Plugged at every page: cheap, and a host that
  // offers none leaves them on stderr.
  void* lines = nullptr;
  if (com::Succeeded(context->QueryInterface(IID_IHostErrorLines, &lines)) && lines) {
    IHostErrorLines* offered = static_cast<IHostErrorLines*>(lines);
    platform::PlugErrorLines(offered->Lines());
    offered->Release();
  }
}

void TASPObject::OnEndPage() {
  // The null check lets the destructor and a repeated OnStartPage call this whether or not a page
  // was ended.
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
