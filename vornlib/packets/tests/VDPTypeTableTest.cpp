/*
 * Pins down the table that gives a one-byte VDP type code its name and description. One test walks
 * the whole table and counts the filled entries; the other two take chosen codes and compare the
 * strings exactly. A code without an entry has the name Unknown and an empty description, so
 * adding or dropping a type means changing the count here too.
 */
#include "vornlib/packets/VDPTypeTable.h"

#include "vornlib/packets/Vdp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares through std::string because the name is a C string, where != would compare addresses
// instead of text.
bool isFilled(const VDPTypeInfo& t) { return std::string(t.name) != "Unknown"; }

TEST(VDPTypeTable, FillsExactly47CodesAndLeavesTheRestUnknownWithoutDescription) {
  int filled = 0;
  for (const VDPTypeInfo& t : VDPTypeTable()) {
    if (isFilled(t)) {
      ++filled;
      EXPECT_STRNE(t.description, "") << t.name;
      continue;
    }
    EXPECT_STREQ(t.description, "");
  }
  EXPECT_EQ(filled, 47);
}

TEST(VDPTypeTable, NamesSampleCodesAsTheFilesAndLogsKnowThem) {
  struct Row {
    std::uint8_t code;
    const char* name;
  };
  const Row rows[] = {
      {0, "Unknown"},   {10, "DevDef"},
      {13, "Unknown"},  {VDPTYPE_TRANSACTION, "Transaction"},
      {49, "SpikeChanWaveLongValuesShort"}, {VDPTYPE_ANALOG_DEMUX_CONT, "Analog_Demux_Cont"},
      {84, "DigitalBitLong"}, {114, "NonSynaptraValues_Multi"},
      {200, "SummaryOffset"}, {215, "NonSynaptraChannelDescription"},
      {225, "Unknown"}, {226, "NonSynaptraChannelIndex"},
      {254, "Version"}, {255, "Unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.code));
    EXPECT_STREQ(GetVDPTypeName(row.code), row.name);
  }
}

TEST(VDPTypeTable, KeepsDescriptionsVerbatimWithTheirTrailingBlanks) {
  struct Row {
    std::uint8_t code;
    const char* description;
  };
  // Blanks at the end count: 27 ends in one and 254 in two, so trimming the table's strings fails
  // here.
  const Row rows[] = {
      {20, "set a parameter during configuration phase"},
      {27, "begin/end a transaction "},
      {17, "display-oriented settings for Vornus/VornControl"},
      {112, "error report: one timestamped block of arbitrary data identified by a paramaterId"},
      {113, "non-synaptra data: one timestamped block of arbitrary data"},
      {114, "non-synaptra data: one timestamped block of arbitrary data"},
      {210, "KV2 file index. Must be the second VDP in KV2 files"},
      {254, "defines the VDP data format revision. Must be first in KV2 files.  "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.code));
    EXPECT_STREQ(VDPTypeTable()[row.code].description, row.description);
  }
}

}  // namespace
