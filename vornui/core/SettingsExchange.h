#pragma once
// Reads or writes option records key by key, each key with its default,
// in one section of a settings document. Loading never changes the
// document; a key that is missing or does not hold a value of its type
// takes its default (the latter is logged). Storing replaces the key's
// value in place and leaves every other key and section as it is.
//
// With defaults omitted (the frames' files) a value equal to its default is
// not written, and a key left from an earlier save is removed, so the file
// holds only what differs. Without (the server's section) every key is
// written. Sections of an exchange omit as it does.
//
// Values are element text: integers in decimal, bools as the 32-bit
// integers 0 and 1, reals with the digits that read back exactly, colours
// as the 32-bit integer (red in the low byte).

#include "vornui/core/SettingsDocument.h"

#include <cstdint>
#include <string>
#include <vector>

class SettingsEnumerator;

class SettingsExchange {
 public:
  // node may be null only when loading: every key then takes its default.
  SettingsExchange(SettingsNode* node, bool loading, bool omitDefaults = false)
      : m_node(node), m_loading(loading), m_omitDefaults(omitDefaults) {}
  static SettingsExchange ForLoading(const SettingsDocument& document);
  static SettingsExchange ForStoring(SettingsDocument& document, bool omitDefaults = false);

  bool IsLoading() const { return m_loading; }
  bool OmitsDefaults() const { return m_omitDefaults; }
  // The child section of that name; created when storing.
  SettingsExchange Section(const QString& name) const;
  // The enumerated entries of the child section of that name. Storing
  // replaces the section's entries by count new ones; loading finds the
  // stored ones (count is not used).
  SettingsEnumerator Entries(const QString& name, int count = 0) const;

  // Flag (bool), 4-byte boolean (0 or 1 in an int), byte, 16-bit and 32-bit
  // integers, reals and text.
  void ExchangeBool(const char* key, bool& value, bool defaultValue);
  void ExchangeBool32(const char* key, std::int32_t& value, std::int32_t defaultValue);
  void ExchangeU8(const char* key, std::uint8_t& value, std::uint8_t defaultValue);
  void ExchangeI16(const char* key, std::int16_t& value, std::int16_t defaultValue);
  void ExchangeI32(const char* key, std::int32_t& value, std::int32_t defaultValue);
  // Unsigned in decimal: a negative text is not a value of this kind.
  void ExchangeU32(const char* key, std::uint32_t& value, std::uint32_t defaultValue);
  // Unsigned through the 32-bit integer: written as the signed value of the
  // same bits (4294967295 as -1); reads either form back to those bits.
  void ExchangeUInt(const char* key, std::uint32_t& value, std::uint32_t defaultValue);
  void ExchangeFloat(const char* key, float& value, float defaultValue);
  void ExchangeDouble(const char* key, double& value, double defaultValue);
  void ExchangeString(const char* key, std::string& value, const std::string& defaultValue);
  void ExchangeColor(const char* key, std::uint32_t& value, std::uint32_t defaultValue);
  // Storing: the child section of section's name becomes a copy of it, with
  // its keys, entries and sub-sections (a part of the program that is not
  // there to write its section keeps what it wrote last). Loading: nothing.
  void CopySection(const SettingsNode& section);

 private:
  // The key's stored text when loading, null when the key is missing.
  const QString* Find(const char* key) const;
  template <typename T, typename Parse>
  void Load(const char* key, T& value, T defaultValue, Parse parse) const;
  template <typename T>
  void Store(const char* key, const T& value, const T& defaultValue, QString text);
  void LogUnreadable(const char* key, const QString& text) const;

  SettingsNode* m_node;
  bool m_loading;
  bool m_omitDefaults;
};

// PX_UInt of the option records: ExchangeUInt.
inline void PX_UInt(SettingsExchange& exchange, const char* key, std::uint32_t& value, std::uint32_t defaultValue) {
  exchange.ExchangeUInt(key, value, defaultValue);
}

// Hands out one section per entry, in order.
class SettingsEnumerator {
 public:
  // Loading: the entries found; storing: the entries made.
  int Count() const { return int(m_entries.size()); }
  // The next entry; past the last, an empty one when loading and a new one
  // when storing.
  SettingsExchange Next();

 private:
  friend class SettingsExchange;
  SettingsEnumerator(SettingsNode* section, bool loading, bool omitDefaults)
      : m_section(section), m_loading(loading), m_omitDefaults(omitDefaults) {}

  SettingsNode* m_section;
  bool m_loading;
  bool m_omitDefaults;
  std::vector<SettingsNode*> m_entries;
  std::size_t m_next = 0;
};
