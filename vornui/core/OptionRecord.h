#pragma once
// Option records: the settings of a pane (or of the frame) that one
// exchange both loads and saves. A record lists every key with its
// default; the default of the exchange is what a file without the key
// gives and may differ from what the constructor sets. A derived record
// exchanges its base's keys (or calls the base) and may force fields once
// its keys are exchanged.

#include "vornui/core/SettingsExchange.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class OptionRecord {
 public:
  OptionRecord() = default;
  virtual ~OptionRecord() = default;
  OptionRecord(const OptionRecord&) = default;
  OptionRecord& operator=(const OptionRecord&) = default;

  virtual void DoPropExchange(SettingsExchange& exchange) = 0;
};

// The root of every pane's record: the state of the pane's toolbar.
class VornPaneOptions : public OptionRecord {
 public:
  void DoPropExchange(SettingsExchange& exchange) override;

  bool m_bShowToolbar = false;
  // 0 top, 1 bottom, 2 left, 3 right; anything else is applied as 0.
  std::int32_t m_eToolbarPos = 0;
  bool m_bShowTextBelowIcons = false;
  bool m_bShowLargeIcons = false;
};

// A section name that XML takes as an element name: each of
// " -*/!,.?=()[]{}:;" becomes "_", and a leading digit gets an "N" in front.
QString MakeXmlSafeName(const QString& text);
// The section of a pane's record: type name, view command and docking-pane
// id (-1 for none) joined by "_", made XML-safe. The id keeps two panes of
// one kind apart.
QString PaneSectionName(const QString& typeName, int viewCommand, int dockingPaneId);

// A list-valued option: the count "nEntries" and the text "m_strList" of
// ";"-terminated entries with ","-separated fields ("3,1,0,255;4,0,0,0;").
// Loading stops after nEntries entries and at the first entry of 4
// characters or fewer; an entry the count announces but the text lacks is
// not made. A field cannot hold "," or ";": each is stored as a blank, so
// that one field cannot shift every entry after it.
struct OptionList {
  std::vector<std::vector<std::string>> entries;

  void Exchange(SettingsExchange& exchange);
  static std::string Format(const std::vector<std::vector<std::string>>& entries);
  static std::vector<std::vector<std::string>> Parse(const std::string& text, std::int32_t count);
};
