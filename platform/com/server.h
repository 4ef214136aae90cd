// The in-process component server: the class factories of one component
// library, the counts that decide when it may be unloaded, the registration
// of its classes and type library, and the automation object base class
// that answers IDispatch from the library's type table.
//
// A library holds one ComServer, created before its factories register
// (at load) and living until unload. Factories are created once and
// afterwards only read, except the counts, which are atomic.
//
// Thread safety: GetClassObject, CanUnloadNow and the counts are safe from
// any thread once every factory has registered (load time). Each AutoObject
// is used by one thread at a time (apartment model); only its reference
// count is atomic.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/interfaces.h"
#include "platform/com/registry.h"
#include "platform/com/type_info.h"

namespace platform::com {

class ComServer;

// The multi-instance factory of one class: every CreateInstance makes a new
// object. The server owns its factories; a factory's reference count only
// counts references held outside the library.
class ClassFactory final : public IClassFactory {
 public:
  using Creator = std::function<IDispatch*(ComServer&, const CoClassInfo&)>;
  ClassFactory(ComServer& server, const CoClassInfo& coclass, Creator create)
      : server_(server), coclass_(coclass), create_(std::move(create)) {}

  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override;
  HRESULT LockServer(bool lock) override;

  const CoClassInfo& coclass() const { return coclass_; }

 private:
  ComServer& server_;
  const CoClassInfo& coclass_;
  Creator create_;
  std::atomic<uint32_t> refs_{0};
};

class ComServer {
 public:
  explicit ComServer(const TypeLibraryInfo& library) : library_(library) {}
  ComServer(const ComServer&) = delete;
  ComServer& operator=(const ComServer&) = delete;

  const TypeLibraryInfo& library() const { return library_; }

  // Registers the factory of `coclass` (load time only, before any other
  // call). Factories keep the order of registration.
  void AddFactory(const CoClassInfo& coclass, ClassFactory::Creator create);
  const std::vector<std::unique_ptr<ClassFactory>>& factories() const { return factories_; }

  // DllGetClassObject: S_OK with the factory's `iid` interface,
  // E_NOINTERFACE when the factory lacks it, CLASS_E_CLASSNOTAVAILABLE with
  // *out null when no factory has `clsid`.
  HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** out);
  // DllCanUnloadNow: S_OK when no object is alive, no server lock is held
  // and no factory reference is held outside the library; else S_FALSE.
  HRESULT CanUnloadNow() const;

  // DllRegisterServer / DllUnregisterServer against the registry file at
  // `registry_path`; `module_path` is the library's full path. Registration
  // writes, per class: CLSID\{clsid} (description), its InprocServer32
  // (module path, ThreadingModel "Apartment"), ProgID, TypeLib and Version
  // subkeys, and the ProgID key with its Clsid subkey; and for the type
  // library: TypeLib\{libid}\<version> with its module path, and
  // Interface\{iid} for each interface. Unregistration removes exactly
  // those keys and leaves every other entry. S_OK, or E_FAIL (with `error`
  // set) when the file cannot be read or written.
  HRESULT RegisterServer(const std::string& registry_path, const std::string& module_path, std::string* error);
  HRESULT UnregisterServer(const std::string& registry_path, std::string* error);

  // Counts kept by objects, factories and locks.
  void ObjectCreated() { objects_.fetch_add(1, std::memory_order_relaxed); }
  void ObjectDestroyed() { objects_.fetch_sub(1, std::memory_order_acq_rel); }
  void Lock() { locks_.fetch_add(1, std::memory_order_relaxed); }
  void Unlock() { locks_.fetch_sub(1, std::memory_order_acq_rel); }
  void FactoryReferenced() { factory_refs_.fetch_add(1, std::memory_order_relaxed); }
  void FactoryReleased() { factory_refs_.fetch_sub(1, std::memory_order_acq_rel); }
  long ObjectCount() const { return objects_.load(std::memory_order_acquire); }

 private:
  const TypeLibraryInfo& library_;
  std::vector<std::unique_ptr<ClassFactory>> factories_;
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
  std::atomic<long> factory_refs_{0};
};

// An automation object: reference counting, QueryInterface for IUnknown,
// IDispatch and the coclass's default interface, and IDispatch answered
// from the coclass's interface description. A subclass supplies the calls
// themselves (InvokeMember). An exception leaving InvokeMember is caught
// here: Invoke answers DISP_E_EXCEPTION and fills the ExcepInfo with the
// code from ErrorCode, the exception's message and the ProgID as source.
class AutoObject : public IDispatch {
 public:
  AutoObject(ComServer& server, const CoClassInfo& coclass);
  AutoObject(const AutoObject&) = delete;
  AutoObject& operator=(const AutoObject&) = delete;

  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, const InterfaceInfo** info) override;
  HRESULT GetIDsOfNames(std::string_view name, DISPID* id) override;
  HRESULT Invoke(DISPID id, const std::vector<Variant>& args, ExcepInfo* excep) override;

  const CoClassInfo& coclass() const { return coclass_; }
  // "<library>.<coclass>"
  const std::string& ProgId() const { return prog_id_; }

 protected:
  virtual ~AutoObject();
  // Calls member `id`, already checked to exist with the right argument
  // count. May throw.
  virtual HRESULT InvokeMember(DISPID id, const std::vector<Variant>& args) = 0;
  // The code that an exception leaving a member becomes: E_UNEXPECTED
  // unless a subclass knows the error to carry a code of its own.
  virtual HRESULT ErrorCode(const std::exception& e) const;

 private:
  ComServer& server_;
  const CoClassInfo& coclass_;
  std::string prog_id_;
  std::atomic<uint32_t> refs_{1};
};

}  // namespace platform::com
