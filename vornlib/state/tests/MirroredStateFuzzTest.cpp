// Random and mutated VDP streams into a state collector and a topology. Each
// VDP sits in a heap block of exactly its own size, so the sanitizer build
// catches any read past a payload. Seeded and of a fixed size: a failure
// names its stream and replays.

#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/PoolSourceList.h"
#include "vornlib/state/SourceChains.h"
#include "vornlib/state/StateCollector.h"
#include "vornlib/state/VornTopology.h"

#include "support/FuzzStream.h"
#include "support/StateVdps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kStreams = 1000;
constexpr int kVdpsPerStream = 120;

class StreamMaker : public FuzzRandom {
 public:
  explicit StreamMaker(std::uint32_t seed) : FuzzRandom(seed) {}

  Bytes Stream() {
    Bytes all;
    for (int i = 0; i < kVdpsPerStream; ++i) {
      const Bytes v = OneVdp();
      all.insert(all.end(), v.begin(), v.end());
    }
    // Mutate gets the joined bytes and not a single record, so the boundaries between records do
    // not confine it.
    if (Chance(2)) Mutate(all);
    return all;
  }

 private:
  template <class T>
  T Pick(std::initializer_list<T> values) {
    // A value listed several times is drawn more often, which is how the callers weight their
    // choices. The list must not be empty.
    return *(values.begin() + Below(std::uint32_t(values.size())));
  }
  // So few ids make records meet: sources get redefined, connected twice or connected to
  // themselves far more often than with random bytes.
  std::uint8_t SourceId() { return Chance(20) ? vdp::kAnyByteId : std::uint8_t(Below(7)); }
  // Mostly small counts that can fit together, now and then one from the whole 16-bit range to
  // reach the limits.
  std::uint16_t Count() { return Chance(40) ? std::uint16_t(Below(0x10000)) : std::uint16_t(Below(40)); }
  // memcpy because the offset into the byte buffer need not be aligned for a 16-bit write. The
  // callers stay within the 16-byte header.
  void Put16(Bytes& b, std::size_t off, std::uint16_t v) { std::memcpy(&b[off], &v, 2); }

  // Fills the record with random bytes first and then overwrites the fields of the types listed in
  // the switch with likely values. Purely random headers would seldom refer to anything defined
  // earlier.
  Bytes OneVdp() {
    const std::uint8_t type = Chance(15) ? std::uint8_t(Below(256))
                                         : Pick<std::uint8_t>({10, 11, 11, 11, 12, 14, 14, 14, 14, 15, 15, 16, 17,
                                                               20, 22, 22, 25, 26, 110, 201, 254, 40});
    const std::uint16_t words = Chance(3) ? 0 : std::uint16_t(Below(48));
    // The size is in whole 16-byte units, while the payload has 2 bytes per word: 9 words end at
    // byte 34, and the rest of the last unit stays zero.
    Bytes b(VDPUnits(words) * 16, 0);
    b[0] = type;
    b[1] = SourceId();
    Put16(b, 2, words);
    for (std::size_t i = 4; i < 16; ++i) b[i] = std::uint8_t(Below(256));
    // Zeros are mixed in so that text can also end early. In the step after this loop, the test
    // for words > 0 matters: with no payload the index would be 15, the last byte of the header.
    for (std::size_t i = 16; i < 16 + 2u * words; ++i) b[i] = Chance(4) ? 0 : std::uint8_t(Below(256));
    // Names end inside the payload mostly, so that definitions get applied.
    if (words > 0 && !Chance(5)) b[16 + 2u * words - 1] = 0;
    // Seven of the eleven entries are 0, so most records carry that subtype and the others turn up
    // as exceptions.
    const std::uint8_t subtype = Pick<std::uint8_t>({0, 0, 0, 0, 0, 0, 0, 1, 10, 12, 255});
    const std::uint16_t param = Pick<std::uint16_t>({1, 100, 150, 180, 200, 240, 241, 0xFFFF});
    switch (type) {
      case 10: Put16(b, 8, Pick<std::uint16_t>({550, 552, 580, 9999})); b[10] = subtype; break;
      case 11: Put16(b, 4, Pick<std::uint16_t>({550, 552, 580, 9999})); b[9] = subtype; break;
      case 12: b[6] = std::uint8_t(Below(4)); b[4] = subtype; break;
      // Both ids come from the same small set, so one id twice, repeated pairs and pairs that
      // would close a loop all occur.
      case 14:
        b[4] = subtype;
        b[6] = SourceId();
        b[7] = SourceId();
        Put16(b, 10, Count());
        Put16(b, 12, Chance(2) ? 0 : Count());
        Put16(b, 14, Count());
        break;
      case 15: b[4] = subtype; b[6] = SourceId(); b[7] = std::uint8_t(Below(4)); break;
      case 16: Put16(b, 4, Pick<std::uint16_t>({550, 552, 0xFFFF})); break;
      case 17: b[4] = Pick<std::uint8_t>({0, 1, 2, 11, 12, 255}); Put16(b, 6, Below(7)); Put16(b, 8, Below(4)); break;
      case 20:
      case 22:
      case 110:
        Put16(b, 4, param);
        b[6] = subtype;
        b[7] = std::uint8_t(Below(4));
        Put16(b, 8, std::uint16_t(Below(5)));
        break;
      case 201: Put16(b, 4, param); Put16(b, 6, std::uint16_t(Below(5))); break;
      // Other types keep their random header bytes.
      default: break;
    }
    return b;
  }


};

// Every reference names a live record that refers back.
void ExpectConsistent(const VornTopology& t) {
  for (const auto& [id, s] : t.Sources()) {
    ASSERT_NE(s->device, nullptr);
    // Looking the device up by its id must give the same pointer; a reference to a replaced record
    // would fail here. The null check has to come first.
    ASSERT_EQ(t.FindDevice(s->device->id), s->device);
    // Exactly one entry: 0 would be a missing link back, 2 a source entered twice.
    EXPECT_EQ(std::count(s->device->sources.begin(), s->device->sources.end(), s.get()), 1);
    if (s->upstream != nullptr) {
      ASSERT_EQ(t.FindSourceConnection(s->upstream->start->id, id), s->upstream);
      EXPECT_EQ(s->upstream->end, s.get());
    }
    for (const auto* c : s->downstream) EXPECT_EQ(t.FindSourceConnection(id, c->end->id), c);
    for (const auto* c : s->poolConnections) EXPECT_EQ(t.FindDataPoolConnection(id, c->pool->id), c);
  }
  for (const auto& [key, c] : t.SourceConnections()) {
    ASSERT_EQ(t.FindSource(key.first), c->start);
    ASSERT_EQ(t.FindSource(key.second), c->end);
    // Each connection must be the upstream of its end, so no source can be the end of two
    // connections.
    EXPECT_EQ(c->end->upstream, c.get());
    // Counts can be any 16-bit value, so the table's growth has to stay bounded.
    EXPECT_LE(c->map.ReverseTable().size(), std::size_t(0xFFFF));
  }
  for (const auto& [key, c] : t.PoolConnections()) {
    ASSERT_EQ(t.FindSource(key.first), c->source);
    ASSERT_EQ(t.FindDataPool(key.second), c->pool);
    EXPECT_EQ(std::count(c->pool->connections.begin(), c->pool->connections.end(), c.get()), 1);
  }
}

void ExerciseQueries(const VornTopology& t) {
  SourceChainList chains;
  BuildSourceChains(t, chains);
  std::size_t listed = 0;
  for (const auto& chain : chains) listed += chain.size();
  // At least, not equal: the check allows a source to stand in more than one chain, but none may
  // be missing.
  EXPECT_GE(listed, t.Sources().size());
  PoolSourceList list;
  list.Fill(t, 0);
  std::vector<std::uint8_t> up;
  for (const auto& [id, s] : t.Sources()) {
    EXPECT_TRUE(GetUpstreamSources(t, up, id));
    // The source does not count among its own upstreams, so at most all the others are listed. A
    // loop followed round and round would break this bound.
    EXPECT_LT(up.size(), t.Sources().size());
    EXPECT_NE(FindChainContaining(chains, id), nullptr);
    // These results are not compared with anything; the calls are made so that the sanitizer sees
    // their reads and an endless walk would show up.
    for (int kind : {device_capability::Gain, device_capability::Thresholding, device_capability::Sorting})
      list.FindSourceWithCapability(id, kind, true);
    list.FindListedSourceInChain(id);
    for (const auto& [other, o] : t.Sources()) AreSourcesOnOneChain(t, id, other);
  }
}

TEST(MirroredStateFuzz, RandomAndMutatedStreamsLeaveBothMirrorsConsistent) {
  for (int stream = 0; stream < kStreams; ++stream) {
    SCOPED_TRACE("stream " + std::to_string(stream));
    // The seed depends on the stream number alone, for example 3 * 7919 + 1 = 23758, so one stream
    // can be replayed without those before it.
    StreamMaker maker(std::uint32_t(stream) * 7919u + 1u);
    const Bytes all = maker.Stream();
    StateCollector collector;
    VornTopology topology;
    // Both receive the same records in the same order, broken ones included.
    ForEachExactVdp(all, [&](const VDPHeader* v) {
      collector.Write(v);
      topology.Write(v);
    });
    ExpectConsistent(topology);
    ExerciseQueries(topology);

    RecordingWriter dump;
    // What the collector writes out must be enough to rebuild it. The dump is fed to a fresh pair,
    // and the fresh collector writes its state with the same arguments, since other ones could
    // select other records.
    collector.WriteState(dump, 0xBF, true, VDPSUBTYPE_ACK);
    StateCollector fresh;
    VornTopology freshTopology;
    for (const Bytes& v : dump.vdps) {
      fresh.Write(hdr(v));
      freshTopology.Write(hdr(v));
    }
    RecordingWriter again;
    fresh.WriteState(again, 0xBF, true, VDPSUBTYPE_ACK);
    // Compared byte for byte and in order, so a record lost, changed or moved on the way shows up.
    EXPECT_EQ(again.vdps, dump.vdps);
    ExpectConsistent(freshTopology);
    ExerciseQueries(freshTopology);
    RecordingWriter summaries;
    // Run on the fuzzed state for its reads only; the output is not checked.
    collector.WriteState(summaries, StateCollector::kSummaryOnly, true, 0);
    // An ASSERT in a helper only leaves that helper, so this is what ends the test at the first
    // bad stream, before later ones bury its messages.
    if (HasFailure()) return;
  }
}

}  // namespace
