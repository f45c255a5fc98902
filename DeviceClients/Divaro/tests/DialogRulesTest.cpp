// The settings dialogs' rules without widgets: the OK checks, the lists and
// the conversions between settings and what the dialogs show.

#include "DivaroDialogRules.h"

#include <gtest/gtest.h>

namespace {

namespace dd = divaro_dialog;

const std::string kHighpassRange = "Error: spike highpass cutoff frequency must be between 50 - 10000 Hz.";
const std::string kLowpassRange = "Error: spike lowpass cutoff frequency must be between 500 - 10000 Hz.";
const std::string kOrder = "Error: spike highpass cutoff frequency must be less than spike lowpass cutoff frequency.";

TEST(DivaroDialogRules, SpikeOkShowsEveryMessageThatApplies) {
  struct Row {
    int highpass, lowpass;
    std::vector<std::string> messages;
  };
  // Three independent checks whose messages keep a fixed order. The limits themselves are allowed,
  // but equal cutoffs are not: 600 and 600 break the order rule alone. With 300 and 200 the
  // lowpass is both under 500 and below the highpass, so two messages appear.
  const Row rows[] = {
      {300, 6000, {}},
      {300, 200, {kLowpassRange, kOrder}},
      {300, 500, {}},
      {20, 10, {kHighpassRange, kLowpassRange, kOrder}},
      {50, 10000, {}},
      {10001, 10000, {kHighpassRange, kOrder}},
      {600, 600, {kOrder}},
      {49, 499, {kHighpassRange, kLowpassRange}},
  };
  for (const Row& r : rows) EXPECT_EQ(dd::spikeErrors(r.highpass, r.lowpass), r.messages) << r.highpass << " " << r.lowpass;
}

TEST(DivaroDialogRules, FpOkWarnsAboutAliasingAndRefusesTooLowACutoff) {
  struct Row {
    int rate, lowpass;
    bool warns, refuses;
  };
  // The warning begins above half the rate and the refusal below 1% of it, with both limits
  // allowed: at rate 1000, 500 and 10 pass, while at rate 2000 the lower limit is 20 and 19 is
  // refused.
  const Row rows[] = {{1000, 200, false, false}, {1000, 600, true, false}, {1000, 5, false, true},
                      {1000, 10, false, false},  {1000, 500, false, false}, {1001, 501, true, false},
                      {2000, 19, false, true}};
  for (const Row& r : rows) {
    const dd::FpCheck c = dd::fpCheck(r.rate, r.lowpass);
    EXPECT_EQ(!c.warning.empty(), r.warns) << r.rate << " " << r.lowpass;
    EXPECT_EQ(!c.error.empty(), r.refuses) << r.rate << " " << r.lowpass;
  }
  EXPECT_EQ(dd::fpCheck(1000, 5).error,
            "Error: lowpass cutoff frequency cannot be lower than than 1% of the downsampling rate.");
}

TEST(DivaroDialogRules, ListsMapTheirEntriesAndLeaveUnknownValuesUnselected) {
  struct Row {
    int value, poles, type, harmonics;
  };
  // The pole list holds even numbers from 2 to 12, so the index is value / 2 - 1: 4 gives 1 and 12
  // gives 5. Types 1 to 3 and harmonics 1 to 5 map to value - 1. Anything else gives -1, no
  // selection.
  const Row rows[] = {{0, -1, -1, -1}, {1, -1, 0, 0}, {2, 0, 1, 1}, {3, -1, 2, 2},
                      {4, 1, -1, 3},   {5, -1, -1, 4}, {12, 5, -1, -1}, {14, -1, -1, -1}};
  for (const Row& r : rows) {
    EXPECT_EQ(dd::polesIndex(r.value), r.poles) << r.value;
    EXPECT_EQ(dd::typeIndex(r.value), r.type) << r.value;
    EXPECT_EQ(dd::harmonicsIndex(r.value), r.harmonics) << r.value;
  }
  EXPECT_EQ(dd::typeNames(), (std::vector<std::string>{"Butterworth", "Bessel", "Elliptic"}));
}

TEST(DivaroDialogRules, CutoffsShowAsTheDialogsShowThem) {
  DivaroSettings s;
  s.m_highpassFreq = 300.7f;
  s.m_highpassFreqFP = 0.5f;
  s.m_highpassPoles = 1;
  s.m_PLIFilterFreqFP = 55;
  const dd::SpikeValues spike = dd::spikeFrom(s);
  // The spike cutoff is shown as a whole number with its fraction cut off, while the FP highpass
  // keeps its fraction because values such as 0.5 Hz are in use.
  EXPECT_EQ(spike.highpassFreq, 300);
  EXPECT_EQ(spike.highpassPolesIndex, 0) << "a stored 1 shows as 2";
  const dd::FpValues fp = dd::fpFrom(s);
  EXPECT_DOUBLE_EQ(fp.highpassFreq, 0.5);
  EXPECT_FALSE(fp.fiftyHz) << "anything but 50 shows as 60 Hz";

  // Writing back stores what the dialog showed, not what was there before: 300.7 becomes 300 and
  // mains 55 becomes 60, even if the user changed nothing.
  dd::spikeTo(spike, s);
  EXPECT_FLOAT_EQ(s.m_highpassFreq, 300.0f);
  dd::fpTo(fp, s);
  EXPECT_FLOAT_EQ(s.m_highpassFreqFP, 0.5f);
  EXPECT_EQ(s.m_PLIFilterFreqFP, 60);
}

TEST(DivaroDialogRules, AnUnselectedListKeepsTheSettingExceptInTheFpDialog) {
  DivaroSettings s;
  // 7 is odd and 9 is above the five harmonics, so the lists have no entry for them and the
  // indexes become -1.
  s.m_spikeLowpassPoles = 7;
  s.m_lowpassPoles = 7;
  s.m_lowpassPolesAI = 7;
  s.m_PLINumHarmonicsFP = 9;
  dd::spikeTo(dd::spikeFrom(s), s);
  dd::aiTo(dd::aiFrom(s), s);
  EXPECT_EQ(s.m_spikeLowpassPoles, 7);
  EXPECT_EQ(s.m_lowpassPolesAI, 7);
  // The FP conversion has no case for an unselected list and stores 0, so a round trip loses the
  // old values.
  dd::fpTo(dd::fpFrom(s), s);
  EXPECT_EQ(s.m_lowpassPoles, 0);
  EXPECT_EQ(s.m_PLINumHarmonicsFP, 0);
}

}  // namespace
