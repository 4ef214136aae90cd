// The base of every page component. A component is a class deriving from
// TASPObject whose page methods are public member functions taking no
// arguments and returning nothing:
//
//   class TProduction : public TASPObject {
//    public:
//     void BondProductionReport();
//   };
//
// A page method reads the request through Request() and writes through
// Response(). An exception leaving it is the method's failure: the
// component server turns it into the HRESULT (E_UNEXPECTED, or the code an
// OrvelError carries) with the message as description and the ProgID as
// source. The server resets the calling thread's working records before
// every OnStartPage.
#pragma once

#include "platform/asp/asp_object.h"
#include "platform/asp/response.h"

using TASPObject = platform::asp::TASPObject;
