#pragma once
// "Emulo Device Options": the settings dialog. Its rules (what the fields
// accept, how they reach the settings, the file filter) are plain functions
// the tests call without a window; the dialog only shows the fields.

#include <string>

class EmuloSettings;

struct EmuloDialogFields {
  int method = 1;  // the radio group: 0 random, 1 square wave, 2 play the .ddt file
  std::string frequency;
  std::string noiseAmplitude;
  bool log = false;
  std::string minVoltage;
  std::string maxVoltage;
  std::string ddtPath;
};

EmuloDialogFields FieldsFromSettings(const EmuloSettings& settings);
// The empty text when the fields can be taken; else what to tell the user.
std::string ValidateEmuloFields(const EmuloDialogFields& fields);
// Copies validated fields into the settings.
void ApplyEmuloFields(const EmuloDialogFields& fields, EmuloSettings& settings);
// A filter "desc|pattern|desc|pattern||" as the file dialog takes it.
std::string FileDialogFilter(const std::string& filter);

// Runs the dialog modally on the settings (parent: a QWidget or null); true
// when it was closed with OK and the settings took the fields. False at once
// without a widget application.
bool ShowEmuloDevDlg(EmuloSettings& settings, void* parentWindow);
