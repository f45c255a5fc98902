#pragma once
// Reads or writes option records key by key, each key with its default,
// in one section of a settings document. Loading never changes the
// document; a key that is missing or does not hold a value of its type
// takes its default (the latter is logged). Storing replaces the key's
// value in place and leaves every other key and section as it is.
//
// Values are element text: integers in decimal, bools as the 32-bit
// integers 0 and 1, doubles with the digits that read back exactly,
// colours as the 32-bit integer (red in the low byte).

#include "vornui/core/SettingsDocument.h"

#include <cstdint>
#include <string>

class SettingsExchange {
 public:
  // node may be null only when loading: every key then takes its default.
  SettingsExchange(SettingsNode* node, bool loading) : m_node(node), m_loading(loading) {}
  static SettingsExchange ForLoading(const SettingsDocument& document);
  static SettingsExchange ForStoring(SettingsDocument& document);

  bool IsLoading() const { return m_loading; }
  // The child section of that name; created when storing.
  SettingsExchange Section(const QString& name) const;

  void ExchangeU32(const char* key, std::uint32_t& value, std::uint32_t defaultValue);
  void ExchangeI32(const char* key, std::int32_t& value, std::int32_t defaultValue);
  void ExchangeBool(const char* key, bool& value, bool defaultValue);
  void ExchangeDouble(const char* key, double& value, double defaultValue);
  void ExchangeString(const char* key, std::string& value, const std::string& defaultValue);
  void ExchangeColor(const char* key, std::uint32_t& value, std::uint32_t defaultValue);

 private:
  // The key's stored text when loading, null when the key is missing.
  const QString* Find(const char* key) const;
  template <typename T, typename Parse>
  void Load(const char* key, T& value, T defaultValue, Parse parse) const;
  void Store(const char* key, QString text);
  void LogUnreadable(const char* key, const QString& text) const;

  SettingsNode* m_node;
  bool m_loading;
};
