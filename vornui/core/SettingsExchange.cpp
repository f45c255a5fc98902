#include "vornui/core/SettingsExchange.h"

#include "vornlib/base/VornLog.h"

SettingsExchange SettingsExchange::ForLoading(const SettingsDocument& document) {
  // Loading only reads through the pointer.
  return SettingsExchange(const_cast<SettingsNode*>(&document.Root()), true);
}

SettingsExchange SettingsExchange::ForStoring(SettingsDocument& document) {
  return SettingsExchange(&document.Root(), false);
}

SettingsExchange SettingsExchange::Section(const QString& name) const {
  if (m_loading) return SettingsExchange(m_node ? m_node->Child(name) : nullptr, true);
  return SettingsExchange(&m_node->ChildOrNew(name), false);
}

const QString* SettingsExchange::Find(const char* key) const {
  const SettingsNode* child = m_node ? m_node->Child(QString::fromUtf8(key)) : nullptr;
  return child ? &child->Text() : nullptr;
}

void SettingsExchange::Store(const char* key, QString text) {
  m_node->ChildOrNew(QString::fromUtf8(key)).SetText(std::move(text));
}

void SettingsExchange::LogUnreadable(const char* key, const QString& text) const {
  VORN_LOG(0, "Settings: %s/%s holds \"%s\", which is not a value of its kind; using the default",
           m_node->Name().toUtf8().constData(), key, text.left(64).toUtf8().constData());
}

// Loading: the default, replaced by the stored value when there is one that
// parse accepts.
template <typename T, typename Parse>
void SettingsExchange::Load(const char* key, T& value, T defaultValue, Parse parse) const {
  value = defaultValue;
  const QString* text = Find(key);
  if (!text) return;
  bool ok = false;
  const T read = parse(text->trimmed(), &ok);
  if (ok) value = read;
  if (!ok) LogUnreadable(key, *text);
}

void SettingsExchange::ExchangeU32(const char* key, std::uint32_t& value, std::uint32_t defaultValue) {
  if (!m_loading) return Store(key, QString::number(value));
  Load(key, value, defaultValue, [](const QString& t, bool* ok) { return std::uint32_t(t.toUInt(ok, 10)); });
}

void SettingsExchange::ExchangeI32(const char* key, std::int32_t& value, std::int32_t defaultValue) {
  if (!m_loading) return Store(key, QString::number(value));
  Load(key, value, defaultValue, [](const QString& t, bool* ok) { return std::int32_t(t.toInt(ok, 10)); });
}

void SettingsExchange::ExchangeBool(const char* key, bool& value, bool defaultValue) {
  std::int32_t stored = value ? 1 : 0;
  ExchangeI32(key, stored, defaultValue ? 1 : 0);
  value = stored != 0;
}

void SettingsExchange::ExchangeDouble(const char* key, double& value, double defaultValue) {
  // 17 significant digits read back as the same double.
  if (!m_loading) return Store(key, QString::number(value, 'g', 17));
  Load(key, value, defaultValue, [](const QString& t, bool* ok) { return t.toDouble(ok); });
}

void SettingsExchange::ExchangeString(const char* key, std::string& value, const std::string& defaultValue) {
  if (!m_loading) return Store(key, QString::fromStdString(value));
  const QString* text = Find(key);
  value = text ? text->toStdString() : defaultValue;
}

void SettingsExchange::ExchangeColor(const char* key, std::uint32_t& value, std::uint32_t defaultValue) {
  ExchangeU32(key, value, defaultValue);
}
