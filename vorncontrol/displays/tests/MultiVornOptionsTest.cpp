/*
 * Checks how the display's options travel through a settings document and what loading does with
 * missing, damaged or extreme values. One exchange method serves both directions, and the exchange
 * object passed to it decides whether it stores or loads. When storing, the channel list comes
 * from a callback that reports the window's rows, not from the arrays in the options. When
 * loading, the arrays are filled with the valid pairs and the count is set to match. The tests
 * either store real options or write single keys by hand, then load them into fresh options.
 */
#include "vorncontrol/displays/MultiVornOptions.h"

#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// The values lie inside the limits that loading enforces, as otherwise a correct round trip would
// come back changed. Where a fallback is known from the damaged values below, the value here
// differs from it, such as 0.4 against 0.25 for m_xSplitFrac, so a key that is lost shows up. Just
// one of the two unit arrangements is on, because both together load as the row.
MultiVornSettings UnusualSettings() {
  MultiVornSettings s;
  s.m_autoMagInitialUpdateTime = 42.5;
  s.m_autoMagFrac = 0.55;
  s.m_bRedoAutoMagWhenChanAdded = true;
  s.m_tickMode = 1;
  s.m_bFeatureCurrentChannel = true;
  s.m_bSelectedMovesToTop = true;
  s.m_bFitChansInWindow = true;
  s.m_bScopeRapidUpdate = false;
  s.m_bScopesFillColumn = false;
  s.m_bShowIndividualUnitScopes = false;
  s.m_bShowIndividualUnitTimelines = false;
  s.m_bShowScopes = false;
  s.m_bShowUnitSpikeCounts = false;
  s.m_bShowUnitCountsAsPercent = false;
  s.m_bShowUnitVariance = true;
  s.m_bTransparentLabels = true;
  s.m_featuredHMult = 3.25f;
  s.m_rollingVarianceWindowLength = 777;
  s.m_scopeEraseInterval = 3600;
  s.m_bShowUnitRow = false;
  s.m_bShowUnitCol = true;
  s.m_varianceEnvelopeSigmas = 1.5f;
  s.m_envelopeShadePercent = 65;
  s.m_bRespondToMagChanges = false;
  s.m_xSplitFrac = 0.4f;
  s.m_rowHContMult = 0.7f;
  s.m_rowHSpikeMult = 2.2f;
  s.m_rowHEvtMult = 0.3f;
  s.m_sweepWidthSecs = 20.0;
  s.m_bShowSlowContAsSpectrogram = true;
  s.m_oversample = 64;
  s.m_FFTSize = 256;
  s.m_maxFreq = 150.5f;
  s.m_minFreq = 1.25f;
  s.m_bFillSpectralGraph = false;
  return s;
}

// Loads into a new object, so nothing can carry over from the options that were stored and a
// missing key shows its default.
MultiVornOptions Loaded(const SettingsDocument& doc) {
  MultiVornOptions loaded;
  SettingsExchange in = SettingsExchange::ForLoading(doc);
  loaded.DoPropExchange(in);
  return loaded;
}

// A document whose keys were written by hand, as a damaged or edited layout.
SettingsDocument Written(const std::function<void(SettingsExchange&)>& write) {
  SettingsDocument doc;
  SettingsExchange out = SettingsExchange::ForStoring(doc);
  write(out);
  return doc;
}

// The announced count is written separately from the pairs, so that a test can make the two
// disagree. The longest key used, "m_sources2999", fits the buffer easily.
void WritePairs(SettingsExchange& x, std::int32_t announced, const std::vector<std::pair<int, int>>& pairs) {
  x.ExchangeI32("m_numItems", announced, 0);
  char key[32];
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::int32_t s = pairs[i].first, c = pairs[i].second;
    std::snprintf(key, sizeof key, "m_sources%d", int(i));
    x.ExchangeI32(key, s, 0);
    std::snprintf(key, sizeof key, "m_chans%d", int(i));
    x.ExchangeI32(key, c, 0);
  }
}

}  // namespace

TEST(MultiVornOptions, StoreAndLoadRoundTripWithTheWindowsRowsInDisplayOrder) {
  // With defaults omitted, a value equal to its default may be absent from the document, and
  // loading has to restore the same options all the same.
  for (bool omitDefaults : {false, true}) {
    SCOPED_TRACE(omitDefaults);
    MultiVornOptions stored;
    stored.m_settings = UnusualSettings();
    stored.m_bShowToolbar = true;
    stored.m_eToolbarPos = 2;
    // The arrays hold a stale list; the window's rows are what is written.
    stored.m_numItems = 1;
    stored.m_sources[0] = 9;
    stored.m_chans[0] = 9;
    // The rows are sorted neither by source nor by channel, so sorting anywhere on the way would
    // be noticed. The callback below captures them by reference, so they must outlive the
    // exchange.
    const std::vector<MultiVornSavedChannel> rows{{5, 3}, {2, 1}, {5, 1}};
    stored.m_windowChannels = [&] { return rows; };
    SettingsDocument doc;
    SettingsExchange out = SettingsExchange::ForStoring(doc, omitDefaults);
    stored.DoPropExchange(out);

    const MultiVornOptions loaded = Loaded(doc);
    EXPECT_EQ(loaded.m_settings, UnusualSettings());
    EXPECT_TRUE(loaded.m_bShowToolbar);
    EXPECT_EQ(loaded.m_eToolbarPos, 2);
    EXPECT_EQ(loaded.m_numItems, 3);
    EXPECT_EQ(loaded.SavedChannels(), rows);
  }
}

// No callback is set here, which is how the options know that there is no window. The two pairs in
// the arrays are then not written, and a later load finds no count and ends with an empty list.
TEST(MultiVornOptions, WithoutAWindowNothingAfterTheSettingsIsWritten) {
  MultiVornOptions stored;
  stored.m_numItems = 2;
  stored.m_sources[0] = stored.m_sources[1] = 3;
  stored.m_chans[0] = 1;
  stored.m_chans[1] = 2;
  SettingsDocument doc;
  SettingsExchange out = SettingsExchange::ForStoring(doc);
  stored.DoPropExchange(out);
  const QByteArray xml = doc.ToXml();
  EXPECT_TRUE(xml.contains("m_bFillSpectralGraph"));
  EXPECT_FALSE(xml.contains("m_numItems"));
  EXPECT_FALSE(xml.contains("m_sources0"));
  EXPECT_EQ(Loaded(doc).m_numItems, 0);
}

TEST(MultiVornOptions, SavedListKeepsAtMostTheRecordsPairsAndOnlyPairsARowCanBeMadeOf) {
  std::vector<std::pair<int, int>> many;
  // Sources cycle through 1 to 200 and channels run from 1 to 3000, so each pair is valid and the
  // limit of 2048 alone shortens the list.
  for (int i = 0; i < 3000; ++i) many.emplace_back(1 + i % 200, 1 + i);
  struct Case {
    const char* name;
    std::int32_t announced;
    std::vector<std::pair<int, int>> pairs;
    std::vector<MultiVornSavedChannel> kept;
  };
  std::vector<MultiVornSavedChannel> first2048;
  for (int i = 0; i < 2048; ++i) first2048.push_back({std::uint8_t(1 + i % 200), std::uint16_t(1 + i)});
  // A source has to fit 1 to 255 and a channel 1 to 65535. The values 256 and 65536 would turn
  // into 0 if they were narrowed before the check, so the range must be tested on the full
  // integers. The pair 255, 65535 is the largest one accepted.
  const std::vector<Case> cases{
      {"3000 announced: the record's 2048", 3000, many, first2048},
      {"negative: none", -1, {{3, 1}, {4, 2}}, {}},
      {"more announced than written: missing pairs read as 0 and are skipped", 4, {{3, 1}, {4, 2}}, {{3, 1}, {4, 2}}},
      {"fewer announced than written", 1, {{3, 1}, {4, 2}}, {{3, 1}}},
      {"sources and channels out of range skipped, the rest in order",
       7,
       {{0, 1}, {256, 1}, {3, 0}, {3, 65536}, {-2, 5}, {255, 65535}, {1, 1}},
       {{255, 65535}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsDocument doc = Written([&](SettingsExchange& x) { WritePairs(x, c.announced, c.pairs); });
    const MultiVornOptions loaded = Loaded(doc);
    // The count after loading is the number of pairs kept, not the number announced: of the 7 in
    // the last case, 2 remain.
    EXPECT_EQ(loaded.m_numItems, std::int32_t(c.kept.size()));
    EXPECT_EQ(loaded.SavedChannels(), c.kept);
  }
}

TEST(MultiVornOptions, HostileLoadedNumbersKeepThePagesLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  enum Type { kInt, kFloat, kDouble };
  struct Case {
    const char* key;
    Type type;
    // Holds integers, floats and doubles alike, so that one table covers the three types. The
    // value is converted to the key's own type when it is written.
    double stored;
    double expected;
    std::function<double(const MultiVornSettings&)> read;
  };
  const auto fft = [](const MultiVornSettings& s) { return double(s.m_FFTSize); };
  const auto over = [](const MultiVornSettings& s) { return double(s.m_oversample); };
  const auto window = [](const MultiVornSettings& s) { return double(s.m_rollingVarianceWindowLength); };
  const auto sweep = [](const MultiVornSettings& s) { return s.m_sweepWidthSecs; };
  const auto featured = [](const MultiVornSettings& s) { return double(s.m_featuredHMult); };
  const auto spikeW = [](const MultiVornSettings& s) { return double(s.m_rowHSpikeMult); };
  const auto contW = [](const MultiVornSettings& s) { return double(s.m_rowHContMult); };
  const auto evtW = [](const MultiVornSettings& s) { return double(s.m_rowHEvtMult); };
  const auto sigmas = [](const MultiVornSettings& s) { return double(s.m_varianceEnvelopeSigmas); };
  const auto shade = [](const MultiVornSettings& s) { return double(s.m_envelopeShadePercent); };
  const auto erase = [](const MultiVornSettings& s) { return double(s.m_scopeEraseInterval); };
  const auto split = [](const MultiVornSettings& s) { return double(s.m_xSplitFrac); };
  const auto frac = [](const MultiVornSettings& s) { return s.m_autoMagFrac; };
  const auto magTime = [](const MultiVornSettings& s) { return s.m_autoMagInitialUpdateTime; };
  const auto maxF = [](const MultiVornSettings& s) { return double(s.m_maxFreq); };
  const auto minF = [](const MultiVornSettings& s) { return double(s.m_minFreq); };
  // Two rules are at work. Most finite values outside a range move to its nearest limit, such as a
  // sweep of 0.1 s to 2.4 s. Values with no sensible neighbour return to the default: a sweep that
  // is not finite becomes 5 s, a row weight of zero or less gets its own default, and a split of 5
  // becomes 0.25. The FFT size also has to be a power of two from 128 to 1024 and is rounded down,
  // so 600 gives 512.
  const std::vector<Case> cases{
      {"m_FFTSize", kInt, 600, 512, fft},
      {"m_FFTSize", kInt, 4096, 1024, fft},
      {"m_FFTSize", kInt, 0, 128, fft},
      {"m_FFTSize", kInt, -512, 128, fft},
      {"m_FFTSize", kInt, 1024, 1024, fft},
      {"m_oversample", kInt, 0, 2, over},
      {"m_oversample", kInt, 1, 2, over},
      {"m_oversample", kInt, 100000, 128, over},
      {"m_rollingVarianceWindowLength", kInt, 1, 2, window},
      {"m_rollingVarianceWindowLength", kInt, 0, 2, window},
      {"m_rollingVarianceWindowLength", kInt, 2000000000, 1000, window},
      {"m_sweepWidthSecs", kDouble, 0.1, 2.4, sweep},
      {"m_sweepWidthSecs", kDouble, 1e9, 60, sweep},
      {"m_sweepWidthSecs", kDouble, nan, 5, sweep},
      {"m_sweepWidthSecs", kDouble, -inf, 5, sweep},
      {"m_featuredHMult", kFloat, -1, 2.5, featured},
      {"m_featuredHMult", kFloat, 0, 2.5, featured},
      {"m_featuredHMult", kFloat, inf, 2.5, featured},
      {"m_rowHSpikeMult", kFloat, 0, 3.0, spikeW},
      {"m_rowHContMult", kFloat, nan, 1.5, contW},
      {"m_rowHEvtMult", kFloat, -4, 1.0, evtW},
      {"m_varianceEnvelopeSigmas", kFloat, 7, 6, sigmas},
      {"m_varianceEnvelopeSigmas", kFloat, 0.1, 0.5, sigmas},
      {"m_envelopeShadePercent", kInt, 0, 1, shade},
      {"m_envelopeShadePercent", kInt, 250, 100, shade},
      {"m_scopeEraseInterval", kInt, 8000, 7200, erase},
      {"m_scopeEraseInterval", kInt, -5, 0, erase},
      {"m_xSplitFrac", kFloat, 5, 0.25, split},
      {"m_xSplitFrac", kFloat, -0.5, 0.25, split},
      {"m_autoMagFrac", kDouble, 2, 1.0, frac},
      {"m_autoMagFrac", kDouble, 0, 0.01, frac},
      {"m_autoMagInitialUpdateTime", kDouble, 0, 1, magTime},
      {"m_autoMagInitialUpdateTime", kDouble, 1e6, 300, magTime},
      {"m_maxFreq", kFloat, 0, 200, maxF},
      {"m_minFreq", kFloat, -3, 5, minF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.stored));
    const SettingsDocument doc = Written([&](SettingsExchange& x) {
      if (c.type == kInt) {
        // The conversion is defined only for values within 32 bits, which limits what the table
        // may hold for an integer key. Its largest, 2000000000, still fits.
        std::int32_t v = std::int32_t(c.stored);
        x.ExchangeI32(c.key, v, 0);
      } else if (c.type == kFloat) {
        float v = float(c.stored);
        x.ExchangeFloat(c.key, v, 0);
      } else {
        double v = c.stored;
        x.ExchangeDouble(c.key, v, 0);
      }
    });
    const MultiVornOptions loaded = Loaded(doc);
    EXPECT_NEAR(c.read(loaded.m_settings), c.expected, 1e-6);
  }
}

// The row and column arrangements exclude each other, but a document can switch on both. Loading
// resolves this in favour of the row, so later code does not meet both flags set.
TEST(MultiVornOptions, BothUnitArrangementsLoadAsTheRow) {
  const SettingsDocument doc = Written([](SettingsExchange& x) {
    bool on = true;
    x.ExchangeBool("m_bShowUnitRow", on, false);
    x.ExchangeBool("m_bShowUnitCol", on, false);
  });
  const MultiVornOptions loaded = Loaded(doc);
  EXPECT_TRUE(loaded.m_settings.m_bShowUnitRow);
  EXPECT_FALSE(loaded.m_settings.m_bShowUnitCol);
}

TEST(MultiVornOptions, ClearingTheSavedListZeroesItsArrays) {
  MultiVornOptions o;
  o.m_numItems = 2;
  o.m_sources[1] = 4;
  // Index 2047 is the last slot and lies far beyond the count of 2. Clearing must therefore cover
  // the whole array, not just the entries in use.
  o.m_chans[2047] = 9;
  o.ClearSavedChannelList();
  EXPECT_EQ(o.m_numItems, 0);
  EXPECT_EQ(o.m_sources[1], 0);
  EXPECT_EQ(o.m_chans[2047], 0);
  EXPECT_TRUE(o.SavedChannels().empty());
}
