/*
 * Holds the tools in menu order, writes them as one line of text and reads them back. Loading
 * takes the count, cuts the rest at each ")" and gives every piece to RecordReader. Nothing is
 * escaped on writing, so texts must pass IsStorableToolText beforehand or the fields shift on
 * reading. Icon ids follow from a tool's place, so changes to the list end in RefreshToolIcons.
 */
#include "vornui/tools/ToolsList.h"

#include "vornlib/base/ProgramLocator.h"
#include "vornui/tools/ToolRunner.h"

#include <cctype>
#include <cstdlib>

namespace {

bool isSeparator(char c) { return c == '(' || c == ',' || c == ')'; }

std::string trimSpaces(const std::string& text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Reads one record "(title,arguments,command,directory)"; false when a
// separator is missing.
class RecordReader {
 public:
  explicit RecordReader(const std::string& text) : m_text(text) {}

  // Reads "(T,-f,prog,/work)" as title T, arguments -f, command prog and directory /work. On false
  // the tool may be partly filled.
  bool Read(CToolRec& tool) {
    while (m_pos < m_text.size() && isSeparator(m_text[m_pos])) ++m_pos;
    tool.title = Token();
    if (!Expect(',')) return false;
    tool.arguments = Token();
    if (!Expect(',')) return false;
    tool.command = Token();
    if (!Expect(',')) return false;
    tool.initialDirectory = Token();
    return Expect(')');
  }

 private:
  std::string Token() {
    auto start = m_pos;
    while (m_pos < m_text.size() && !isSeparator(m_text[m_pos])) ++m_pos;
    return m_text.substr(start, m_pos - start);
  }
  bool Expect(char c) {
    if (m_pos >= m_text.size() || m_text[m_pos] != c) return false;
    ++m_pos;
    return true;
  }

  // Held by reference, so the text must outlive the reader.
  const std::string& m_text;
  std::size_t m_pos = 0;
};

// The count before " : "; false when the colon is missing or too early to
// leave a number before the space.
bool readCount(const std::string& text, long& count, std::size_t& colon) {
  colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  // Drops the space before the colon: in "12 : " the colon is at 3, and two characters are kept.
  std::string number = text.substr(0, colon - 1);
  count = std::strtol(number.c_str(), nullptr, 10);
  return true;
}

}  // namespace

CToolsList& CToolsList::Instance() {
  static CToolsList list;
  return list;
}

void CToolsList::Assign(std::vector<CToolRec> tools) {
  m_tools = std::move(tools);
  RefreshToolIcons();
}

// The command comes before the arguments here, while the saved record has them the other way
// round.
void CToolsList::AddTool(const std::string& title, const std::string& command, const std::string& arguments) {
  CToolRec tool;
  tool.title = title;
  tool.command = command;
  tool.arguments = arguments;
  m_tools.push_back(std::move(tool));
  RefreshToolIcons();
}

std::string CToolsList::ToolsToText() const {
  std::string text = std::to_string(m_tools.size()) + " : ";
  for (const auto& t : m_tools)
    text += "(" + t.title + "," + t.arguments + "," + t.command + "," + t.initialDirectory + ") ";
  return text;
}

bool CToolsList::ToolsFromText(const std::string& text) {
  // Cleared before parsing, so a text without a count leaves the list empty.
  m_tools.clear();
  long count = 0;
  std::size_t colon = 0;
  if (!readCount(text, count, colon)) return false;
  std::string rest = text.substr(colon + 1);
  // The count is an upper limit; the loop also ends when no further ")" is found.
  for (long i = 0; i < count; ++i) {
    auto close = rest.find(')');
    if (close == std::string::npos) break;
    std::string record = trimSpaces(rest.substr(0, close + 1));
    CToolRec tool;
    if (!RecordReader(record).Read(tool)) break;
    m_tools.push_back(std::move(tool));
    rest.erase(0, close + 1);
  }
  RefreshToolIcons();
  return true;
}

void CToolsList::RefreshToolIcons() {
  ProgramLocator locator;
  for (std::size_t n = 0; n < m_tools.size(); ++n) {
    bool found = !ResolveToolProgram(locator, m_tools[n].command).empty();
    // An absent program leaves a gap instead of moving later ids: if only the second of three is
    // not found, the ids are 8000, 0 and 8002.
    m_tools[n].iconId = found ? kFirstIconId + static_cast<int>(n) : 0;
  }
}

bool IsStorableToolText(const std::string& text) {
  return text.find_first_of("(,)") == std::string::npos;
}
