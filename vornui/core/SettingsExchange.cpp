/*
 * Moves single values between option records and the nodes of a settings document. Each typed call
 * branches on the direction: storing turns the value into text and hands it to one shared routine
 * that writes or removes the key, while loading looks the key up and lets a parser for the type
 * accept or refuse its text. Sections and enumerated entries are further exchanges on child nodes
 * that carry the same direction and the same treatment of defaults. They point into the document,
 * which must outlive them.
 */
#include "vornui/core/SettingsExchange.h"

#include "vornlib/base/VornLog.h"

namespace {

// The element of each enumerated entry in its section.
const QString kEntryName = QStringLiteral("Item");

// Copies depth first and appends to the target's children without clearing them, so the target has
// to be a fresh node.
void CopyNode(const SettingsNode& from, SettingsNode& to) {
  to.SetText(from.Text());
  to.Attributes() = from.Attributes();
  for (const auto& child : from.Children()) CopyNode(*child, to.AppendChild(child->Name()));
}

}  // namespace

SettingsExchange SettingsExchange::ForLoading(const SettingsDocument& document) {
  // Loading only reads through the pointer.
  return SettingsExchange(const_cast<SettingsNode*>(&document.Root()), true);
}

SettingsExchange SettingsExchange::ForStoring(SettingsDocument& document, bool omitDefaults) {
  return SettingsExchange(&document.Root(), false, omitDefaults);
}

void SettingsExchange::CopySection(const SettingsNode& section) {
  if (m_loading) return;
  // Removing first keeps the copy from merging with an earlier section or leaving two of one name.
  // The source must not be one of the nodes removed here, since it is read afterwards.
  m_node->RemoveChildren(section.Name());
  CopyNode(section, m_node->AppendChild(section.Name()));
}

SettingsExchange SettingsExchange::Section(const QString& name) const {
  // A missing section becomes an exchange without a node, and its own sub-sections do as well. A
  // caller can therefore walk down any path and simply receive defaults.
  if (m_loading) return SettingsExchange(m_node ? m_node->Child(name) : nullptr, true, m_omitDefaults);
  return SettingsExchange(&m_node->ChildOrNew(name), false, m_omitDefaults);
}

SettingsEnumerator SettingsExchange::Entries(const QString& name, int count) const {
  if (m_loading) {
    SettingsNode* section = m_node ? m_node->Child(name) : nullptr;
    SettingsEnumerator entries(section, true, m_omitDefaults);
    // Other children of the section are passed over, so plain keys can stand beside the entries
    // without being counted.
    if (section)
      for (const auto& child : section->Children())
        if (child->Name() == kEntryName) entries.m_entries.push_back(child.get());
    return entries;
  }
  SettingsNode& section = m_node->ChildOrNew(name);
  // The entries of an earlier save would be counted with the new ones.
  section.RemoveChildren(kEntryName);
  SettingsEnumerator entries(&section, false, m_omitDefaults);
  // The elements are made up front, so an entry whose values all equal their defaults still leaves
  // an empty element and keeps its place in the order.
  for (int i = 0; i < count; ++i) entries.m_entries.push_back(&section.AppendChild(kEntryName));
  return entries;
}

// Hands out the prepared entries first. Past the end, loading gives an exchange without a node,
// and storing appends another element and counts it, so a caller that announced too few entries
// loses none.
SettingsExchange SettingsEnumerator::Next() {
  if (m_next < m_entries.size()) return SettingsExchange(m_entries[m_next++], m_loading, m_omitDefaults);
  if (m_loading) return SettingsExchange(nullptr, true, m_omitDefaults);
  m_entries.push_back(&m_section->AppendChild(kEntryName));
  ++m_next;
  return SettingsExchange(m_entries.back(), false, m_omitDefaults);
}

const QString* SettingsExchange::Find(const char* key) const {
  // With several children of one name the first one counts, as it does when a value is stored.
  const SettingsNode* child = m_node ? m_node->Child(QString::fromUtf8(key)) : nullptr;
  return child ? &child->Text() : nullptr;
}

// Expects a node, which a storing exchange has. The comparison with the default is exact, for
// reals too. Removal takes out every child of that name, while writing changes the text of the
// first one and keeps its attributes.
template <typename T>
void SettingsExchange::Store(const char* key, const T& value, const T& defaultValue, QString text) {
  const QString name = QString::fromUtf8(key);
  if (m_omitDefaults && value == defaultValue) {
    m_node->RemoveChildren(name);
    return;
  }
  m_node->ChildOrNew(name).SetText(std::move(text));
}

void SettingsExchange::LogUnreadable(const char* key, const QString& text) const {
  // Reached only after the key was found, so the node is not null. The quoted text is cut to 64
  // characters to keep a damaged value from flooding the log.
  VORN_LOG(0, "Settings: %s/%s holds \"%s\", which is not a value of its kind; using the default",
           m_node->Name().toUtf8().constData(), key, text.left(64).toUtf8().constData());
}

// Loading: the default, replaced by the stored value when there is one that
// parse accepts.
template <typename T, typename Parse>
void SettingsExchange::Load(const char* key, T& value, T defaultValue, Parse parse) const {
  // Assigned before the lookup, so whatever the record held before loading does not survive,
  // whether the key is missing, refused or accepted.
  value = defaultValue;
  const QString* text = Find(key);
  if (!text) return;
  bool ok = false;
  // Blanks around the value are ignored, so " 12 " reads as 12. An empty element is not a number
  // and falls back to the default with a log line.
  const T read = parse(text->trimmed(), &ok);
  if (ok) value = read;
  if (!ok) LogUnreadable(key, *text);
}

void SettingsExchange::ExchangeBool(const char* key, bool& value, bool defaultValue) {
  std::int32_t stored = value ? 1 : 0;
  // Goes through the integer, so any stored number but 0 loads as true, while a word such as "yes"
  // is refused and gives the default.
  ExchangeI32(key, stored, defaultValue ? 1 : 0);
  value = stored != 0;
}

void SettingsExchange::ExchangeBool32(const char* key, std::int32_t& value, std::int32_t defaultValue) {
  bool flag = value != 0;
  ExchangeBool(key, flag, defaultValue != 0);
  // Normalises in both directions: a record holding 5 stores 1 and holds 1 itself afterwards.
  value = flag ? 1 : 0;
}

void SettingsExchange::ExchangeU8(const char* key, std::uint8_t& value, std::uint8_t defaultValue) {
  if (!m_loading) return Store(key, value, defaultValue, QString::number(value));
  Load(key, value, defaultValue, [](const QString& t, bool* ok) {
    const uint read = t.toUInt(ok, 10);
    // 256 is a valid uint but would be cut to 0 by the cast below, so the range is checked before
    // narrowing.
    if (read > 0xFF) *ok = false;
    return std::uint8_t(read);
  });
}

void SettingsExchange::ExchangeI16(const char* key, std::int16_t& value, std::int16_t defaultValue) {
  if (!m_loading) return Store(key, value, defaultValue, QString::number(value));
  Load(key, value, defaultValue, [](const QString& t, bool* ok) { return std::int16_t(t.toShort(ok, 10)); });
}

void SettingsExchange::ExchangeI32(const char* key, std::int32_t& value, std::int32_t defaultValue) {
  if (!m_loading) return Store(key, value, defaultValue, QString::number(value));
  Load(key, value, defaultValue, [](const QString& t, bool* ok) { return std::int32_t(t.toInt(ok, 10)); });
}

void SettingsExchange::ExchangeU32(const char* key, std::uint32_t& value, std::uint32_t defaultValue) {
  if (!m_loading) return Store(key, value, defaultValue, QString::number(value));
  // The fixed base 10 refuses prefixed forms such as "0x10"; with base 0 Qt would accept them.
  Load(key, value, defaultValue, [](const QString& t, bool* ok) { return std::uint32_t(t.toUInt(ok, 10)); });
}

void SettingsExchange::ExchangeUInt(const char* key, std::uint32_t& value, std::uint32_t defaultValue) {
  if (!m_loading) return Store(key, value, defaultValue, QString::number(std::int32_t(value)));
  Load(key, value, defaultValue, [](const QString& t, bool* ok) {
    // Read in 64 bits so that both forms fit: -1 and 4294967295 cast to the same 32 bits. Accepted
    // are -2147483648 to 4294967295; a number beyond either end is refused instead of wrapping.
    const qlonglong read = t.toLongLong(ok, 10);
    if (read < INT32_MIN || read > qlonglong(UINT32_MAX)) *ok = false;
    return std::uint32_t(read);
  });
}

void SettingsExchange::ExchangeFloat(const char* key, float& value, float defaultValue) {
  // 9 significant digits read back as the same float.
  if (!m_loading) return Store(key, value, defaultValue, QString::number(value, 'g', 9));
  Load(key, value, defaultValue, [](const QString& t, bool* ok) { return t.toFloat(ok); });
}

void SettingsExchange::ExchangeDouble(const char* key, double& value, double defaultValue) {
  // 17 significant digits read back as the same double.
  if (!m_loading) return Store(key, value, defaultValue, QString::number(value, 'g', 17));
  Load(key, value, defaultValue, [](const QString& t, bool* ok) { return t.toDouble(ok); });
}

void SettingsExchange::ExchangeString(const char* key, std::string& value, const std::string& defaultValue) {
  if (!m_loading) return Store(key, value, defaultValue, QString::fromStdString(value));
  const QString* text = Find(key);
  // Neither trimmed nor checked: blanks belong to the value, and an element that is present but
  // empty gives an empty string, not the default.
  value = text ? text->toStdString() : defaultValue;
}

void SettingsExchange::ExchangeColor(const char* key, std::uint32_t& value, std::uint32_t defaultValue) {
  ExchangeU32(key, value, defaultValue);
}
