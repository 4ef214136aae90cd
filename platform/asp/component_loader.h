// Server.CreateObject for the host: resolves a ProgID through the registry
// file to its class id and library, loads the library once and asks its
// DllGetClassObject for the class factory.
//
// Thread safety: CreateObject may be called from any thread. Loaded
// libraries stay loaded for the loader's lifetime; the registry file is
// read again when it changes (checked by a stat, or by a watch on it; see
// change_watch.h).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/com/interfaces.h"
#include "platform/com/registry.h"
#include "platform/os/change_watch.h"

namespace platform::asp {

class ComponentLoader {
 public:
  explicit ComponentLoader(std::string registry_path) : registry_path_(std::move(registry_path)) {}
  ~ComponentLoader();
  ComponentLoader(const ComponentLoader&) = delete;
  ComponentLoader& operator=(const ComponentLoader&) = delete;

  // Creates a new object of the class `prog_id` (ignoring case) and sets
  // *out to its IDispatch (the caller releases it). On failure *out is
  // null, the result is the failing code (REGDB_E_CLASSNOTREG when the
  // registry does not name the class or its library) and `error` says why.
  com::HRESULT CreateObject(const std::string& prog_id, com::IDispatch** out, std::string* error);

 private:
  bool RefreshRegistry(std::string* error);  // with mutex_ held
  void* Library(const std::string& path, std::string* error);  // with mutex_ held

  const std::string registry_path_;
  std::mutex mutex_;
  com::Registry registry_;
  bool loaded_ = false;
  long long registry_stamp_ = -1;
  ChangeWatch::Mark registry_mark_;
  std::map<std::string, void*> libraries_;
};

}  // namespace platform::asp
