/*
 * Checks the table of VDP parameters and the lookups built on it. Some tests walk the whole table
 * for rules that each record must keep, such as order, filled fields and scope; others compare
 * chosen rows with literal names, scopes, labels and descriptions. The rest covers ids outside the
 * table, scope names and the parameter that belongs to each sort method. A new parameter therefore
 * needs the record count changed here, and its id must keep the ascending order.
 */
#include "vornlib/packets/VDPParameterTable.h"

#include "support/VdpBytes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(VDPParameterTable, Holds83RecordsWithStrictlyAscendingIdsFrom0To60001) {
  const auto table = VDPParameterTable();
  // An assertion and not an expectation, so that front() and back() are not reached with an empty
  // table.
  ASSERT_EQ(table.size(), 83u);
  EXPECT_EQ(table.front().id, 0);
  EXPECT_EQ(table.back().id, 60001);
  // Strictly less, so a duplicate id fails as well as a misplaced one.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].id, table[i].id) << table[i].name;
}

TEST(VDPParameterTable, EveryRecordIsComplete) {
  for (const VDPParameterInfo& p : VDPParameterTable()) {
    SCOPED_TRACE(p.name);
    EXPECT_STRNE(p.name, "");
    EXPECT_STRNE(p.label, "");
    EXPECT_STRNE(p.description, "");
    EXPECT_NE(p.formatter, nullptr);
    // Unit is the highest scope, 4; the flag is either 0 or 1.
    EXPECT_LE(p.scope, kVDPParameterScopeUnit);
    EXPECT_LE(p.flag, 1);
  }
}

TEST(VDPParameterTable, OnlyTheUnitDefinitionsArePerUnit) {
  for (const VDPParameterInfo& p : VDPParameterTable()) {
    // Tests membership by id range, so a parameter of another scope must not get an id between
    // these two.
    const bool unitDefinition = p.id >= vdp_param::UNIT_LINES && p.id <= vdp_param::UNIT_ELLIPSOID;
    // Comparing the two truth values checks both directions: unit definitions have unit scope, and
    // nothing else has it.
    EXPECT_EQ(p.scope == kVDPParameterScopeUnit, unitDefinition) << p.name;
  }
}

// Ids 99 and 60002 lie just beside entries, which catches a search that returns a neighbour.
TEST(VDPParameterTable, FindsOnlyIdsThatAreInTheTable) {
  EXPECT_EQ(FindVDPParameter(99), nullptr);
  ASSERT_NE(FindVDPParameter(98), nullptr);
  EXPECT_STREQ(FindVDPParameter(98)->name, "ARM");
  EXPECT_EQ(FindVDPParameter(60002), nullptr);
  EXPECT_EQ(FindVDPParameter(0xFFFF), nullptr);
  // Compares addresses: the lookup returns the table's own record and not a copy.
  for (const VDPParameterInfo& p : VDPParameterTable()) EXPECT_EQ(FindVDPParameter(p.id), &p) << p.name;
}

TEST(VDPParameterTable, NamesScopesAndFlagsOfSampleRows) {
  struct Row {
    std::uint16_t id;
    const char* name;
    std::uint32_t scope;
    std::uint8_t flag;
  };
  const Row rows[] = {
      {vdp_param::NOOP, "NOOP", 0, 0},
      {vdp_param::STATEDUMP_MARKER, "STATEDUMP_MARKER", 0, 0},
      {vdp_param::CREATOR_DATETIME, "CREATOR_DATETIME", 0, 1},
      {vdp_param::TIMESTAMP_FREQ, "TIMESTAMP_FREQ", 0, 1},
      {vdp_param::SELECT_UNIT, "SELECT_UNIT", 3, 0},
      {vdp_param::ADCINPUT_VOLTAGE_RANGE, "ADCINPUT_VOLTAGE_RANGE", 1, 1},
      {vdp_param::GAIN, "GAIN", 2, 0},
      {vdp_param::THRESHOLD, "THRESHOLD", 3, 0},
      {vdp_param::UNIT_ELLIPSE, "UNIT_ELLIPSE", 4, 0},
      {vdp_param::SORT_TRODAL_FEATURESPACE_DEF, "SORT_TRODAL_FEATURESPACE_DEF", 1, 0},
      {vdp_param::START_FILEPTR, "START_FILEPTR", 0, 0},
      {vdp_param::EMULO_NOISE, "EMULO_NOISE", 1, 0},
      {vdp_param::THROTTLE_SPIKES, "THROTTLE_SPIKES", 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(GetVDPParameterName(row.id), row.name);
    EXPECT_EQ(GetVDPParameterScope(row.id), row.scope);
    // The result is used without a null check, so a row added above must have an id that is in the
    // table.
    EXPECT_EQ(FindVDPParameter(row.id)->flag, row.flag);
  }
  // Fixed numbers for three constants, since the rows above would still pass if a constant and its
  // record changed together.
  EXPECT_EQ(vdp_param::TIMESTAMP_FREQ, 100);
  EXPECT_EQ(vdp_param::GAIN, 180);
  EXPECT_EQ(vdp_param::THRESHOLD, 200);
}

// Callers get a usable name and scope instead of null; scope 0 alone does not tell an unknown id
// from a known one.
TEST(VDPParameterTable, AnIdOutsideTheTableIsUnknownWithScope0) {
  EXPECT_STREQ(GetVDPParameterName(3), "UNKNOWN");
  EXPECT_EQ(GetVDPParameterScope(3), 0u);
  EXPECT_EQ(GetVDPParameterScope(vdp_param::UNIT_BOXES), 4u);
}

// Ids 160 and 165 share a label, so a label cannot serve as a key.
TEST(VDPParameterTable, KeepsLabelsAndDescriptionsVerbatim) {
  struct Row {
    std::uint16_t id;
    const char* label;
    const char* description;
  };
  const Row rows[] = {
      {0, "Null Command", "No-op Command"},
      {1, "State Dump Marker", "Requests a state dump, indicates the beginning and end of a state dump"},
      {130, "ADC Input Minimum Voltage", "Voltage range at ADC input"},
      {160, "Samples Per Spike", "The number of samples per spike"},
      {165, "Samples Per Spike", "The number of samples before the trigger"},
      {506, "Starting VDP File Pointer",
       "A file pointer (ULONGLONG offset from start) where the VDP(s) for a Source/Channel begin"},
      {60001, "SpikeThrottling", "Spike throttling status: 0 or 1 = no throttling, >1 = throttled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_STREQ(FindVDPParameter(row.id)->label, row.label);
    EXPECT_STREQ(FindVDPParameter(row.id)->description, row.description);
  }
}

// The VDP holds a readable 1.5, so any formatter that ran would leave text; both overloads write
// to the same stream.
TEST(VDPParameterTable, FormattingAnUnknownIdWritesNothing) {
  const auto cmd = testsupport::VdpBytes(22, 32).u16(4, 3).lengthWords(2).f32(16, 1.5f);
  std::ostringstream os;
  FormatVDPParameterValue(3, os, cmd.span());
  FormatVDPParameterValue(3, os, cmd.bytes().data());
  EXPECT_EQ(os.str(), "");
}

TEST(VDPParameterTable, NamesScopes) {
  EXPECT_STREQ(GetParameterScopeName(0), "Always Enabled");
  EXPECT_STREQ(GetParameterScopeName(1), "Device");
  EXPECT_STREQ(GetParameterScopeName(2), "Source");
  EXPECT_STREQ(GetParameterScopeName(3), "Channel");
  // Unit scope is valid in the table but has no name of its own, so it reads like an out-of-range
  // number.
  EXPECT_STREQ(GetParameterScopeName(kVDPParameterScopeUnit), "Unknown");
  EXPECT_STREQ(GetParameterScopeName(0xFFFFFFFF), "Unknown");
}

// Methods 1 to 7 have a parameter; 0, 8 and the negative -1 fall outside and give 0.
TEST(VDPParameterTable, MapsSortMethodsToTheirUnitParameter) {
  const std::pair<std::int16_t, std::uint16_t> rows[] = {
      {0, 0},   {1, vdp_param::UNIT_LINES},   {2, vdp_param::UNIT_BOXES},   {3, vdp_param::UNIT_TEMPLATE},
      {4, 241}, {5, vdp_param::UNIT_POLYGON}, {6, vdp_param::UNIT_ELLIPSE}, {7, vdp_param::UNIT_ELLIPSOID},
      {8, 0},   {-1, 0},
  };
  for (const auto& [method, parameter] : rows) EXPECT_EQ(GetUnitParameterForSortMethod(method), parameter) << method;
}

}  // namespace
