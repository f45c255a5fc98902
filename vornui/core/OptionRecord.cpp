/*
 * Exchanges the toolbar state of a pane record, builds section names usable as XML element names,
 * and packs a list of entries into one text and back. The same key calls serve loading and
 * storing, so a key has one name and one default in both directions. A list formats its entries
 * before its two keys are exchanged when storing, and parses them after the exchange when loading.
 */
#include "vornui/core/OptionRecord.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::u16string_view kUnsafe = u" -*/!,.?=()[]{}:;";
// The shortest text that can hold a whole entry of the lists kept this way.
constexpr std::size_t kShortestEntry = 5;

}  // namespace

void VornPaneOptions::DoPropExchange(SettingsExchange& x) {
  x.ExchangeBool("m_bShowToolbar", m_bShowToolbar, false);
  x.ExchangeI32("m_eToolbarPos", m_eToolbarPos, 0);
  x.ExchangeBool("m_bShowTextBelowIcons", m_bShowTextBelowIcons, false);
  x.ExchangeBool("m_bShowLargeIcons", m_bShowLargeIcons, false);
}

QString MakeXmlSafeName(const QString& text) {
  QString safe = text;
  for (QChar& c : safe)
    if (kUnsafe.find(c.unicode()) != std::u16string_view::npos) c = u'_';
  // Runs after the replacement, so "3D Clusters" becomes "3D_Clusters" and then "N3D_Clusters". An
  // empty text stays empty and gets no prefix.
  if (!safe.isEmpty() && safe[0] >= u'0' && safe[0] <= u'9') safe.prepend(u'N');
  return safe;
}

QString PaneSectionName(const QString& typeName, int viewCommand, int dockingPaneId) {
  // The minus of an id of -1 is replaced too: "Messages", 46063 and -1 give "Messages_46063__1".
  return MakeXmlSafeName(QStringLiteral("%1_%2_%3").arg(typeName).arg(viewCommand).arg(dockingPaneId));
}

std::string OptionList::Format(const std::vector<std::vector<std::string>>& entries) {
  std::string text;
  for (const auto& fields : entries) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) text += ',';
      std::string field = fields[i];
      std::replace_if(field.begin(), field.end(), [](char c) { return c == ',' || c == ';'; }, ' ');
      text += field;
    }
    text += ';';
  }
  return text;
}

std::vector<std::vector<std::string>> OptionList::Parse(const std::string& text, std::int32_t count) {
  std::vector<std::vector<std::string>> entries;
  std::string_view rest = text;
  // The count is compared as a signed 64-bit number, so a negative count from the file gives no
  // entries instead of turning into a huge unsigned limit.
  while (std::int64_t(entries.size()) < count && !rest.empty()) {
    const std::size_t end = rest.find(';');
    // Without a ";" end is npos and part is the whole rest, so a last entry that lacks its
    // terminator is still read.
    const std::string_view part = rest.substr(0, end);
    if (part.size() < kShortestEntry) break;
    std::vector<std::string>& fields = entries.emplace_back();
    // The loop leaves only after adding a field, so adjacent commas keep their empty field:
    // "a,,b,c" gives four fields, the second one empty.
    for (std::size_t from = 0;;) {
      const std::size_t comma = part.find(',', from);
      fields.emplace_back(part.substr(from, comma == std::string_view::npos ? part.npos : comma - from));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return entries;
}

void OptionList::Exchange(SettingsExchange& x) {
  std::int32_t nEntries = std::int32_t(entries.size());
  std::string m_strList = x.IsLoading() ? std::string() : Format(entries);
  // The defaults 0 and "" are what an empty list stores, so with defaults omitted an empty list
  // writes neither key.
  x.ExchangeI32("nEntries", nEntries, 0);
  x.ExchangeString("m_strList", m_strList, "");
  if (x.IsLoading()) entries = Parse(m_strList, nEntries);
}
