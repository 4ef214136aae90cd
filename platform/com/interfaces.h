// The component interfaces shared by a component library and its host:
// IUnknown, IClassFactory and IDispatch. Both sides are built with the same
// compiler, so the interfaces are plain C++ abstract classes whose virtual
// tables are the binary contract.
//
// Reference counting follows COM: an interface pointer handed out through
// an out parameter has been AddRef'ed for the receiver, who Releases it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace platform::com {

using DISPID = int32_t;

class IUnknown {
 public:
  // Sets *out to this object's `iid` interface (AddRef'ed) and answers S_OK,
  // or sets *out to null and answers E_NOINTERFACE.
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  // Frees the object when the count reaches 0; answers the new count.
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  // Creates a new object and asks it for `iid`. Aggregation (a non-null
  // `outer`) is refused with CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  // LockServer(true) keeps the library loaded until a matching
  // LockServer(false).
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// One argument of a dispatched call. The methods of our components take at
// most an interface pointer (the scripting context), so that is all a
// variant holds besides "empty" and a text.
struct Variant {
  enum class Type { kEmpty, kUnknown, kText };
  Type type = Type::kEmpty;
  IUnknown* unknown = nullptr;  // not owned; kUnknown only
  std::string text;             // kText only

  static Variant Empty() { return {}; }
  static Variant Unknown(IUnknown* p) { return {Type::kUnknown, p, {}}; }
  static Variant Text(std::string s) { return {Type::kText, nullptr, std::move(s)}; }
};

// What a failed call leaves besides its code (when Invoke answers
// DISP_E_EXCEPTION): the code the method failed with, the source (the
// component's ProgID) and the description (the message of the error).
struct ExcepInfo {
  HRESULT scode = S_OK;
  std::string source;
  std::string description;
};

struct InterfaceInfo;

class IDispatch : public IUnknown {
 public:
  // 1: every object describes its interface.
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  // The description of the object's default interface (index 0).
  virtual HRESULT GetTypeInfo(uint32_t index, const InterfaceInfo** info) = 0;
  // The dispid of the member `name`, matched ignoring ASCII case;
  // DISP_E_UNKNOWNNAME when the interface has no such member.
  virtual HRESULT GetIDsOfNames(std::string_view name, DISPID* id) = 0;
  // Calls the member `id` with `args`. DISP_E_MEMBERNOTFOUND for an unknown
  // id, DISP_E_BADPARAMCOUNT for a wrong argument count, DISP_E_TYPEMISMATCH
  // for a wrong argument type, DISP_E_EXCEPTION when the member failed
  // (`excep`, when given, then says how).
  virtual HRESULT Invoke(DISPID id, const std::vector<Variant>& args, ExcepInfo* excep) = 0;

 protected:
  ~IDispatch() = default;
};

}  // namespace platform::com
