// TBondList: Bond list, served by the host page "BondList.asp" (and "secure.asp" in Secure Mode).
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TBondList : public TASPObject {
 public:
  void OnStartPage(platform::com::IUnknown* context);

  void GetAlias();
  void GetUsername();
  void BondList();
};
