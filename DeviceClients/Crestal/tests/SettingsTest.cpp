// The settings, their XML and the rules of the settings dialog.

#include "CrestalSettings.h"
#include "ThreshDevSettingsDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Each row pairs a spike channel count and a trodality with the default rate expected for them.
// Trodality matters: 384 channels give 300 at trodality 1 but 200 at trodality 4. Counts between
// the usual sizes are not interpolated: 50 channels at trodality 2 expect 200, although 48 and 64
// channels expect 1500 and 1300 in their rows.
TEST(CrestalSettings, AutomaticRateLimitFollowsTheSpikeChannels) {
  struct Row {
    int channels, trodality, rate;
  };
  const Row rows[] = {{0, 1, 0},     {1, 1, 1500},   {32, 1, 1500},  {48, 4, 1500}, {64, 1, 1300}, {96, 1, 900},
                      {128, 1, 600}, {192, 1, 450},  {256, 4, 300},  {384, 1, 300}, {384, 4, 200}, {50, 2, 200},
                      {1024, 1, 300}};
  for (const Row& r : rows)
    EXPECT_EQ(GetDefaultMaxSpikeRate(r.channels, r.trodality), r.rate) << r.channels << " " << r.trodality;
}

TEST(CrestalSettings, RoundTripThroughXml) {
  CrestalSettings a;
  // The defaults are checked first because the values written below must differ from them.
  // Otherwise a FromXml that read nothing would leave the second object at its defaults and still
  // pass.
  EXPECT_EQ(a.m_defaultThresh, -0.15f);
  EXPECT_TRUE(a.m_bEnableThrottling);
  EXPECT_EQ(a.m_throttlingIntervalSecs, 250);
  a.m_defaultThresh = -0.25f;
  a.m_timestampingMode = 3;
  a.m_bResampledAlignment = true;
  a.m_bEnableThrottling = false;
  a.m_maxPerChanSpikeRate = 700;
  a.m_throttlingIntervalSecs = 500;
  a.m_RTZ = 1;
  const std::string xml = a.ToXml();
  EXPECT_NE(xml.find("m_maxPerChanSpikeRate"), std::string::npos);
  CrestalSettings b;
  b.FromXml(xml.c_str());
  // Exact comparison works here because -0.25 has an exact binary form and a short decimal one, so
  // the text loses nothing.
  EXPECT_EQ(b.m_defaultThresh, -0.25f);
  EXPECT_EQ(b.m_timestampingMode, 3);
  EXPECT_TRUE(b.m_bResampledAlignment);
  EXPECT_FALSE(b.m_bEnableThrottling);
  EXPECT_EQ(b.m_maxPerChanSpikeRate, 700);
  EXPECT_EQ(b.m_throttlingIntervalSecs, 500);
  EXPECT_EQ(b.m_RTZ, 1);
}

TEST(CrestalSettings, DialogValuesAreClampedWhenTakenBack) {
  struct Row {
    const char* label;
    float threshold;
    int rate, interval;
    float storedThreshold;
    int storedRate, storedInterval;
  };
  // Rate and interval are pulled to the nearest limit, 20 to 2000 and 100 to 1000. A threshold
  // outside -1 to 1 is not: 1.5 ends as -0.15, the value a fresh settings object already holds.
  const Row rows[] = {
      {"InRange", -0.3f, 500, 250, -0.3f, 500, 250},
      {"RateBelowTwenty", -0.3f, 10, 250, -0.3f, 20, 250},
      {"RateAboveTwoThousand", -0.3f, 5000, 250, -0.3f, 2000, 250},
      {"IntervalAboveASecond", -0.3f, 500, 5000, -0.3f, 500, 1000},
      {"IntervalBelowATenth", -0.3f, 500, 5, -0.3f, 500, 100},
      {"ThresholdOutsideOne", 1.5f, 500, 250, -0.15f, 500, 250},
      {"ThresholdBelowMinusOne", -1.5f, 500, 250, -0.15f, 500, 250},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    CrestalSettings s;
    CrestalDialogValues v = DialogValuesOf(s);
    v.defaultThresh = r.threshold;
    v.maxPerChanSpikeRate = r.rate;
    v.intervalMs = r.interval;
    v.rtz = 1;
    v.timestampingMode = 1;
    v.resampledAlignment = true;
    ApplyDialogValues(s, v);
    EXPECT_EQ(s.m_defaultThresh, r.storedThreshold);
    EXPECT_EQ(s.m_maxPerChanSpikeRate, r.storedRate);
    EXPECT_EQ(s.m_throttlingIntervalSecs, r.storedInterval);
    EXPECT_EQ(s.m_RTZ, 1);
    EXPECT_EQ(s.m_timestampingMode, 1);
    EXPECT_TRUE(s.m_bResampledAlignment);
  }
}

QApplication& app() {
  static int argc = 1;
  static char name[] = "crestal_tests";
  static char* argv[] = {name, nullptr};
  // Widgets need a living QApplication, so the first call builds one and later calls reuse it. The
  // argument count and array are static because Qt refers to them for as long as the application
  // lives. The last argument of setenv keeps a platform that the environment has already chosen.
  static std::unique_ptr<QApplication> instance = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *instance;
}

TEST(ThreshDevSettingsDlg, ShowsAndTakesBackTheValues) {
  app();
  ThreshDevSettingsDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), "Thresholding Configuration");
  CrestalDialogValues v;
  v.defaultThresh = -0.2f;
  v.rtz = 1;
  v.timestampingMode = 0;
  v.resampledAlignment = false;
  v.maxPerChanSpikeRate = 1500;
  v.intervalMs = 250;
  dlg.SetValues(v);
  EXPECT_FALSE(dlg.AlignmentCheck()->isEnabled()) << "no alignment with the crossing time";
  EXPECT_FALSE(dlg.ModeGroup()->button(2)->isEnabled()) << "first-peak mode is offered disabled";
  EXPECT_EQ(dlg.RateEdit()->text(), "1500");

  // The buttons are clicked rather than set, so the dialog's own signal handling has to enable and
  // disable the alignment box.
  dlg.ModeGroup()->button(1)->click();
  EXPECT_TRUE(dlg.AlignmentCheck()->isEnabled());
  dlg.AlignmentCheck()->setChecked(true);
  dlg.ModeGroup()->button(0)->click();
  EXPECT_FALSE(dlg.AlignmentCheck()->isEnabled());
  dlg.ModeGroup()->button(3)->click();
  // Both texts lie outside the limits on purpose: the checks below expect 10 to come back as 20
  // and 5000 as 1000.
  dlg.RateEdit()->setText("10");
  dlg.IntervalEdit()->setText("5000");

  CrestalSettings s;
  ApplyDialogValues(s, dlg.Values());
  EXPECT_EQ(s.m_timestampingMode, 3);
  EXPECT_EQ(s.m_RTZ, 1);
  EXPECT_FLOAT_EQ(s.m_defaultThresh, -0.2f);
  EXPECT_EQ(s.m_maxPerChanSpikeRate, 20);
  EXPECT_EQ(s.m_throttlingIntervalSecs, 1000);
}

}  // namespace
