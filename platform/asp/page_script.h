// Host pages: page files in a small subset of ASP that the host runs.
//
// A page is literal HTML with script blocks. The blocks understood:
//   <%@ ... %>                                     a directive, ignored
//   <% Set obj = Server.CreateObject("Lib.Class") %>  creates a component
//   <% obj.Method %>   <%= obj.Method %>             calls a page method
// A block may hold several statements, one a line; a line starting with
// "'" is a comment. Keywords, object and method names ignore case. Nothing
// else is accepted: a page that holds anything else does not parse.
//
// Thread safety: pure functions over values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::asp {

struct PageStep {
  enum class Kind { kLiteral, kCreate, kCall };
  Kind kind = Kind::kLiteral;
  std::string text;    // kLiteral: the HTML; kCreate: the ProgID
  std::string object;  // kCreate, kCall: the variable, lower-cased
  std::string method;  // kCall
  int line = 0;        // 1-based line of the statement in the page
};

// Parses `source`. False with `error` ("line N: ...") when the page holds
// an unknown statement, an unclosed block, or a call on an object that no
// earlier statement created.
bool ParsePageScript(std::string_view source, std::vector<PageStep>& steps, std::string* error);

}  // namespace platform::asp
