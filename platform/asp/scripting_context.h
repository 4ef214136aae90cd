// The scripting context that the host hands to a component's OnStartPage:
// through it the component reaches the Request and Response of the page
// being served.
//
// Thread safety: one context belongs to one request and one thread.
#pragma once

#include <atomic>

#include "platform/asp/response.h"
#include "platform/com/interfaces.h"
#include "platform/os/error_lines.h"

namespace platform::asp {

inline constexpr com::IID IID_IScriptingContext = com::GuidLiteral("{D97A6DA0-A868-11CF-83AE-00B0C90C2BD8}");

class IScriptingContext : public com::IUnknown {
 public:
  virtual platform::asp::Request* GetRequest() = 0;
  virtual platform::asp::Response* GetResponse() = 0;

 protected:
  ~IScriptingContext() = default;
};

// What a scripting context may also offer (asked with QueryInterface): the
// host's queue for error lines, which lives as long as the host's process.
// A component's page frame plugs it in as its library's error lines (see
// platform/os/error_lines.h). Its AddRef and Release count nothing.
inline constexpr com::IID IID_IHostErrorLines = com::GuidLiteral("{6E1C2A54-3B7D-4F0E-9A61-2D8C5B7E4F13}");

class IHostErrorLines : public com::IUnknown {
 public:
  virtual platform::ErrorLineSink* Lines() = 0;

 protected:
  ~IHostErrorLines() = default;
};

// The host's context over a Request/Response pair that outlives it.
// Created with a reference count of 1; the creator Releases it.
class ScriptingContext final : public IScriptingContext {
 public:
  static ScriptingContext* Create(platform::asp::Request& request, platform::asp::Response& response) {
    return new ScriptingContext(request, response);
  }
  // The error lines the contexts offer from now on (IHostErrorLines);
  // none until a host sets them. `lines` lives as long as the process.
  static void OfferErrorLines(platform::ErrorLineSink* lines);

  com::HRESULT QueryInterface(const com::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  platform::asp::Request* GetRequest() override { return &request_; }
  platform::asp::Response* GetResponse() override { return &response_; }

 private:
  ScriptingContext(platform::asp::Request& request, platform::asp::Response& response)
      : request_(request), response_(response) {}
  ~ScriptingContext() = default;

  platform::asp::Request& request_;
  platform::asp::Response& response_;
  std::atomic<uint32_t> refs_{1};
};

}  // namespace platform::asp
