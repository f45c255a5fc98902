#pragma once
// A frame's settings file: the program's own option sections, read whole
// and written whole, keys at their defaults left out.

#include "vornui/core/SettingsExchange.h"

#include <optional>
#include <string>

// The program's side: its sections, exchanged under the document's root.
class AppSettings {
 public:
  virtual ~AppSettings() = default;
  virtual void LoadAppSettings(SettingsExchange& root) = 0;
  virtual void SaveAppSettings(SettingsExchange& root) = 0;
};

class SettingsFile {
 public:
  // What NewSettings gives the frame to show when it cannot write the file.
  static constexpr const char* kCannotCreateText = "Cannot open new settings file!";
  // The text of a new settings file.
  static const QByteArray& EmptyText();

  explicit SettingsFile(std::string path) : m_path(std::move(path)) {}
  const std::string& Path() const { return m_path; }

  // A missing or unreadable file reads as the empty document, so every
  // option takes its default (the reason is logged). Always true.
  bool LoadSettings(AppSettings& app) const;
  // False (logged) when the file cannot be written; the old file stays.
  bool SaveSettings(AppSettings& app) const;
  // Replaces the file by the empty text and loads it back, which gives every
  // option its default. When the file cannot be written the old file and
  // the options stay as they were (logged), and the result is the message
  // for the user.
  [[nodiscard]] std::optional<std::string> NewSettings(AppSettings& app) const;

 private:
  std::string m_path;
};
