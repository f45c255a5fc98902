/*
 * Checks the byte-level rules of a VDP: little-endian numbers, a 16-byte header, and a size worked
 * out from the length field in units of 16 bytes. Helpers make headers whose bytes equal their own
 * offsets, so a value read back shows where it came from, or headers with just a type and a
 * length. Accessor tests go from the type to the field's place, buffer tests change the payload
 * and look at the size and length that result, and walker tests follow offset and status through
 * joined VDPs to the end or the first bad one.
 */
#include "vornlib/packets/Vdp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// A 16-byte header of the given type whose bytes 1-15 are 0x01 ... 0x0F, so
// every field read shows where it came from.
Bytes numberedHeader(std::uint8_t type) {
  Bytes h(16);
  for (int i = 0; i < 16; ++i) h[i] = std::uint8_t(i);
  h[0] = type;
  return h;
}

Bytes headerWithLength(std::uint8_t type, std::uint16_t lengthWords) {
  Bytes h(16, 0);
  h[0] = type;
  // The length is stored low byte first: 63872 is 0xF980 and becomes 0x80, 0xF9.
  h[2] = std::uint8_t(lengthWords);
  h[3] = std::uint8_t(lengthWords >> 8);
  return h;
}

}  // namespace

TEST(ByteOrder, LoadsAndStoresLittleEndianAtAnyAlignment) {
  // The loads start at an odd offset, and the 0xAA in front would show in the result if one began
  // a byte early.
  const std::uint8_t b[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(byteorder::loadLe16(b + 1), 0x0201u);
  EXPECT_EQ(byteorder::loadLe32(b + 1), 0x04030201u);
  EXPECT_EQ(byteorder::loadLe64(b + 1), 0x0807060504030201ull);

  std::uint8_t out[9] = {};
  byteorder::storeLe64(out + 1, 0x0807060504030201ull);
  EXPECT_EQ(Bytes(out, out + 9), (Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  byteorder::storeLe32(out, 0xDDCCBBAA);
  byteorder::storeLe16(out + 4, 0xFFEE);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
}

TEST(ByteOrder, Time48StoresHighWordFirstAndDropsBitsAbove47) {
  std::uint8_t out[6] = {};
  // 3 goes to the first two bytes and 5 to the last four. Each part is little-endian but the upper
  // one comes first, so the field is not a plain 6-byte number.
  byteorder::storeTime48(out, (std::uint64_t(3) << 32) + 5);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x03, 0x00, 0x05, 0x00, 0x00, 0x00}));
  EXPECT_EQ(byteorder::loadTime48(out), (std::uint64_t(3) << 32) + 5);

  // The top 16 bits, 0xFFFF, have no room in the field and do not come back.
  byteorder::storeTime48(out, 0xFFFF123456789ABCull);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x34, 0x12, 0xBC, 0x9A, 0x78, 0x56}));
  EXPECT_EQ(byteorder::loadTime48(out), 0x123456789ABCull);
}

TEST(VdpHeader, ReadsTheFieldsAtTheirOffsets) {
  // The fields hold different values, so one read at another's offset cannot pass by chance.
  const Bytes b = {40, 7, 0x10, 0x00, 0x21, 0x00, 3, 4, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  const VDPHeader h = vdp::loadHeader(b.data());
  EXPECT_EQ(h.m_cType, 40);
  EXPECT_EQ(h.m_cSourceId, 7);
  EXPECT_EQ(h.m_wLength, 0x10);
  EXPECT_EQ(h.m_wChannel, 0x21);
  EXPECT_EQ(h.m_cSubType, 3);
  EXPECT_EQ(h.m_cExtra, 4);
  EXPECT_EQ(h.m_ts, 0x0102030405060708ull);
}

struct SizeCase {
  const char* label;
  std::uint32_t lengthWords;
  std::uint32_t units;
};

TEST(VdpSize, UnitsFollowFromTheLengthAlone) {
  // One unit for the header plus the payload rounded up to units of 8 words: 9 words give 1 + 2 =
  // 3, and 63872 words give 1 + 7984 = 7985.
  const SizeCase cases[] = {
      {"Empty", 0, 1},          {"OneWord", 1, 2},      {"OneUnitOfPayload", 8, 2},
      {"JustOverAUnit", 9, 3},  {"Largest", 63872, 7985}, {"OneOverLargest", 63873, 7986},
      {"LengthFieldMax", 65535, 8193},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(VDPUnits(c.lengthWords), c.units);
    // The length field has 16 bits, so a larger count could not be put into a header.
    if (c.lengthWords <= 0xFFFF) {
      const Bytes h = headerWithLength(40, std::uint16_t(c.lengthWords));
      EXPECT_EQ(vdp::sizeBytes(h.data()), c.units * 16u);
    }
  }
  EXPECT_EQ(vdp::kMaxUnits, VDPUnits(vdp::kMaxLengthWords));
  EXPECT_EQ(vdp::kMaxBytes, 127760u);
}

struct ValidityCase {
  const char* label;
  std::uint8_t type;
  std::uint16_t lengthWords;
  bool valid;
};

TEST(VdpValidity, NeedsATypeAndALengthUpToTheLargest) {
  // The type only has to be nonzero, and 63872 words is the last valid length. The check must rest
  // on the header alone: these buffers are 16 bytes long even where the length announces more.
  const ValidityCase cases[] = {
      {"EmptySpike", 40, 0, true},       {"One", 40, 1, true},
      {"Eight", 40, 8, true},            {"Nine", 40, 9, true},
      {"Largest", 40, 63872, true},      {"OneOverLargest", 40, 63873, false},
      {"LengthFieldMax", 40, 0xFFFF, false}, {"TypeZero", 0, 0, false},
      {"TypeZeroWithPayload", 0, 8, false},  {"Type255", 255, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IsValidVDP(headerWithLength(c.type, c.lengthWords).data()), c.valid);
  }
}

struct ChannelCase {
  std::uint8_t type;
  std::uint16_t channel;
};

// The place depends on the type: byte 8 for 22 and 110, byte 6 for 201, and byte 4 for the other
// listed types that have a channel. The rest give 0, which looks the same as a real channel 0.
TEST(VdpAccessors, ChannelComesFromTheFieldOfTheKind) {
  // numberedHeader: word at 4 = 0x0504, at 6 = 0x0706, at 8 = 0x0908.
  const ChannelCase cases[] = {
      {22, 0x0908},  {110, 0x0908}, {112, 0},      {25, 0x0504}, {26, 0x0504}, {40, 0x0504},
      {41, 0x0504},  {42, 0x0504},  {43, 0x0504},  {44, 0x0504}, {62, 0x0504}, {80, 0x0504},
      {81, 0x0504},  {83, 0x0504},  {100, 0x0504}, {201, 0x0706}, {20, 0},     {27, 0},
      {45, 0},       {63, 0},       {64, 0},       {84, 0},      {10, 0},      {254, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    EXPECT_EQ(GetVDPChannel(numberedHeader(c.type).data()), c.channel);
  }
}

TEST(VdpAccessors, ErrVarHasNoChannelAlthoughItCarriesOneAt8) {
  // The same bytes are read twice with only the type changed, so the different answers come from
  // the type alone.
  Bytes h = numberedHeader(112);
  EXPECT_EQ(GetVDPChannel(h.data()), 0);
  h[0] = 110;
  EXPECT_EQ(GetVDPChannel(h.data()), 0x0908);
}

struct TimestampCase {
  std::uint8_t type;
  std::uint64_t ts;
};

TEST(VdpAccessors, TimestampComesFromTheFieldOfTheKindOrIsAllOnes) {
  constexpr std::uint64_t k64 = 0x0F0E0D0C0B0A0908ull;
  // Bits 32 to 47 come from bytes 10 and 11, and bits 0 to 31 from bytes 12 to 15. Bytes 8 and 9
  // belong to the channel and must not show up in the time.
  constexpr std::uint64_t kSplit48 = 0x0B0Aull << 32 | 0x0F0E0D0Cull;
  // All ones stands for no timestamp. Having a channel does not imply having a time: 41 has only a
  // channel, 63 and 64 only a time.
  constexpr std::uint64_t kNone = ~std::uint64_t(0);
  const TimestampCase cases[] = {
      {22, kSplit48}, {110, kSplit48}, {112, kSplit48}, {25, k64},   {26, k64},   {27, k64},
      {40, k64},      {62, k64},       {63, k64},       {64, k64},   {80, k64},   {83, k64},
      {100, k64},     {20, kNone},     {10, kNone},     {11, kNone}, {17, kNone}, {41, kNone},
      {81, kNone},    {113, kNone},    {201, kNone},    {254, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    EXPECT_EQ(GetVDPTimestamp(numberedHeader(c.type).data()), c.ts);
  }
}

TEST(VdpAccessors, SetTimestampWritesTheFieldOfTheKindAndLeavesOthersAlone) {
  struct Case {
    std::uint8_t type;
    Bytes after;  // bytes 8 to 15
  };
  constexpr std::uint64_t kTime = (std::uint64_t(3) << 32) + 5;
  // For a type without a timestamp field the call must not change a byte, since other data may
  // stand there.
  const Bytes untouched = {8, 9, 10, 11, 12, 13, 14, 15};
  const Bytes split48 = {8, 9, 3, 0, 5, 0, 0, 0};  // channel kept at 8, bits 32-47 at 10, 0-31 at 12
  const Bytes whole64 = {5, 0, 0, 0, 3, 0, 0, 0};
  const Case cases[] = {{22, split48}, {110, split48}, {112, split48}, {25, whole64}, {26, whole64},
                        {27, whole64}, {40, whole64},  {62, whole64},  {63, whole64}, {64, whole64},
                        {80, whole64}, {83, whole64},  {100, whole64}, {20, untouched}, {41, untouched},
                        {201, untouched}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    Bytes h = numberedHeader(c.type);
    SetVDPTimestamp(h.data(), kTime);
    EXPECT_EQ(Bytes(h.begin() + 8, h.end()), c.after);
    EXPECT_EQ(Bytes(h.begin() + 1, h.begin() + 8), Bytes({1, 2, 3, 4, 5, 6, 7}));
    // The types left alone have no time to read back.
    if (c.after != untouched) {
      EXPECT_EQ(GetVDPTimestamp(h.data()), kTime);
    }
  }
}

// The subtype is at byte 4, 6, 9 or 10, depending on the type. 255 is the answer for types this
// accessor does not cover, 25 and 110 among them, and it is also the code named nack, so a caller
// has to look at the type first.
TEST(VdpAccessors, SubtypeComesFromTheByteOfTheKindOr255) {
  struct Case {
    std::uint8_t type;
    std::uint8_t subtype;
  };
  // numberedHeader puts i at byte i.
  const Case cases[] = {{10, 10}, {11, 9}, {12, 4}, {14, 4},  {15, 4},   {20, 6},   {22, 6},
                        {16, 255}, {17, 255}, {25, 255}, {40, 255}, {110, 255}, {254, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    EXPECT_EQ(GetVDPSubtype(numberedHeader(c.type).data()), c.subtype);
  }
}

struct CategoryCase {
  int type;
  int category;
};

TEST(VdpCategory, EveryTypeFallsIntoOneCategory) {
  // The cases sit on the edges of the ranges: 40 to 48 give 1, 60 to 65 give 3, 80 to 88 give 2,
  // 113 and 114 give 6, and 100 stands alone as 4. The codes tested between and around them fall
  // into 5.
  const CategoryCase cases[] = {
      {0, 5},   {39, 5},  {40, 1},  {48, 1},  {49, 5},  {59, 5},  {60, 3},  {65, 3},
      {66, 5},  {79, 5},  {80, 2},  {88, 2},  {89, 5},  {90, 5},  {99, 5},  {100, 4},
      {101, 5}, {112, 5}, {113, 6}, {114, 6}, {115, 5}, {201, 5}, {255, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(GetVDPCategory(std::uint8_t(c.type)), c.category);
  }
}

TEST(VdpCategory, NamesOnlyTheSixCategories) {
  // Numbers outside 1 to 6 give a null pointer and not a text, so a caller has to test the result
  // before printing it.
  EXPECT_EQ(GetVDPCategoryName(0), nullptr);
  EXPECT_STREQ(GetVDPCategoryName(1), "Spike");
  EXPECT_STREQ(GetVDPCategoryName(2), "Digital Event");
  EXPECT_STREQ(GetVDPCategoryName(3), "Analog");
  EXPECT_STREQ(GetVDPCategoryName(4), "Coordinates");
  EXPECT_STREQ(GetVDPCategoryName(5), "Other");
  EXPECT_STREQ(GetVDPCategoryName(6), "Non-Synaptra");
  EXPECT_EQ(GetVDPCategoryName(7), nullptr);
  EXPECT_EQ(GetVDPCategoryName(-1), nullptr);
}

struct SubtypeCase {
  int subtype;
  const char* name;
  bool reply;
};

TEST(VdpSubtype, NamesTheCodesAndTellsRepliesFromRequests) {
  // A code without a name is still sorted: 2, 9 and 249 count as replies, 13 does not. Whether
  // something is a reply therefore cannot be told from its name.
  const SubtypeCase cases[] = {
      {0, "ack", true},
      {1, "remack", true},
      {10, "req", false},
      {11, "addreq", false},
      {12, "remreq", false},
      {250, "nack(scope)", true},
      {251, "nack(bad target)", true},
      {252, "nack(out of range)", true},
      {253, "nack(wrong state)", true},
      {254, "nack(N/A)", true},
      {255, "nack", true},
      {2, "Unknown", true},
      {9, "Unknown", true},
      {13, "Unknown", false},
      {249, "Unknown", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subtype);
    EXPECT_STREQ(GetVDPSubTypeName(c.subtype), c.name);
    EXPECT_EQ(vdp::isReplySubtype(std::uint8_t(c.subtype)), c.reply);
  }
}

TEST(VdpSubtype, NameIsOfTheLowByte) {
  // 0x10A has the low byte 10, and -6 has the low byte 250. The negative form arises when a
  // subtype is held in a signed byte, as the last check shows.
  EXPECT_STREQ(GetVDPSubTypeName(0x100 + 10), "req");
  EXPECT_STREQ(GetVDPSubTypeName(-6), "nack(scope)");
  EXPECT_LT(static_cast<std::int8_t>(VDPSUBTYPE_NACK_SCOPE), 0);
}

struct SetStringCase {
  const char* label;
  const char* text;
  Bytes payload;  // everything after the header
  std::uint16_t lengthWords;
};

TEST(VdpBufferSetString, PadsTheTextToAnEvenLengthAndWholeUnits) {
  // The text and its NUL are rounded up to whole units, and the length counts the padding: 15
  // characters and the NUL make 16 bytes or 8 words, while 16 characters make 17 bytes and so 32
  // bytes or 16 words. An empty text still takes a unit; a null pointer leaves no payload and sets
  // the length to 0.
  const SetStringCase cases[] = {
      {"ThreeChars", "abc", {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {"FourCharsGetAPadByte", "abcd", {'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {"FifteenCharsFillAUnit", "0123456789ABCDE",
       {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 0}, 8},
      {"SixteenCharsNeedTwoUnits", "0123456789ABCDEF",
       {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F',
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16},
      {"EmptyText", "", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {"NullText", nullptr, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    VdpBuffer vdp(16);
    // Marks two header bytes that are not part of the length, so a call that rewrote the whole
    // header would show.
    vdp.data()[0] = 11;
    vdp.data()[1] = 5;
    ASSERT_TRUE(vdp.SetString(16, c.text).ok());
    ASSERT_EQ(vdp.size(), 16 + c.payload.size());
    EXPECT_EQ(Bytes(vdp.data() + 16, vdp.data() + vdp.size()), c.payload);
    EXPECT_EQ(vdp::lengthWords(vdp.data()), c.lengthWords);
    EXPECT_EQ(vdp.data()[0], 11) << "the header outside the length stays";
    EXPECT_EQ(vdp.data()[1], 5);
  }
}

TEST(VdpBufferSetString, AShorterTextLeavesNoTraceOfTheLongerOne) {
  VdpBuffer vdp(16);
  // 30 characters and the NUL take two units. The next call has to give one back and clear the
  // rest of the other, as the padding belongs to the counted payload.
  ASSERT_TRUE(vdp.SetString(16, "a long name of many characters").ok());
  ASSERT_TRUE(vdp.SetString(16, "ab").ok());
  EXPECT_EQ(Bytes(vdp.data() + 16, vdp.data() + vdp.size()),
            (Bytes{'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(VdpBufferSetString, NullTextAtAnOddOffsetRoundsTheOffsetUp) {
  VdpBuffer vdp(64);
  // Without a text the buffer ends at the offset rounded up to a unit: 20 becomes 32, and (32 -
  // 16) / 2 gives 8 words. The 64 bytes it had before do not matter.
  ASSERT_TRUE(vdp.SetString(20, nullptr).ok());
  EXPECT_EQ(vdp.size(), 32u);
  EXPECT_EQ(vdp::lengthWords(vdp.data()), 8);
}

TEST(VdpBufferSetString, TextUpToTheLargestVdpFitsAndOneMoreIsRefused) {
  const std::string largest(vdp::kMaxPayloadBytes - 1, 'x');  // its NUL makes it even
  VdpBuffer vdp(16);
  vdp.data()[0] = 16;
  ASSERT_TRUE(vdp.SetString(16, largest.c_str()).ok());
  EXPECT_EQ(vdp.size(), vdp::kMaxBytes);
  EXPECT_EQ(vdp::lengthWords(vdp.data()), vdp::kMaxLengthWords);
  EXPECT_TRUE(IsValidVDP(vdp.data()));

  // One character more than before, so now the NUL falls beyond the largest payload.
  const std::string tooLong(vdp::kMaxPayloadBytes, 'x');
  VdpBuffer small(16);
  auto set = small.SetString(16, tooLong.c_str());
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), vdp::Error::TooLong);
  EXPECT_EQ(small.size(), 16u) << "a refused text leaves the buffer as it was";
}

TEST(VdpBufferMakeCmd, MakesAZeroedCmdOfWholeUnitsWithLengthZero) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 16}, {1, 32}, {4, 32}, {16, 32}, {17, 48}};
  for (const auto& [payload, size] : cases) {
    SCOPED_TRACE(payload);
    VdpBuffer vdp(80);
    // Starting from 80 bytes of 0xEE shows both that the buffer takes its new size and that old
    // content is cleared.
    std::memset(vdp.data(), 0xEE, vdp.size());
    ASSERT_TRUE(vdp.MakeCmd(payload).ok());
    ASSERT_EQ(vdp.size(), size);
    // Only the type is set. The length stays 0 even when room for a payload was made, so the
    // header describes a VDP without payload until the caller writes the length.
    Bytes expected(size, 0);
    expected[0] = 22;
    EXPECT_EQ(Bytes(vdp.data(), vdp.data() + vdp.size()), expected);
  }
}

TEST(VdpBufferMakeCmd, RefusesAPayloadLargerThanTheLargestVdp) {
  VdpBuffer vdp;
  EXPECT_TRUE(vdp.MakeCmd(vdp::kMaxPayloadBytes).ok());
  EXPECT_EQ(vdp.size(), vdp::kMaxBytes);
  auto made = vdp.MakeCmd(vdp::kMaxPayloadBytes + 1);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), vdp::Error::TooLong);
}

TEST(VdpText, EndsAtTheFirstNulAndIsNoneWithoutOne) {
  const Bytes b = {'a', 'b', 0, 'c', 0};
  EXPECT_EQ(vdp::textIn(b), "ab");
  EXPECT_EQ(vdp::textIn(std::span(b).first(2)), std::nullopt);
  EXPECT_EQ(vdp::textIn({}), std::nullopt);
  // A NUL in first place is a found text of length zero, which differs from finding no NUL at all.
  EXPECT_EQ(vdp::textIn(std::span(b).subspan(2)), "");
}

namespace {

Bytes vdpOfLength(std::uint8_t type, std::uint16_t lengthWords, std::uint8_t fill) {
  Bytes v(VDPUnits(lengthWords) * 16, fill);
  Bytes h = headerWithLength(type, lengthWords);
  // Copies only the first four bytes, so everything from byte 4 on keeps the fill and the VDPs of
  // a walk can be told apart.
  std::copy(h.begin(), h.begin() + 4, v.begin());
  return v;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

TEST(VdpWalker, StepsByTheSizeRuleToTheEnd) {
  // 0 words take 1 unit, 5 words take 2 and 9 words take 3, so the walk has to step by 16, 32 and
  // 48 bytes.
  const Bytes a = vdpOfLength(20, 0, 0xA1), b = vdpOfLength(40, 5, 0xB2), c = vdpOfLength(62, 9, 0xC3);
  const Bytes buffer = concat({a, b, c});
  vdp::Walker walker(buffer);
  for (const Bytes* expected : {&a, &b, &c}) {
    auto next = walker.next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(Bytes(next->begin(), next->end()), *expected);
  }
  EXPECT_FALSE(walker.next().has_value());
  EXPECT_EQ(walker.status(), vdp::Walker::Status::End);
  EXPECT_EQ(walker.offset(), buffer.size());
}

TEST(VdpWalker, EmptyBufferEndsAtOnce) {
  // Having no bytes at all is a regular end and not a truncated VDP.
  vdp::Walker walker({});
  EXPECT_FALSE(walker.next().has_value());
  EXPECT_EQ(walker.status(), vdp::Walker::Status::End);
}

TEST(VdpWalker, WalksTheLargestVdp) {
  // The small VDP behind the largest is found only if the step of 127760 bytes is not cut to 16
  // bits.
  const Bytes buffer = concat({vdpOfLength(63, 63872, 0x11), vdpOfLength(20, 0, 0)});
  vdp::Walker walker(buffer);
  auto first = walker.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), vdp::kMaxBytes);
  ASSERT_TRUE(walker.next().has_value());
  EXPECT_FALSE(walker.next().has_value());
  EXPECT_EQ(walker.status(), vdp::Walker::Status::End);
}

struct StopCase {
  const char* label;
  Bytes buffer;
  vdp::Walker::Status status;
  std::size_t offset;
};

TEST(VdpWalker, StopsBeforeAVdpThatIsInvalidOrDoesNotFit) {
  // The limit goes before the fit: 63873 words are Invalid although the buffer is short as well,
  // while 63872 words are allowed and so Truncated. The offset stays at 16, the start of the
  // refused VDP, and the good one after type 0 is not searched for.
  const Bytes good = vdpOfLength(20, 0, 0);
  const Bytes twoUnits = vdpOfLength(40, 8, 0x55);
  const StopCase cases[] = {
      {"EndsMidPayload", concat({good, Bytes(twoUnits.begin(), twoUnits.end() - 1)}),
       vdp::Walker::Status::Truncated, 16},
      {"EndsMidHeader", concat({good, Bytes(twoUnits.begin(), twoUnits.begin() + 9)}),
       vdp::Walker::Status::Truncated, 16},
      {"TypeZero", concat({good, vdpOfLength(0, 0, 0), good}), vdp::Walker::Status::Invalid, 16},
      {"LengthTooLarge", concat({good, headerWithLength(40, 63873)}), vdp::Walker::Status::Invalid, 16},
      {"LengthBeyondTheBuffer", concat({good, headerWithLength(40, 63872)}),
       vdp::Walker::Status::Truncated, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A copy of exactly the bytes, so the sanitizer sees any read past them.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.buffer.size()]);
    std::copy(c.buffer.begin(), c.buffer.end(), exact.get());
    vdp::Walker walker(std::span<const std::uint8_t>(exact.get(), c.buffer.size()));
    // Passes the good VDP in front, so the stop is met in the middle of a walk and the offset
    // shows how far it came.
    ASSERT_TRUE(walker.next().has_value());
    EXPECT_FALSE(walker.next().has_value());
    EXPECT_EQ(walker.status(), c.status);
    EXPECT_EQ(walker.offset(), c.offset);
    EXPECT_FALSE(walker.next().has_value()) << "a stopped walk stays stopped";
  }
}

TEST(VdpBuffer, CopyOfAVdpTakesTheSizeFromItsOwnHeader) {
  struct Case {
    const char* label;
    std::uint16_t words;
    std::size_t bytes;
  };
  const Case cases[] = {{"NoPayload", 0, 16}, {"OneWord", 1, 32}, {"EightWords", 8, 32}, {"NineWords", 9, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The VDP sits among bytes that are not its own; only its units are copied.
    std::vector<std::uint8_t> memory(64, 0xEE);
    memory[0] = VDPTYPE_CMD;
    std::memcpy(&memory[2], &c.words, 2);
    // The constructor is given a header but copies beyond it, as far as the length says, so the
    // reference has to be to a header with its payload behind it in memory. 9 words are 18 bytes
    // and lead to 48 bytes copied.
    const VdpBuffer copy(*reinterpret_cast<const VDPHeader*>(memory.data()));
    ASSERT_EQ(copy.size(), c.bytes);
    EXPECT_TRUE(std::equal(copy.data(), copy.data() + copy.size(), memory.data()));
  }
}
