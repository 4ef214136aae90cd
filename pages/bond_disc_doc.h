// TBondDiscDoc: Disclosure documents, served by the host page "BondDiscDoc.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TBondDiscDoc : public TASPObject {
 public:
  void ListDocs();
};
