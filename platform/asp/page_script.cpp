/*
 * Turns the source of a page into a flat list of steps: literal text, object creations and method
 * calls, in source order. ParsePageScript cuts the source at script block marks and hands each
 * non-empty, non-comment line of a block to ParseStatement, which reads it through a Cursor and
 * appends one step. The set of created names lives for the whole parse, so a call may use an
 * object from an earlier block. The first error ends the parse, and the steps found before it stay
 * in the output list.
 */
#include "platform/asp/page_script.h"

#include <algorithm>
#include <set>

namespace platform::asp {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// A cursor over one statement.
struct Cursor {
  std::string_view s;
  size_t pos = 0;

  void SkipBlanks() {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
  }
  bool Ident(std::string& out) {
    SkipBlanks();
    if (pos >= s.size() || !IsIdentStart(s[pos])) return false;
    size_t start = pos;
    while (pos < s.size() && IsIdentChar(s[pos])) ++pos;
    out = std::string(s.substr(start, pos - start));
    return true;
  }
  // Takes a whole identifier before comparing, so "settings" does not match "set"; on a mismatch
  // the position goes back for another try.
  bool Keyword(std::string_view word) {
    size_t save = pos;
    std::string got;
    if (Ident(got) && LowerText(got) == LowerText(word)) return true;
    pos = save;
    return false;
  }
  bool Char(char c) {
    SkipBlanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Quoted(std::string& out) {
    SkipBlanks();
    if (pos >= s.size() || s[pos] != '"') return false;
    // There is no escape: the next quote ends the string, and a doubled quote is not read as one.
    size_t end = s.find('"', pos + 1);
    if (end == std::string_view::npos) return false;
    out = std::string(s.substr(pos + 1, end - pos - 1));
    pos = end + 1;
    return true;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos == s.size();
  }
};

bool ParseStatement(std::string_view text, int line, bool output_block, std::set<std::string>& objects,
                    std::vector<PageStep>& steps, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = "line " + std::to_string(line) + ": " + what + ": " + std::string(text);
    return false;
  };
  Cursor c{text};
  // Outside an output block a leading "set" commits to this form, so an object named "set" cannot
  // be called there.
  if (!output_block && c.Keyword("set")) {
    std::string var, server, create, prog_id;
    if (!c.Ident(var) || !c.Char('=') || !c.Keyword("server") || !c.Char('.') || !c.Keyword("createobject") ||
        !c.Char('(') || !c.Quoted(prog_id) || !c.Char(')') || !c.AtEnd()) {
      return fail("expected Set <name> = Server.CreateObject(\"<ProgID>\")");
    }
    PageStep step{PageStep::Kind::kCreate, prog_id, LowerText(var), {}, line};
    // Names are kept in lower case, which makes later lookups ignore case; the method name keeps
    // its spelling.
    objects.insert(step.object);
    steps.push_back(std::move(step));
    return true;
  }
  c.pos = 0;
  std::string var, method;
  if (!c.Ident(var) || !c.Char('.') || !c.Ident(method)) return fail("expected <object>.<method>");
  // Parentheses are optional but must be empty: "a.Run" and "a.Run()" give the same step.
  if (c.Char('(') && !c.Char(')')) return fail("page methods take no arguments");
  if (!c.AtEnd()) return fail("unexpected text after the call");
  if (!objects.count(LowerText(var))) return fail("no object named " + var + " was created before");
  steps.push_back({PageStep::Kind::kCall, {}, LowerText(var), method, line});
  return true;
}

}  // namespace

bool ParsePageScript(std::string_view source, std::vector<PageStep>& steps, std::string* error) {
  steps.clear();
  std::set<std::string> objects;
  size_t pos = 0;
  auto line_at = [&](size_t at) { return 1 + static_cast<int>(std::count(source.begin(), source.begin() + at, '\n')); };
  while (pos < source.size()) {
    size_t open = source.find("<%", pos);
    if (open == std::string_view::npos) open = source.size();
    if (open > pos) steps.push_back({PageStep::Kind::kLiteral, std::string(source.substr(pos, open - pos)), {}, {}, line_at(pos)});
    if (open == source.size()) break;
    // A plain search, so a closing mark inside a quoted string or a comment ends the block too.
    size_t close = source.find("%>", open + 2);
    if (close == std::string_view::npos) {
      if (error) *error = "line " + std::to_string(line_at(open)) + ": script block without %>";
      return false;
    }
    std::string_view block = source.substr(open + 2, close - open - 2);
    pos = close + 2;
    if (!block.empty() && block[0] == '@') continue;  // directive
    bool output_block = !block.empty() && block[0] == '=';
    if (output_block) block.remove_prefix(1);
    // Offset follows the block's start within the source, for line numbers. If one newline
    // precedes a block opening at 2 and another follows its mark, offset goes from 4 to 5, and
    // line_at(5) gives 3.
    size_t offset = open + 2 + (output_block ? 1 : 0);
    while (true) {
      size_t nl = block.find('\n');
      std::string_view stmt = Trim(block.substr(0, nl));
      if (!stmt.empty() && stmt[0] != '\'') {
        if (!ParseStatement(stmt, line_at(offset), output_block, objects, steps, error)) return false;
      }
      if (nl == std::string_view::npos) break;
      block.remove_prefix(nl + 1);
      offset += nl + 1;
    }
  }
  return true;
}

}  // namespace platform::asp
