/*
 * Checks that a client can rebuild, from the replies and echoes in a pool, the sorter that the
 * plug-in side sorts with. Requests reach a parser with echo on in two passes, one to check and
 * one to apply, with the accepted reply written to the pool in between. A StateCollector follows
 * the pool and writes its state into a second parser with echo off. The test then compares both
 * sets of unit definitions and lets both parsers sort the same spikes.
 */
#include "vornlib/sorting/SorterVDPParser.h"

#include "support/SortPayloads.h"
#include "support/StateVdps.h"
#include "support/TestNamespace.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/state/StateCollector.h"
#include "vornlib/packets/VDPParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

namespace {

namespace p = vdp_param;
using testsupport::Bytes;
constexpr std::uint8_t kSource = 3;
constexpr int kSamples = 24;

Bytes Cmd(std::uint16_t param, std::uint16_t channel, std::uint8_t unit, const Bytes& value,
          std::uint8_t subtype = VDPSUBTYPE_REQ) {
  auto b = vdp::buildCmd({.sourceId = kSource, .parameterId = param, .subtype = subtype, .unit = unit,
                          .channel = channel},
                         value);
  return testsupport::bytesOf(b);
}
Bytes I32(std::int32_t v) {
  Bytes b;
  sortpay::PutI32(b, v);
  return b;
}
std::uint8_t SubtypeOf(const Bytes& vdp) { return vdp[vdp_layout::kSubType]; }

// Peak of class c at sample 8, trough at 14; electrode e a little smaller.
std::vector<float> Wave(int c, int e) {
  // Class 0 gives a flat zero line; class 2 peaks near 1.98 on electrode 0 and near 1.78 on
  // electrode 1.
  std::vector<float> w(kSamples);
  const float a = float(c) * (1.0f - 0.1f * float(e));
  for (int k = 0; k < kSamples; ++k)
    w[std::size_t(k)] = a * std::exp(-float((k - 8) * (k - 8)) / 4.0f) -
                        0.5f * a * std::exp(-float((k - 14) * (k - 14)) / 9.0f);
  return w;
}

Bytes Feature(std::uint16_t id, std::uint16_t param) {
  Bytes b(24, 0);
  byteorder::storeLe16(b.data(), id);
  byteorder::storeLe16(b.data() + 2, param);
  return b;
}
Bytes PeakValleySpace() {
  // Three definitions of 24 bytes make 72; the third repeats the first.
  Bytes b = Feature(1025, 1), v = Feature(1026, 1), t = Feature(1025, 1);
  b.insert(b.end(), v.begin(), v.end());
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// The server as the sorting plug-in's parser sees it: the test's "Config".
class ConfigServer : public SortingServerAccess {
 public:
  explicit ConfigServer(DataPool& pool) : m_pool(pool) {}
  DataPool* GetConfigDataPool() override { return &m_pool; }
  KV2StateMachine* GetStateMachine() override { return nullptr; }

 private:
  DataPool& m_pool;
};

// The plug-in's command path: check, write the reply into "Config" as the
// framework does, then apply with the request's own subtype.
std::uint8_t Request(SorterVDPParser& parser, DataPool& config, ConfigServer& server, const Bytes& request) {
  Bytes copy = request;
  parser.Write(reinterpret_cast<const VDPHeader*>(copy.data()));
  const std::uint8_t verdict = SubtypeOf(copy);
  if (verdict != VDPSUBTYPE_ACK && verdict != VDPSUBTYPE_REMACK) return verdict;
  // The reply has to enter the pool before the request is applied, because applying writes the
  // echoes. After removing unit 2 of 4 the pool then reads: unit 2 removed, unit 2 defined as the
  // old 3. In the reverse order the removal would wipe out the new unit 2.
  EXPECT_TRUE(config.WriteVDP(copy.data()));
  Bytes again = request;
  parser.SetReplyPhase(true, &server);
  parser.Write(reinterpret_cast<const VDPHeader*>(again.data()));
  parser.SetReplyPhase(false, nullptr);
  return verdict;
}

std::vector<Bytes> ReadAll(DataPool& pool) {
  std::vector<Bytes> out;
  Bytes buffer(1 << 20);
  const int n = pool.ReadVDPs(0, buffer.data(), 100000, buffer.size());
  vdp::Walker walk(std::span<const std::uint8_t>(buffer.data(), buffer.size()));
  for (int i = 0; i < n; ++i) {
    auto v = walk.next();
    if (!v) break;
    out.emplace_back(v->begin(), v->end());
  }
  return out;
}

// Cmd payloads by (channel, parameter, unit), trimmed to m_wLength.
using Definitions = std::map<std::tuple<std::uint16_t, std::uint16_t, std::uint8_t>, Bytes>;
void Add(Definitions& d, const std::uint8_t* v) {
  const std::uint16_t id = byteorder::loadLe16(v + 4);
  // A numeric range check, so it depends on the order of the parameter ids.
  if (id < p::UNIT_LINES || id > p::UNIT_ELLIPSE) return;
  const std::size_t len = 2 * std::size_t(vdp::lengthWords(v));
  // Assignment replaces an earlier definition of the same unit. The subtype is ignored, so removed
  // units must already be gone from the input.
  d[{byteorder::loadLe16(v + 8), id, v[7]}] = Bytes(v + 16, v + 16 + len);
}
class Capture : public RequestSender {
 public:
  // Stores what the sorter would send, which brings a live sorter and collected packets into the
  // same form for comparison.
  int SendRequest(const VDPHeader* r) override {
    Add(defs, reinterpret_cast<const std::uint8_t*>(r));
    return 0;
  }
  void BeginTransaction(std::uint8_t, std::uint16_t) override {}
  void EndTransaction(std::uint8_t, std::uint16_t) override {}
  Definitions defs;
};
Definitions DefinitionsOf(Sorter& s) {
  Capture c;
  for (int ch = 1; ch <= s.GetNumChannels(); ++ch)
    for (int u = 1; u <= s.GetNumUnits(std::uint16_t(ch)); ++u)
      if (UnitInfo* r = s.GetUnitInfo(std::uint16_t(ch), std::uint8_t(u))) r->SendDefinition(c);
  return c.defs;
}
Definitions DefinitionsOf(const StateCollector& sc) {
  Definitions d;
  for (auto it = sc.Begin(); it != sc.End(); ++it)
    if (it->second[0] == VDPTYPE_CMD) Add(d, it->second.data());
  return d;
}

void Configure(SorterVDPParser& parser, int trodality, int channels) {
  ASSERT_TRUE(parser.SetSamplesPerSpike(kSamples));
  ASSERT_TRUE(parser.SetTrodality(trodality));
  ASSERT_TRUE(parser.SetNumChannels(channels));
  // No sort method is sent here: the plug-in gets it from the test, the client from the collected
  // state.
  parser.ActivateSorter();
}

struct ReplayCase {
  const char* label;
  std::uint16_t method;
  int trodality;
  // Unit u of trode t (1-based class u) as its definition requests.
  std::vector<Bytes> (*define)(std::uint16_t first, std::uint8_t unit, int trodality);
  std::vector<Bytes> extra;  // sorter-wide requests after SORT_METHOD
};

// The unnamed trodality keeps the signature that ReplayCase::define expects.
std::vector<Bytes> LineUnit(std::uint16_t first, std::uint8_t u, int) {
  const float y = float(u);  // class u peaks at about u
  return {Cmd(p::UNIT_LINES, first, u, sortpay::Lines({{7.5f, y - 0.3f, 8.5f, y + 0.3f}}))};
}
std::vector<Bytes> BoxUnit(std::uint16_t first, std::uint8_t u, int) {
  const float y = float(u);
  return {Cmd(p::UNIT_BOXES, first, u, sortpay::Boxes({y - 0.3f, 7, y + 0.3f, 9}, {-y, 13, -0.3f * y, 15}))};
}
std::vector<Bytes> TemplateUnit(std::uint16_t first, std::uint8_t u, int trodality) {
  // Templates precede the tolerance: a tolerance needs an existing unit, and the test builds its
  // removal request from the first entry.
  std::vector<Bytes> out;
  for (int e = 0; e < trodality; ++e)
    out.push_back(Cmd(p::UNIT_TEMPLATE, std::uint16_t(first + e), u, sortpay::Floats(Wave(u, e))));
  Bytes tol;
  sortpay::PutFloat(tol, 0.2f);
  out.push_back(Cmd(p::UNIT_SORT_TOLERANCE, first, u, tol));
  return out;
}
std::vector<Bytes> PolygonUnit(std::uint16_t first, std::uint8_t u, int) {
  // The square is centred where class u lands in peak and valley space: for unit 2 at (2, -1),
  // with the real peak near 1.98.
  const float x = float(u), y = -0.5f * float(u);
  return {Cmd(p::UNIT_POLYGON, first, u,
              sortpay::Polygon({{x - 0.3f, y - 0.3f}, {x + 0.3f, y - 0.3f}, {x + 0.3f, y + 0.3f},
                                {x - 0.3f, y + 0.3f}}))};
}

class SorterVDPParserReplay : public testsupport::NamespacedTest,
                              public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(SorterVDPParserReplay, ClientRebuildsTheSorterThatThePlugInSortsWith) {
  const ReplayCase& rc = GetParam();
  constexpr int kChannels = 8;
  DataPool config;
  ASSERT_TRUE(config.Open("Config", 1 << 16, true, true));
  ConfigServer server(config);

  SorterVDPParser plugin(nullptr, kSource, 0);
  plugin.SetEcho(true);
  Configure(plugin, rc.trodality, kChannels);
  auto send = [&](const Bytes& r) { return Request(plugin, config, server, r); };

  EXPECT_EQ(send(Cmd(p::SORT_METHOD, 0, 0, I32(rc.method))), VDPSUBTYPE_ACK);
  for (const Bytes& r : rc.extra) EXPECT_EQ(send(r), VDPSUBTYPE_ACK);
  // Eight trodes for single electrodes, four for stereotrodes, two for tetrodes, so the tetrode
  // run does not reach the edit for t == 2.
  const int trodes = kChannels / rc.trodality;
  for (int t = 0; t < trodes; ++t) {
    const auto first = std::uint16_t(t * rc.trodality + 1);
    // Units 1..4 as classes 1..4, then per trode a different edit.
    for (std::uint8_t u = 1; u <= 4; ++u)
      for (const Bytes& r : rc.define(first, u, rc.trodality)) EXPECT_EQ(send(r), VDPSUBTYPE_ACK);
    // Four units exist, so number 9 leaves a gap. Request returns before writing, and the pool
    // holds no trace of it.
    EXPECT_EQ(send(rc.define(first, 9, rc.trodality)[0]), VDPSUBTYPE_NACK_OUTOFRANGE);
    const Bytes head = rc.define(first, 2, rc.trodality)[0];
    Bytes removal = Cmd(byteorder::loadLe16(head.data() + 4), first, 2, Bytes(head.begin() + 16, head.end()),
                        VDPSUBTYPE_REMREQ);
    if (t == 0) {
      EXPECT_EQ(send(removal), VDPSUBTYPE_REMACK);
    }
    if (t == 1) {
      EXPECT_EQ(send(Cmd(p::SORT_MAX_UNITS, first, 0, I32(2))), VDPSUBTYPE_ACK);
    }
    if (t == 2) {
      EXPECT_EQ(send(removal), VDPSUBTYPE_REMACK);
      // After the removal the old units 3 and 4 are numbers 2 and 3. These definitions replace
      // number 3 with class 3 and append number 4, so numbers 2 and 3 both describe class 3 and
      // the two parsers have to settle it alike.
      for (const Bytes& r : rc.define(first, 3, rc.trodality)) EXPECT_EQ(send(r), VDPSUBTYPE_ACK);
      for (const Bytes& r : rc.define(first, 4, rc.trodality)) EXPECT_EQ(send(r), VDPSUBTYPE_ACK);
    }
  }
  EXPECT_EQ(plugin.GetLostEchoCount(), 0u);

  // The client's collector follows "Config"; its state in key order rebuilds the sorter.
  StateCollector collector;
  for (const Bytes& v : ReadAll(config)) collector.Write(testsupport::hdr(v));
  Sorter* served = plugin.GetSorter();
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(DefinitionsOf(collector), DefinitionsOf(*served));

  SorterVDPParser client(nullptr, kSource, 0);
  Configure(client, rc.trodality, kChannels);
  // The client has echo off, so it applies each packet as it arrives, here with subtype ACK.
  collector.WriteState(client, StateCollector::kCmdValues, true, VDPSUBTYPE_ACK);
  ASSERT_NE(client.GetSorter(), nullptr);
  EXPECT_EQ(DefinitionsOf(*client.GetSorter()), DefinitionsOf(*served));

  std::map<int, int> units;
  for (int t = 0; t < trodes; ++t)
    for (int c = 0; c <= 5; ++c) {
      // Class 0 is flat and no unit is made for class 5, so agreement is also tested on spikes
      // outside the defined classes.
      std::vector<std::vector<float>> waves;
      for (int e = 0; e < rc.trodality; ++e) waves.push_back(Wave(c, e));
      Bytes a = sortpay::Spike(waves, std::uint16_t(t * rc.trodality + 1));
      Bytes b = a;
      a[1] = b[1] = kSource;
      // One parser gets the bytes with their size, the other only the header; both forms have to
      // give the same unit.
      plugin.Write(std::span<std::uint8_t>(a));
      client.Write(reinterpret_cast<const VDPHeader*>(b.data()));
      SCOPED_TRACE(testing::Message() << "trode " << t << " class " << c);
      EXPECT_EQ(sortpay::UnitOf(a), sortpay::UnitOf(b));
      ++units[sortpay::UnitOf(a)];
    }
  // Enough distinct outcomes that agreement means something.
  EXPECT_GE(units.size(), 3u);
}

// Polygons alone need an extra request: the feature space in which their corners are given.
INSTANTIATE_TEST_SUITE_P(
    Methods, SorterVDPParserReplay,
    ::testing::Values(ReplayCase{"Lines", sort_method::kLine, 1, LineUnit, {}},
                      ReplayCase{"Boxes", sort_method::kBox, 1, BoxUnit, {}},
                      ReplayCase{"TemplatesOnStereotrodes", sort_method::kTemplate, 2, TemplateUnit, {}},
                      ReplayCase{"TemplatesOnTetrodes", sort_method::kTemplate, 4, TemplateUnit, {}},
                      ReplayCase{"Polygons",
                                 sort_method::kPolygon2D,
                                 1,
                                 PolygonUnit,
                                 {Cmd(p::SORT_FEATURESPACE_DEF, 0, 0, PeakValleySpace())}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
