#pragma once
// A device client's persistent settings: member variables registered by name
// and type, written to and read from the small XML document that travels in
// the device's DevSettings packet. Subclasses are plain records that set
// their defaults and register their members in the constructor.
//
// The registered pointers point into the object itself, so a copy would
// write to the original's members; copying and moving are therefore deleted.

#include <map>
#include <string>
#include <variant>

class DevSettings {
 public:
  DevSettings() = default;
  DevSettings(const DevSettings&) = delete;
  DevSettings& operator=(const DevSettings&) = delete;

  // Root element name; "Settings" when empty. A leading slash is optional.
  void SetRoot(std::string root) { m_strRoot = std::move(root); }

  // Insert or replace the entry of that name. Null arguments are ignored.
  void RegisterInt(const char* name, int* v) { Register(name, v); }
  void RegisterBool(const char* name, bool* v) { Register(name, v); }
  void RegisterFloat(const char* name, float* v) { Register(name, v); }
  void RegisterDouble(const char* name, double* v) { Register(name, v); }
  void RegisterString(const char* name, std::string* v) { Register(name, v); }

  // The document of the current values; valid until the next call or the
  // destruction of the settings.
  const char* ToXml();
  // Assigns every registered element of the text; a null or empty text
  // changes nothing. Always true: unknown or malformed parts are passed over.
  bool FromXml(const char* text);

 private:
  // The variant's index + 1 is the entry's type code of the settings format
  // (1 int, 2 bool, 3 float, 4 double, 5 string).
  using Entry = std::variant<int*, bool*, float*, double*, std::string*>;

  template <typename T>
  void Register(const char* name, T* v) {
    if (name && v) m_entries.insert_or_assign(std::string(name), Entry(v));
  }
  std::string RootPath() const;
  static std::string FormatValue(const Entry& entry);
  static void AssignValue(const Entry& entry, const std::string& text);

  std::string m_strXml;
  std::string m_strRoot;
  std::map<std::string, Entry> m_entries;
};
