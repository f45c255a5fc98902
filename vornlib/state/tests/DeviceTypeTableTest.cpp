/*
 * Checks the one shared table of device types, both by rules that hold for all its rows and by
 * exact values of chosen rows. Rows are reached by code through Find, by position through
 * GetEntry, or by walking Entries. The gain, capability and sort method tests then ask the rows
 * themselves. The tests only read the table, so they can run in any order.
 */
#include "vornlib/state/DeviceTypeTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace cap = device_capability;

// A missing code is reported as a failure here, and the caller gets a default entry so that it can
// go on without a null pointer. That entry has ordinary default values, so a later comparison may
// still pass; the failure recorded here is what counts.
const DeviceTypeInfo& entry(std::uint16_t code) {
  const DeviceTypeInfo* e = DeviceTypeTable::Instance().Find(code);
  EXPECT_NE(e, nullptr) << code;
  static const DeviceTypeInfo none;
  return e ? *e : none;
}

// The strict comparison rules out duplicate codes as well as a wrong order. Adding or removing a
// row means changing the count here and in the thread test.
TEST(DeviceTypeTable, Holds50EntriesAscendingByCode) {
  const auto& entries = DeviceTypeTable::Instance().Entries();
  ASSERT_EQ(entries.size(), 50u);
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].code, entries[i].code);
}

TEST(DeviceTypeTable, EveryEntryIsNamedAndServedConsistently) {
  for (const DeviceTypeInfo& e : DeviceTypeTable::Instance().Entries()) {
    SCOPED_TRACE(e.code);
    EXPECT_FALSE(e.name.empty());
    EXPECT_FALSE(e.description.empty());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(e.symbol.rfind("DEV_", 0), 0u) << e.symbol;
    EXPECT_TRUE(e.package == device_package::None || e.package == device_package::Module ||
                e.package == device_package::BuiltIn);
    // A module file is named exactly when the package is Module, except for code 0, which must
    // name none whatever its package.
    const bool needsModule = e.package == device_package::Module && e.code != 0;
    EXPECT_EQ(!e.module.empty(), needsModule) << e.module;
    if (needsModule) {
      EXPECT_TRUE(e.module.ends_with(".so")) << e.module;
    }
    // An empty list passes, and so do equal neighbours.
    EXPECT_TRUE(std::is_sorted(e.gains.begin(), e.gains.end()));
  }
}

// Code 0 has a row, the first one, yet Find answers null for it just as for an unknown code.
// Callers that look up by code therefore never receive the null device.
TEST(DeviceTypeTable, FindsEveryCodeButTheNullDevice) {
  const DeviceTypeTable& table = DeviceTypeTable::Instance();
  EXPECT_EQ(table.Entries().front().code, 0);
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_EQ(table.Find(9999), nullptr);
  EXPECT_EQ(table.Find(0xFFFF), nullptr);
  ASSERT_NE(table.Find(700), nullptr);
  EXPECT_EQ(table.Find(700)->symbol, "DEV_BASIC_SORTER");
  EXPECT_EQ(table.Find(700)->name, "Basic Sorting");
  for (const DeviceTypeInfo& e : table.Entries()) {
    if (e.code != 0) {
      // Comparing addresses shows that Find returns the table's own row and not a copy or a
      // neighbour.
      EXPECT_EQ(table.Find(e.code), &e) << e.code;
    }
  }
}

// These are also the values that entry() hands out for a code it can't find.
TEST(DeviceTypeTable, NewEntriesHaveTheDocumentedDefaults) {
  const DeviceTypeInfo e;
  EXPECT_EQ(e.package, device_package::Module);
  EXPECT_EQ(e.defaultGain, 1.0f);
  EXPECT_EQ(e.digitizingOption, 1u);
  EXPECT_EQ(e.sortMethodDefault, 2u);
  EXPECT_EQ(e.unitOption, 2u);
}

// The numbers compared here are whole and small enough for a float to hold exactly, so plain
// equality is right.
TEST(DeviceTypeTable, KeepsTheRowsTheSystemReliesOn) {
  const DeviceTypeInfo& emulo = entry(500);
  EXPECT_EQ(emulo.symbol, "DEV_EMULO");
  EXPECT_EQ(emulo.module, "Emulo.so");
  EXPECT_EQ(emulo.optionsTitle, "Data Generation Options");
  EXPECT_EQ(emulo.gainMode, device_gain_mode::Continuous);
  EXPECT_TRUE(emulo.gains.empty());
  EXPECT_EQ(emulo.digitizingOption, 2u);
  EXPECT_EQ(emulo.defaultRate, 40000.0);
  EXPECT_EQ(emulo.frequency, 250000u);
  EXPECT_EQ(emulo.voltageRange.low, -5.0f);
  EXPECT_EQ(emulo.voltageRange.high, 5.0f);
  EXPECT_EQ(emulo.producedDataTypes, std::vector<std::uint8_t>{63});

  const DeviceTypeInfo& hsx = entry(552);
  EXPECT_EQ(hsx.name, "HSX");
  EXPECT_EQ(hsx.gainMode, device_gain_mode::Fixed);
  EXPECT_EQ(hsx.gains, std::vector<float>{783.0f});
  EXPECT_EQ(entry(551).maxParts, 4);
  EXPECT_EQ(entry(1).package, device_package::BuiltIn);
  EXPECT_EQ(entry(585).sourceLabel, "AIF");
  EXPECT_EQ(entry(11000).package, device_package::None);
  EXPECT_EQ(entry(52).trodality, 4u);
  EXPECT_EQ(entry(60).plateArrangement.size(), 64u);
  // Two neighbouring codes with different ranges, so a value that slipped to the next row would
  // show.
  EXPECT_EQ(entry(532).voltageRange.high, 5.0f);
  EXPECT_EQ(entry(533).voltageRange.high, 0.0f);
}

// Checks the count and both ends, not the values between. The last gain is 32 times the first in
// each row, as with 250 and 8000, which fits 32 equal steps that start at one step.
TEST(DeviceTypeTable, BuildsGainListsInSteps) {
  struct Row {
    std::uint16_t code;
    float first, last, defaultGain;
  };
  const Row rows[] = {{10, 1, 32, 1}, {11, 10, 320, 10}, {12, 20, 640, 20}, {491, 250, 8000, 250}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const DeviceTypeInfo& e = entry(row.code);
    ASSERT_EQ(e.gains.size(), 32u);
    EXPECT_EQ(e.gains.front(), row.first);
    EXPECT_EQ(e.gains.back(), row.last);
    EXPECT_EQ(e.defaultGain, row.defaultGain);
  }
}

// Between two listed gains the calls part: 100 goes up to 250 or down to 50. Outside the list both
// give the nearest end, so 5000 becomes 1000 even when asked for at or above, and 10 becomes 50
// even when asked for at or below.
TEST(DeviceTypeInfoGain, SnapsToTheListedGains) {
  const DeviceTypeInfo& voltara = entry(550);
  ASSERT_EQ(voltara.gains, (std::vector<float>{50, 250, 1000}));
  struct Row {
    float value, atOrAbove, atOrBelow;
  };
  const Row rows[] = {{100, 250, 50}, {250, 250, 250}, {5000, 1000, 1000}, {10, 50, 50}, {50, 50, 50}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(voltara.GetGainAtOrAbove(row.value), row.atOrAbove);
    EXPECT_EQ(voltara.GetGainAtOrBelow(row.value), row.atOrBelow);
  }
}

// Code 500 has an empty gain list, so there is nothing to snap to.
TEST(DeviceTypeInfoGain, WithoutAListKeepsTheValue) {
  EXPECT_EQ(entry(500).GetGainAtOrAbove(3.5f), 3.5f);
  EXPECT_EQ(entry(500).GetGainAtOrBelow(3.5f), 3.5f);
}

// Each kind is asked of every row, so a code missing from a set fails just like one too many. A
// new device type with a capability must be added to the matching set. Kinds 0, 15 and -1 must
// hold for no row.
TEST(DeviceTypeInfoCapability, HoldsForExactlyTheTypesThatHaveIt) {
  struct Row {
    int kind;
    std::set<std::uint16_t> codes;
  };
  const std::set<std::uint16_t> gain = {100, 101, 200, 203, 204, 400, 401, 402, 403, 460, 461, 450,
                                        491, 500, 550, 551, 552, 10,  11,  12};
  const Row rows[] = {
      {cap::Options, {1, 500}},
      {cap::Stimulation, {}},
      {cap::Trodality, {50, 51, 52, 55, 56, 60}},
      {cap::ElectrodePositioning, {60}},
      {cap::ChannelRemapping, {60, 500}},
      {cap::Referencing, {491}},
      {cap::Gain, gain},
      {cap::Filtering, {580, 582, 584, 585, 10, 11, 12}},
      {cap::HighPass, {580}},
      {cap::LowPass, {582, 584, 585, 10, 11, 12}},
      {cap::Digitizing, {500, 510, 530, 531, 532, 533, 550, 551, 552, 10, 11, 12}},
      {cap::Resampling, {582}},
      {cap::Thresholding, {600, 10, 11, 12}},
      {cap::Sorting, {700, 30}},
      {0, {}},
      {15, {}},
      {-1, {}},
  };
  for (const Row& row : rows) {
    for (const DeviceTypeInfo& e : DeviceTypeTable::Instance().Entries()) {
      EXPECT_EQ(e.HasCapability(row.kind), row.codes.count(e.code) == 1)
          << "kind " << row.kind << ", code " << e.code;
    }
  }
}

// Codes 700 and 30 both have the Sorting capability but different methods, so the capability alone
// doesn't tell which methods are allowed. Code 550 lacks it and refuses method 2.
TEST(DeviceTypeInfoSortMethod, IsSupportedOnlyWhenListed) {
  EXPECT_TRUE(entry(700).SupportsSortMethod(7));
  EXPECT_FALSE(entry(30).SupportsSortMethod(7));
  EXPECT_TRUE(entry(30).SupportsSortMethod(2));
  EXPECT_TRUE(entry(30).SupportsSortMethod(3));
  EXPECT_FALSE(entry(550).SupportsSortMethod(2));
}

// Each thread writes its own slot, and the slots are read only after both joins, so the test
// itself has no data race. If an earlier test already asked for the table, this checks only that
// all callers get the same one.
TEST(DeviceTypeTableInstance, IsOneTableForThreadsThatAskAtOnce) {
  const DeviceTypeTable* seen[2] = {};
  std::thread a([&] { seen[0] = &DeviceTypeTable::Instance(); });
  std::thread b([&] { seen[1] = &DeviceTypeTable::Instance(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &DeviceTypeTable::Instance());
  EXPECT_EQ(seen[0]->Entries().size(), 50u);
}

}  // namespace

// Positions run from 0 to Count() - 1, and Count() itself gives null. The sizes are asserted first
// because the loop indexes Entries by Count().
TEST(DeviceTypeTable, EntriesArePositionedInAscendingCodeOrder) {
  const DeviceTypeTable& table = DeviceTypeTable::Instance();
  ASSERT_EQ(table.Count(), table.Entries().size());
  for (std::size_t i = 0; i < table.Count(); ++i) EXPECT_EQ(table.GetEntry(i), &table.Entries()[i]);
  for (std::size_t i = 1; i < table.Count(); ++i) EXPECT_LT(table.GetEntry(i - 1)->code, table.GetEntry(i)->code);
  EXPECT_EQ(table.GetEntry(table.Count()), nullptr);
}

// The expected names are strings, so the text is compared and not the address. The position in
// each list is the number looked up: categories run from 0 to 14 and signal types from 0 to 8, and
// the next number gives null.
TEST(DeviceTypeTable, NamesEveryCategoryAndSignalTypeItUses) {
  const std::vector<std::string> categories = {
      "None",       "Digital Electronics", "Analog Electronics", "Digital Input/Output",  "Stimulators",
      "Advancers",  "Electrodes",          "HeadStages",         "Amplifiers",            "Digitizers",
      "Digitizing Amplifiers", "Analog Output", "Hardware",      "Software",              "Legacy Hardware"};
  for (std::uint32_t i = 0; i < categories.size(); ++i) EXPECT_EQ(DeviceCategoryName(i), categories[i]);
  EXPECT_EQ(DeviceCategoryName(15), nullptr);
  const std::vector<std::string> signals = {"None",        "Analog Raw", "Digitized", "Spike Segments", "Sorted Spikes",
                                            "Digital Raw", "Digital",    "Variables", "Coordinates"};
  for (std::uint32_t i = 0; i < signals.size(); ++i) EXPECT_EQ(SignalTypeName(i), signals[i]);
  EXPECT_EQ(SignalTypeName(9), nullptr);
  // A row with a category or signal number outside those ranges would have no name to show.
  for (const DeviceTypeInfo& e : DeviceTypeTable::Instance().Entries()) {
    EXPECT_NE(DeviceCategoryName(e.category), nullptr) << e.code;
    EXPECT_NE(SignalTypeName(e.inputSignal), nullptr) << e.code;
    EXPECT_NE(SignalTypeName(e.outputSignal), nullptr) << e.code;
  }
}
