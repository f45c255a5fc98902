/*
 * Connects a program's option sections with its settings file. Each load or save works on a
 * document of its own that lives for that call, and the program exchanges its sections under the
 * root. Creating new settings writes the fixed empty text and then takes the normal load path.
 */
#include "vornui/core/SettingsFile.h"

#include "vornlib/base/VornLog.h"
#include "vornlib/os/AtomicFile.h"

const QByteArray& SettingsFile::EmptyText() {
  static const QByteArray text = QByteArrayLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n <Settings CompactMode=\"1\">\n</Settings>");
  return text;
}

bool SettingsFile::LoadSettings(AppSettings& app) const {
  SettingsDocument document;
  // The result is not needed: every outcome but Loaded leaves the empty document, which the
  // exchange below reads as defaults.
  document.LoadFile(QString::fromStdString(m_path));
  SettingsExchange root = SettingsExchange::ForLoading(document);
  app.LoadAppSettings(root);
  return true;
}

bool SettingsFile::SaveSettings(AppSettings& app) const {
  // Starts empty rather than from the file, so what is saved is exactly what the program
  // exchanges; sections it does not write are gone afterwards.
  SettingsDocument document;
  SettingsExchange root = SettingsExchange::ForStoring(document, true);
  app.SaveAppSettings(root);
  return document.SaveFile(QString::fromStdString(m_path));
}

std::optional<std::string> SettingsFile::NewSettings(AppSettings& app) const {
  // Written aside and renamed over the old file: a failed write keeps it.
  auto file = os::AtomicFile::create(m_path);
  std::string error;
  if (!file) {
    error = file.error();
  } else {
    // A failed write shows in the commit's result.
    (void)file->write(EmptyText().constData(), std::size_t(EmptyText().size()));
    if (auto committed = file->commit(); !committed) error = committed.error();
  }
  if (!error.empty()) {
    VORN_LOG(0, "Cannot create a new settings file: %s", error.c_str());
    // The caller gets the fixed message, while the actual reason goes to the log. Returning here
    // also leaves the program's options untouched.
    return std::string(kCannotCreateText);
  }
  LoadSettings(app);
  return std::nullopt;
}
