/*
 * Tests the logic behind the settings dialog without opening a window. Settings are turned into
 * text fields, the fields are validated, and accepted ones are written back into settings.
 * Validation answers with a message, and an empty one means the fields can be applied.
 */
#include "EmuloDevDlg.h"
#include "EmuloSettings.h"

#include <gtest/gtest.h>

namespace {

EmuloDialogFields valid() {
  EmuloSettings defaults;
  return FieldsFromSettings(defaults);
}

TEST(EmuloDialog, TakesTheSettingsAndGivesThemBack) {
  EmuloSettings s;
  s.m_genMethod = 2;
  s.m_dSqWvFreq = 12.5f;
  s.m_bLog = true;
  s.m_strDDTPath = "/data/a.ddt";
  const EmuloDialogFields f = FieldsFromSettings(s);
  // Numbers appear in their short form, 12.5 and -5, without trailing zeros.
  EXPECT_EQ(f.frequency, "12.5");
  EXPECT_EQ(f.minVoltage, "-5");
  EXPECT_EQ(ValidateEmuloFields(f), "");
  EmuloSettings back;
  ApplyEmuloFields(f, back);
  EXPECT_EQ(back.m_genMethod, 2);
  EXPECT_EQ(back.m_dSqWvFreq, 12.5f);
  EXPECT_TRUE(back.m_bLog);
  EXPECT_EQ(back.m_fMaxADCVoltage, 5.0f);
  EXPECT_EQ(back.m_strDDTPath, "/data/a.ddt");
}

TEST(EmuloDialog, RefusesFieldsTheGeneratorCannotUse) {
  struct Row {
    const char* label;
    void (*edit)(EmuloDialogFields&);
    bool accepted;
  };
  // Each row changes a valid set of fields, so the verdict depends on that edit alone. The file
  // path counts only for method 2, the replay: an empty path is refused there and accepted for
  // method 0.
  for (const Row& r : {
           Row{"defaults", [](EmuloDialogFields&) {}, true},
           Row{"no method", [](EmuloDialogFields& f) { f.method = -1; }, false},
           Row{"frequency of text", [](EmuloDialogFields& f) { f.frequency = "ten"; }, false},
           Row{"frequency with trailing text", [](EmuloDialogFields& f) { f.frequency = "10Hz"; }, false},
           Row{"frequency 0", [](EmuloDialogFields& f) { f.frequency = "0"; }, false},
           Row{"frequency infinite", [](EmuloDialogFields& f) { f.frequency = "inf"; }, false},
           Row{"noise 0", [](EmuloDialogFields& f) { f.noiseAmplitude = "0"; }, true},
           Row{"noise negative", [](EmuloDialogFields& f) { f.noiseAmplitude = "-0.1"; }, false},
           Row{"range reversed", [](EmuloDialogFields& f) { f.minVoltage = "5"; f.maxVoltage = "-5"; }, false},
           Row{"range empty", [](EmuloDialogFields& f) { f.maxVoltage = ""; }, false},
           Row{"replay without a file", [](EmuloDialogFields& f) { f.method = 2; f.ddtPath = ""; }, false},
           Row{"no file needed", [](EmuloDialogFields& f) { f.method = 0; f.ddtPath = ""; }, true},
       }) {
    SCOPED_TRACE(r.label);
    EmuloDialogFields f = valid();
    r.edit(f);
    EXPECT_EQ(ValidateEmuloFields(f).empty(), r.accepted) << ValidateEmuloFields(f);
  }
}

TEST(EmuloDialog, ConvertsTheFileFilter) {
  // The input lists label and pattern in turn, separated by bars and closed by two. A label that
  // already contains its pattern is kept as it is; otherwise, as with Data below, the pattern is
  // added in parentheses.
  EXPECT_EQ(FileDialogFilter("Korvan DDT files (*.ddt)|*.ddt|All Files (*.*)|*.*||"),
            "Korvan DDT files (*.ddt);;All Files (*.*)");
  EXPECT_EQ(FileDialogFilter("Data|*.ddt||"), "Data (*.ddt)");
  EXPECT_EQ(FileDialogFilter(""), "");
}

TEST(EmuloDialog, ShowsNothingWithoutAWidgetApplication) {
  EmuloSettings s;
  // Must return false instead of building a widget, as this process has no widget application.
  EXPECT_FALSE(ShowEmuloDevDlg(s, nullptr));
}

}  // namespace
