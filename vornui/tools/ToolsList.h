#pragma once
// The user tools of the "&Run" menu: one process-wide list in menu order,
// saved with the layout as one line of text. Widget-free, so the frame, the
// tools page and the menu share it and its rules are tested as tables.

#include <string>
#include <vector>

class ProgramLocator;

struct CToolRec {
  virtual ~CToolRec() = default;

  int iconId = 0;  // 8000 + place in the list when the program was found, else 0
  std::string title;
  std::string arguments;
  std::string command;
  std::string initialDirectory;
};

class CToolsList {
 public:
  static constexpr int kFirstIconId = 8000;

  // The one list of the process, empty at start.
  static CToolsList& Instance();

  const std::vector<CToolRec>& Tools() const { return m_tools; }
  bool Empty() const { return m_tools.empty(); }
  // Replaces the whole list (what the tools page applies); icons refreshed.
  void Assign(std::vector<CToolRec> tools);

  // Appends a tool with an empty initial directory.
  void AddTool(const std::string& title, const std::string& command, const std::string& arguments);

  // "<count> : " then "(title,arguments,command,directory) " per tool.
  std::string ToolsToText() const;
  // Replaces the list with the tools of the text. False when the text has no
  // count; a record cut short ends the parse, keeping the tools before it.
  bool ToolsFromText(const std::string& text);

  // Gives each tool whose program is found the icon id of its place.
  void RefreshToolIcons();

 private:
  std::vector<CToolRec> m_tools;
};

// True when a tool's title, arguments, command or folder can be stored: the
// tools text separates its fields with "(", "," and ")".
bool IsStorableToolText(const std::string& text);
