// One recording of the demo chain (a single-electrode lane beside a tetrode
// lane, keyboard events and user comments), made by this client against the
// real server once for the suite, and read back: the KV2 file by a reader of
// the tests' own and against what the test itself read from "Main" and
// "Config" while it was made, both KVX files by the KVX reader, and the KV2
// file played by the server.
//
// The client acts on an announcement in the tick that reads it, so what
// reached "Main" within a tick of it may lie on either side; an item counts
// as inside a segment when its time and its arrival both lie more than the
// longest tick gap inside.

#include "vorncontrol/core/CVornControlApp.h"

#include "RealServerFixture.h"
#include "support/KV2TestReader.h"
#include "support/KvxFileReader.h"
#include "support/TestEnv.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/state/KV2StateMachine.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <sstream>
#include <thread>

using namespace clienttest;
using enginetest::DemoTopology;
namespace kvx = testsupport::kvxfile;
namespace p = vdp_param;

namespace {

using Bytes = std::vector<std::uint8_t>;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A VDP a reader of the test's own took from a pool, and when.
struct Seen {
  Bytes vdp;
  double at;
};

// Readers of pools on a thread of their own, so that nothing is missed
// while the test's thread runs the client's ticks or waits for a reply.
class PoolWatch {
 public:
  explicit PoolWatch(std::vector<std::string> pools) : m_seen(pools.size()) {
    for (const std::string& name : pools) {
      m_cxns.push_back(std::make_unique<ClientCxn>());
      m_opened = m_opened && m_cxns.back()->Open(name.c_str(), true, true) == 0;
    }
    if (m_opened) m_thread = std::thread([this] { Run(); });
  }
  ~PoolWatch() { Stop(); }
  bool Opened() const { return m_opened; }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  // Every VDP read so far of pool i (a copy: the thread goes on).
  std::vector<Seen> Of(std::size_t i) const {
    std::lock_guard guard(m_lock);
    return m_seen[i];
  }
  std::vector<Seen>&& Take(std::size_t i) {
    Stop();
    return std::move(m_seen[i]);
  }
  double LastArrival(std::size_t i) const {
    std::lock_guard guard(m_lock);
    return m_seen[i].empty() ? 0 : m_seen[i].back().at;
  }
  bool FellBehind() const { return m_behind; }

 private:
  void Run() {
    std::vector<std::uint8_t> buffer(1 << 22);
    while (!m_stop) {
      bool any = false;
      for (std::size_t i = 0; i < m_cxns.size(); ++i) {
        const int n = m_cxns[i]->GetNexVDPs(buffer.data(), 1 << 16, buffer.size());
        if (n < 0 && n != -3) m_behind = true;
        if (n <= 0) continue;
        any = true;
        const double at = steadySeconds();
        vdp::Walker walk({buffer.data(), buffer.size()});
        std::lock_guard guard(m_lock);
        for (int k = 0; k < n; ++k) {
          const auto v = walk.next();
          if (!v) break;
          m_seen[i].push_back({Bytes(v->begin(), v->end()), at});
        }
      }
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::vector<std::unique_ptr<ClientCxn>> m_cxns;
  std::vector<std::vector<Seen>> m_seen;
  mutable std::mutex m_lock;
  std::atomic<bool> m_stop{false}, m_behind{false};
  bool m_opened = true;
  std::thread m_thread;
};

constexpr std::size_t kMain = 0, kConfig = 1;
const char* const kComment = "electrode 3 advanced 40 um";

// A recording action the server announced in "Config".
struct Action {
  int action;
  std::uint64_t ts;
  double at;
};

struct Recorded {
  bool made = false;
  DemoTopology demo;
  testsupport::TempFolder data;
  std::vector<std::string> files;
  int nextNumber = 0;
  std::vector<Seen> main, config;
  std::vector<Action> actions;
  // (source, channel) whose spikes or samples are recorded, as the client's
  // mirror had it when the recording started.
  std::set<std::pair<int, int>> recorded;
  double tickGap = 0;  // the longest between two data ticks, seconds
  std::string log;
  std::string Path(const std::string& name) const { return data.path() + "/" + name; }
};

std::uint16_t u16(const Bytes& b, std::size_t at) { return byteorder::loadLe16(&b[at]); }
std::uint64_t u64(const Bytes& b, std::size_t at) { return byteorder::loadLe64(&b[at]); }
float f32(const Bytes& b, std::size_t at) { return std::bit_cast<float>(byteorder::loadLe32(&b[at])); }

// A packet's float sample as the file keeps it.
std::int16_t fileSample(float x) {
  if (x < -1.0f) return -32767;
  if (x > 1.0f) return 32767;
  return std::int16_t(std::round(double(x) * 32767.0));
}

// Every record of the file through the record-order check.
KV2StateMachine::State orderCheckOf(const Bytes& file) {
  KV2StateMachine check;
  for (std::size_t at = 0; at + 16 <= file.size();) {
    check.Write(reinterpret_cast<const VDPHeader*>(file.data() + at));
    at += 16 * (((kv2test::U16(file, at + 2) + 7u) >> 3) + 1);
  }
  return check.GetState();
}

// Mismatches of one kind, counted, the first few kept for the message.
struct Faults {
  std::size_t count = 0;
  std::ostringstream first;
  template <class... A>
  void Add(A&&... parts) {
    if (count++ < 8) ((first << ... << parts), first << "\n");
  }
  std::string Text() const { return std::to_string(count) + " faults:\n" + first.str(); }
};

class RecordedFiles : public RealServerFixture {
 protected:
  static void TearDownTestSuite() { s_recorded.reset(); }

  // The suite's recording, made by the first test that asks for it.
  const Recorded& Recording() {
    if (!s_recorded) {
      s_recorded = std::make_unique<Recorded>();
      Record(*s_recorded);
      if (!s_recorded->made) s_recorded->log = m_lines.Tail();
      ShutDownServer();
    }
    return *s_recorded;
  }

  // One data tick when the client's data timer would run it.
  void Tick() {
    m_frame.inTick = true;
    const bool ran = m_app->OnDataTimer(GetSeconds());
    m_frame.inTick = false;
    if (!ran) return;
    const double now = steadySeconds();
    if (m_lastTick > 0) m_longestTickGap = std::max(m_longestTickGap, now - m_lastTick);
    m_lastTick = now;
  }
  bool Until(const std::function<bool()>& pred, int timeoutMs = 20000) {
    return enginetest::waitFor(
        [&] {
          Tick();
          return pred();
        },
        timeoutMs);
  }
  // The recording's own duration: ticks until `seconds` after `from`.
  void TickUntilTime(double from, double seconds) {
    enginetest::waitFor([&] { return Tick(), steadySeconds() >= from + seconds; }, int(seconds * 1000) + 5000);
  }
  bool ReachStates(int server, int recording) {
    return Until([&] { return m_app->GetServerState() == server && m_app->GetRecordingState() == recording; });
  }
  void KeyboardEvent(std::uint16_t channel) {
    ASSERT_EQ(Other().SendCmd(p::KBEVENT_REQ, m_demo.KeyboardSource(), channel, 1, 0, VDPSUBTYPE_REQ),
              ConfigAPI::kReplyAck);
  }

  void Record(Recorded& r) {
    DemoTopology& demo = r.demo;
    demo.channels = 8;
    demo.sourcesPerStage = 2;
    demo.trodality = 4;
    demo.firstTrodeLane = 1;
    demo.keyboardEvents = true;
    demo.userData = true;
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    VornControlVrcOptions& vrc = m_frame.VrcOptions();
    vrc.DataDir = r.data.path();
    vrc.m_iImmedRec = 1;
    vrc.m_FileTypesToSave2 = VornControlVrcOptions::kFilesKvxAndKv2;
    m_frame.Options().m_bAutoSaveTimestampOffsetFile = true;
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    PoolWatch watch({"Main", "Config"});
    ASSERT_TRUE(watch.Opened());
    ASSERT_NO_FATAL_FAILURE(StartData());
    // One lane's spike band recorded beside the field potentials, the
    // other's not (the server's default).
    const std::uint8_t band = demo.Source(DemoTopology::kSpikeBand, 0);
    for (std::uint16_t c = 1; c <= demo.LaneChannels(0); ++c) ASSERT_TRUE(m_app->SetRecordEnable(true, band, c));
    ASSERT_TRUE(Until([&] {
      for (std::uint16_t c = 1; c <= demo.LaneChannels(0); ++c)
        if (!m_app->GetStateMachine().GetRecordEnable(band, c)) return false;
      return true;
    }));
    ASSERT_TRUE(TickUntilMainCarries(demo.Source(DemoTopology::kSpikeBand, 0), demo.Source(DemoTopology::kSorted, 0)));

    m_app->OnStartRecording();
    ASSERT_TRUE(ReachStates(8, 1)) << "the recording did not start";
    const double started = steadySeconds();
    for (const auto& [id, source] : m_app->GetTopology().Sources())
      for (std::uint16_t c = 1; c <= source->numChannels; ++c)
        if (m_app->GetStateMachine().GetRecordEnable(id, c)) r.recorded.insert({id, c});
    m_app->InitCommentChannels();
    TickUntilTime(started, 2);
    ASSERT_NO_FATAL_FAILURE(KeyboardEvent(1));
    ASSERT_NO_FATAL_FAILURE(KeyboardEvent(2));
    m_app->SendUserComment(kComment);
    TickUntilTime(started, 7);
    m_app->OnPauseRecording();
    ASSERT_TRUE(ReachStates(9, 2)) << "the recording did not pause";
    const double paused = steadySeconds();
    TickUntilTime(paused, 1);
    ASSERT_NO_FATAL_FAILURE(KeyboardEvent(5));  // not recorded
    TickUntilTime(paused, 3);
    m_app->OnPauseRecording();
    ASSERT_TRUE(ReachStates(8, 3)) << "the recording did not resume";
    TickUntilTime(started, 14);
    ASSERT_NO_FATAL_FAILURE(KeyboardEvent(4));
    TickUntilTime(started, 20);
    m_app->OnStopRecording();
    ASSERT_TRUE(ReachStates(7, 0)) << "the recording did not stop";
    ASSERT_TRUE(Until([&] { return !m_app->HasKv2Writer() && !m_app->HasKvxWriter(); }));
    // The test's readers go on until "Main" has shown what came well after
    // the stop, so that every item of the recording was seen.
    const double stopped = steadySeconds();
    ASSERT_TRUE(Until([&] { return watch.LastArrival(kMain) > stopped + 2 * m_longestTickGap; }));
    ASSERT_FALSE(watch.FellBehind()) << "the test's reader fell behind a pool";
    r.main = watch.Take(kMain);
    r.config = watch.Take(kConfig);
    r.tickGap = m_longestTickGap;
    ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);

    for (const auto& e : std::filesystem::directory_iterator(r.data.path())) r.files.push_back(e.path().filename());
    std::sort(r.files.begin(), r.files.end());
    r.nextNumber = vrc.m_nextFileSeqNum;
    // The recording's announcements: source 0, acknowledged, outside dumps.
    bool inDump = false;
    for (const Seen& s : r.config) {
      const Bytes& v = s.vdp;
      if (v[0] == VDPTYPE_CFG && v[1] == 0 && u16(v, 4) == vdp::kStateDumpMarkerParam && v[6] == VDPSUBTYPE_ACK)
        inDump = (byteorder::loadLe32(&v[8])) == 1;
      if (!inDump && v[0] == VDPTYPE_RECORDINGSTARTSTOP && v[1] == 0 &&
          v[vdp_layout::start_stop::kSubType] == VDPSUBTYPE_ACK)
        r.actions.push_back({v[vdp_layout::start_stop::kStartStop], u64(v, 8), s.at});
    }
    r.made = true;
  }

  void ShutDownServer() {
    m_app.reset();
    m_other.reset();
    if (!m_server) return;
    m_server->kill(SIGINT);
    EXPECT_EQ(m_server->waitExit(20000), 0) << "the recording's server did not end cleanly";
    m_server.reset();
  }

  // The recording, or null (with a failure) when it could not be made.
  const Recorded* Made() {
    const Recorded& r = Recording();
    EXPECT_TRUE(r.made) << "the suite's recording could not be made\n" << r.log;
    return r.made ? &r : nullptr;
  }

  static std::unique_ptr<Recorded> s_recorded;
  double m_lastTick = 0, m_longestTickGap = 0;
};

std::unique_ptr<Recorded> RecordedFiles::s_recorded;

// The announced actions as start, pause, resume and stop.
bool fourActions(const Recorded& r) {
  return r.actions.size() == 4 && r.actions[0].action == 1 && r.actions[1].action == 2 && r.actions[2].action == 3 &&
         r.actions[3].action == 0;
}

// Where an item of "Main" lies against the recorded segments, by its time
// and its arrival, each with a margin of the longest tick gap.
class Segments {
 public:
  Segments(const Recorded& r, double freq) : m_r(r), m_margin(r.tickGap), m_ticks(std::int64_t(r.tickGap * freq) + 1) {}
  bool Inside(std::int64_t ts, double at) const { return Within(0, 1, ts, at) || Within(2, 3, ts, at); }
  bool InPause(std::int64_t ts, double at) const { return Within(1, 2, ts, at); }

 private:
  bool Within(int from, int to, std::int64_t ts, double at) const {
    const Action& a = m_r.actions[from];
    const Action& b = m_r.actions[to];
    return ts >= std::int64_t(a.ts) + m_ticks && ts <= std::int64_t(b.ts) - m_ticks && at >= a.at + m_margin &&
           at <= b.at - m_margin;
  }
  const Recorded& m_r;
  double m_margin;
  std::int64_t m_ticks;
};

// The time field of a non-data record: the 48-bit time of Cmd, Var and
// ErrVar, the int64 of StartStop and Transaction; none for the rest.
enum class TimeField { None, Time48, Time64 };
TimeField timeFieldOf(std::uint8_t type) {
  switch (type) {
    case VDPTYPE_CMD:
    case VDPTYPE_VAR:
    case VDPTYPE_ERRVAR: return TimeField::Time48;
    case VDPTYPE_STARTSTOP:
    case VDPTYPE_TRANSACTION: return TimeField::Time64;
    default: return TimeField::None;
  }
}
std::int64_t timeOf(const Bytes& v, TimeField f) {
  if (f == TimeField::Time64) return std::int64_t(u64(v, 8));
  return std::int64_t(std::uint64_t(u16(v, 10)) << 32 | byteorder::loadLe32(&v[12]));
}
Bytes withoutTime(Bytes v, TimeField f) {
  if (f == TimeField::Time64) std::fill(v.begin() + 8, v.begin() + 16, 0);
  if (f == TimeField::Time48) std::fill(v.begin() + 10, v.begin() + 16, 0);
  return v;
}

TEST_F(RecordedFiles, RecordingLeavesTheFourFilesAndTheNextNumber) {
  const Recorded* r = Made();
  if (!r) return;
  EXPECT_EQ(r->files, (std::vector<std::string>{"dat001-trodal.kvx", "dat001.kv2", "dat001.kvx", "dat001.txt"}));
  EXPECT_EQ(r->nextNumber, 2);
  ASSERT_TRUE(fourActions(*r)) << "the server announced " << r->actions.size() << " actions";
  // The time-offset file names the start's timestamp.
  std::ifstream in(r->Path("dat001.txt"));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Recording started: filename = dat001.kvx, timestamp offset = " +
                      std::to_string(r->actions[0].ts) + " ("),
            std::string::npos)
      << text;
}

TEST_F(RecordedFiles, KV2FileHoldsWhatMainCarriedWhileRecording) {
  const Recorded* r = Made();
  if (!r) return;
  ASSERT_TRUE(fourActions(*r));
  const Bytes bytes = kv2test::ReadFileBytes(r->Path("dat001.kv2"));
  const kv2test::ReadResult read = kv2test::ReadRecordingBytes(bytes, kv2test::Mode::Finalized);
  for (const std::string& e : read.errors) ADD_FAILURE() << e;
  EXPECT_EQ(orderCheckOf(bytes), KV2StateMachine::kInChannelIndexArea);
  const kv2test::Recording& file = read.recording;
  const std::int64_t origin = std::int64_t(r->actions[0].ts);
  const std::int64_t stop = std::int64_t(r->actions[3].ts) - origin;
  ASSERT_EQ(file.origin, origin) << "the origin is the start's timestamp";
  EXPECT_GE(file.duration, stop);
  ASSERT_GT(file.timestampFreq, 0);
  const Segments segments(*r, file.timestampFreq);

  // The recording's actions, each once at its own time.
  std::vector<std::pair<std::int64_t, int>> actions;
  for (const kv2test::EventItem& a : file.actions) actions.emplace_back(a.time, a.value);
  std::vector<std::pair<std::int64_t, int>> announced;
  for (const Action& a : r->actions) announced.emplace_back(std::int64_t(a.ts) - origin, a.action);
  EXPECT_EQ(actions, announced);

  // Nothing lies outside [origin, stop].
  Faults outside;
  auto within = [&](std::int64_t t, const char* what, int s, int c) {
    if (t < 0 || t > stop) outside.Add(what, " of ", s, "/", c, " at ", t);
  };
  for (const auto& [k, items] : file.spikes)
    for (const auto& x : items) within(x.time, "spike", k.source, k.channel);
  for (const auto& [k, items] : file.samples) {
    if (!items.empty()) within(items.front().time, "sample", k.source, k.channel);
    if (!items.empty()) within(items.back().time, "sample", k.source, k.channel);
  }
  for (const auto& [k, items] : file.events)
    for (const auto& x : items) within(x.time, "event", k.source, k.channel);
  for (const auto& [k, items] : file.entries)
    for (const auto& x : items) within(x.time, "entry", k.source, k.channel);
  EXPECT_EQ(outside.count, 0u) << outside.Text();
  // A channel's samples in strictly increasing time: none is there twice.
  for (const auto& [k, items] : file.samples)
    EXPECT_TRUE(std::adjacent_find(items.begin(), items.end(), [](const auto& a, const auto& b) {
                  return b.time <= a.time;
                }) == items.end())
        << "samples of " << int(k.source) << "/" << k.channel << " out of order or twice";

  // Every item of "Main" inside a segment is in the file once at its time,
  // converted; none of well inside the pause is.
  std::size_t spikes = 0, samples = 0, events = 0, entries = 0, paused = 0, unrecorded = 0;
  std::set<std::pair<int, int>> spiking;
  Faults faults;
  // An item of "Main" that the file holds once, as the item says, when it
  // lies inside a segment, and not at all when well inside the pause.
  auto once = [&](bool inside, bool inPause, const auto* items, const auto& same, std::size_t& counted,
                  const char* what, int source, int channel, std::int64_t t) {
    if (!inside && !inPause) return;
    const auto n = items ? std::count_if(items->begin(), items->end(), same) : 0;
    if (inPause) {
      paused += n != 0;
      return;
    }
    ++counted;
    if (n != 1) faults.Add(what, " of ", source, "/", channel, " at ", t, " in the file ", n, " times");
  };
  for (const Seen& s : r->main) {
    const Bytes& v = s.vdp;
    const std::uint8_t type = v[0], source = v[1];
    const std::int64_t ts = std::int64_t(u64(v, 8));
    const std::int64_t t = ts - origin;
    const bool inside = segments.Inside(ts, s.at), inPause = segments.InPause(ts, s.at);
    if (type == VDPTYPE_SPIKE) {
      const std::uint16_t channel = u16(v, 4);
      const auto* items = file.SpikesOf(source, channel);
      if (!r->recorded.count({source, channel})) {
        unrecorded += items != nullptr;
        continue;
      }
      std::vector<std::int16_t> wave;
      for (std::size_t k = 0; k < u16(v, 2) / 2u; ++k) wave.push_back(fileSample(f32(v, 16 + 4 * k)));
      once(inside, inPause, items, [&](const kv2test::SpikeItem& x) {
        return x.time == t && x.unit == v[6] && x.wave == wave;
      }, spikes, "spike", source, channel, t);
      if (inside) spiking.insert({source, channel});
    } else if (type == VDPTYPE_ANALOG_DEMUX_CONT) {
      const std::uint16_t channels = u16(v, 4), perChannel = u16(v, 6);
      for (std::uint16_t c = 1; c <= channels; ++c) {
        const auto* items = file.SamplesOf(source, c);
        if (!r->recorded.count({source, c})) {
          unrecorded += items != nullptr;
          continue;
        }
        const kv2test::ChannelHeader* header = nullptr;
        for (const auto& h : file.analogHeaders)
          if (h.source == source && h.channel == c) header = &h;
        if (!header) {
          faults.Add("continuous channel ", int(source), "/", c, " without a header");
          break;
        }
        const std::int64_t tps = std::llround(file.timestampFreq / kv2test::F64(header->payload, 96));
        for (std::uint16_t k = 0; k < perChannel; ++k) {
          const std::int64_t sampleTs = ts + k * tps;
          const bool in = segments.Inside(sampleTs, s.at), pause = segments.InPause(sampleTs, s.at);
          if (!in && !pause) continue;
          const auto found = items ? std::lower_bound(items->begin(), items->end(), sampleTs - origin,
                                                      [](const kv2test::Sample& x, std::int64_t time) {
                                                        return x.time < time;
                                                      })
                                   : decltype(items->begin()){};
          const bool there = items && found != items->end() && found->time == sampleTs - origin;
          if (pause) {
            paused += there;
            continue;
          }
          ++samples;
          const float x = f32(v, 16 + 4 * (std::size_t(c - 1) * perChannel + k));
          if (!there)
            faults.Add("sample of ", int(source), "/", c, " at ", sampleTs - origin, " not in the file");
          else if (found->value != fileSample(x))
            faults.Add("sample of ", int(source), "/", c, " at ", sampleTs - origin, ": ", found->value, " for ", x);
        }
      }
    } else if (type == VDPTYPE_DIGITALBIT || type == VDPTYPE_DIGITAL) {
      once(inside, inPause, file.EventsOf(source, u16(v, 4)), [&](const kv2test::EventItem& e) {
        return e.time == t && e.value == u16(v, 6);
      }, events, "event", source, u16(v, 4), t);
    } else if (type == VDPTYPE_NONSYNAPTRAVALUES) {
      const Bytes data(v.begin() + 16, v.begin() + 16 + 2 * std::size_t(u16(v, 2)));
      once(inside, inPause, file.EntriesOf(source, u16(v, 4)), [&](const kv2test::Entry& e) {
        return e.time == t && e.value == u16(v, 6) && e.data == data;
      }, entries, "entry", source, u16(v, 4), t);
    }
  }
  EXPECT_EQ(faults.count, 0u) << faults.Text();
  EXPECT_EQ(paused, 0u) << "items of the pause were recorded";
  EXPECT_EQ(unrecorded, 0u) << "items of channels not to be recorded are in the file";
  EXPECT_TRUE(r->recorded.count({r->demo.Source(DemoTopology::kSpikeBand, 0), 1}));
  EXPECT_FALSE(r->recorded.count({r->demo.Source(DemoTopology::kSpikeBand, 1), 1}));
  // About 16 s inside the segments: eight electrodes spiking at the square
  // wave's falling edges (about five a second), one lane's
  // spike band at 40 kHz and both lanes' field potentials at 1 kHz; two
  // keyboard events and the comment in the first segment, one event in the
  // second.
  EXPECT_GT(spikes, 8u * 3 * 12) << "spikes inside the segments";
  EXPECT_EQ(spiking.size(), 8u) << "electrodes with spikes inside the segments";
  EXPECT_GT(samples, 4u * 40000 * 12) << "samples inside the segments";
  EXPECT_EQ(events, 3u);
  EXPECT_EQ(entries, 1u);

  // The sorted spikes of each electrode with their units counted in its
  // header; the single lane's matched the stored unit.
  const kv2test::ChannelHeader* sortedSingle = file.SpikeHeader(r->demo.Source(DemoTopology::kSorted, 0), 1);
  ASSERT_NE(sortedSingle, nullptr);
  EXPECT_GT(file.UnitCount(*sortedSingle, 1), 0u);
  for (int lane = 0; lane < 2; ++lane)
    for (std::uint16_t c = 1; c <= r->demo.LaneChannels(lane); ++c)
      EXPECT_NE(file.SpikeHeader(r->demo.Source(DemoTopology::kSorted, lane), c), nullptr) << lane << "/" << c;

  // The comment lies in a page after its channel's "Comments" description.
  const std::uint8_t comments = r->demo.UserDataSource();
  std::uint64_t description = 0;
  for (std::uint64_t d : file.descriptions)
    if (bytes[d + 1] == comments && kv2test::U16(bytes, d + 4) == 1 && description == 0) description = d;
  ASSERT_NE(description, 0u) << "no description of the comments channel";
  EXPECT_EQ(kv2test::Text(bytes, description + 16, 64), "Comments");
  const auto* entryList = file.EntriesOf(comments, 1);
  ASSERT_TRUE(entryList && entryList->size() == 1);
  EXPECT_EQ(kv2test::Text(entryList->front().data, 0, entryList->front().data.size()), kComment);
  bool pageAfter = false;
  for (const kv2test::Page& page : file.pages)
    if (page.type == 114 && page.source == comments && page.channel == 1) pageAfter = page.position > description;
  EXPECT_TRUE(pageAfter) << "the comment's page does not follow its description";

  // Each non-data record is one the client read, its time rebased.
  std::map<Bytes, std::vector<std::int64_t>> taken;
  for (const auto* pool : {&r->config, &r->main})
    for (const Seen& s : *pool) {
      const std::uint8_t t = s.vdp[0];
      if (t == VDPTYPE_SPIKE || t == VDPTYPE_ANALOG_DEMUX_CONT || t == VDPTYPE_DIGITAL || t == VDPTYPE_DIGITALBIT ||
          t == VDPTYPE_NONSYNAPTRAVALUES || t == VDPTYPE_RECORDINGSTARTSTOP)
        continue;
      const TimeField f = timeFieldOf(t);
      taken[withoutTime(s.vdp, f)].push_back(f == TimeField::None ? 0 : timeOf(s.vdp, f));
    }
  Faults nonData;
  std::size_t rebased = 0;
  for (const Bytes& record : file.nonData) {
    const TimeField f = timeFieldOf(record[0]);
    const auto it = taken.find(withoutTime(record, f));
    if (it == taken.end()) {
      nonData.Add("a non-data record of type ", int(record[0]), " that the client never read");
      continue;
    }
    if (f == TimeField::None) continue;
    ++rebased;
    const std::int64_t t = timeOf(record, f);
    const bool match = std::any_of(it->second.begin(), it->second.end(),
                                   [&](std::int64_t raw) { return std::max<std::int64_t>(0, raw - origin) == t; });
    if (!match) nonData.Add("a non-data record of type ", int(record[0]), " at ", t, " not rebased");
  }
  EXPECT_EQ(nonData.count, 0u) << nonData.Text();
  EXPECT_GT(rebased, 0u) << "no timed non-data record (the comment's command at least)";
}

TEST_F(RecordedFiles, KvxFilesAreWholeAndMarkEveryAction) {
  const Recorded* r = Made();
  if (!r) return;
  ASSERT_TRUE(fourActions(*r));
  struct Case {
    const char* name;
    int trodality, lane;
  };
  for (const Case& c : {Case{"dat001.kvx", 1, 0}, Case{"dat001-trodal.kvx", 4, 1}}) {
    SCOPED_TRACE(c.name);
    std::string why;
    const std::optional<kvx::KvxFile> file = kvx::ReadFile(r->Path(c.name), &why);
    ASSERT_TRUE(file) << why;
    for (const std::string& e : kvx::Check(*file)) ADD_FAILURE() << e;
    EXPECT_EQ(file->header.trodality, c.trodality);
    // The file's electrodes are its lane's, each with spikes and samples.
    const std::uint8_t sorted = r->demo.Source(DemoTopology::kSorted, c.lane);
    std::size_t electrodes = 0;
    for (const kvx::SpikeChannelHeader& h : file->spikeHeaders) electrodes += h.sourceId == sorted;
    EXPECT_EQ(electrodes, r->demo.LaneChannels(c.lane));
    EXPECT_EQ(file->spikeHeaders.size(), electrodes) << "another lane's electrodes";
    std::size_t spikeBlocks = 0, longest = 0;
    for (const kvx::Block& b : file->blocks) {
      spikeBlocks += b.type == 1;
      if (b.type == 5) longest = std::max(longest, b.samples.size());
    }
    EXPECT_GT(spikeBlocks, 0u);
    EXPECT_GT(longest, 0u);
    EXPECT_LE(longest, 120u);
    // One Start or Stop block for each announced action, at its time.
    const std::vector<kvx::Block> marks = kvx::RecordingMarks(*file);
    ASSERT_EQ(marks.size(), r->actions.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const Action& a = r->actions[i];
      EXPECT_EQ(marks[i].channel, a.action == 1 || a.action == 3 ? 258 : 259) << "action " << a.action;
      EXPECT_EQ(marks[i].time, a.ts - r->actions[0].ts) << "action " << a.action;
    }
  }
}

TEST_F(RecordedFiles, ServerPlaysTheKV2FileBack) {
  const Recorded* r = Made();
  if (!r) return;
  const kv2test::ReadResult read = kv2test::ReadRecording(r->Path("dat001.kv2"), kv2test::Mode::Finalized);
  ASSERT_TRUE(read.errors.empty());
  const kv2test::Recording& file = read.recording;

  m_server.emplace(m_program.StartServer({"--no-autoload", r->Path("dat001.kv2")}));
  ASSERT_TRUE(enginetest::ProgramFolder::WaitForLine(*m_server, "Define completed."));
  ASSERT_TRUE(enginetest::ProgramFolder::WaitForServer());
  PoolWatch watch({"Main"});
  ASSERT_TRUE(watch.Opened());
  ASSERT_EQ(Other().StartData(), ConfigAPI::kReplyAck);

  // The first pass: as many spikes and samples of each channel as the file
  // holds, in the order of their times.
  std::map<std::pair<int, int>, std::size_t> wanted;
  for (const auto& [k, items] : file.spikes) wanted[{k.source, 1000 + k.channel}] = items.size();
  for (const auto& [k, items] : file.samples) wanted[{k.source, k.channel}] = items.size();
  struct Played {
    std::vector<std::int64_t> times;
    std::vector<std::uint16_t> units;
    std::vector<std::vector<std::int16_t>> waves;
    std::vector<std::int16_t> values;
    std::vector<std::size_t> blockStarts;
  };
  std::map<std::pair<int, int>, Played> played;
  std::size_t taken = 0;
  bool ordered = true;
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  auto firstPassSeen = [&] {
    const std::vector<Seen> seen = watch.Of(0);
    for (; taken < seen.size(); ++taken) {
      const Bytes& v = seen[taken].vdp;
      const std::int64_t ts = std::int64_t(u64(v, 8));
      if (v[0] == VDPTYPE_SPIKE) {
        Played& p = played[{v[1], 1000 + u16(v, 4)}];
        if (p.times.size() >= wanted[{v[1], 1000 + u16(v, 4)}]) continue;
        ordered = ordered && ts >= latest;
        latest = std::max(latest, ts);
        p.times.push_back(ts);
        p.units.push_back(v[6]);
        std::vector<std::int16_t> wave;
        for (std::size_t k = 0; k < u16(v, 2) / 2u; ++k) wave.push_back(fileSample(f32(v, 16 + 4 * k)));
        p.waves.push_back(std::move(wave));
      } else if (v[0] == VDPTYPE_ANALOG_DEMUX) {
        Played& p = played[{v[1], u16(v, 4)}];
        if (p.values.size() >= wanted[{v[1], u16(v, 4)}]) continue;
        ordered = ordered && ts >= latest;
        latest = std::max(latest, ts);
        p.times.push_back(ts);  // of the block
        p.blockStarts.push_back(p.values.size());
        for (std::size_t k = 0; k < u16(v, 2) / 2u; ++k) p.values.push_back(fileSample(f32(v, 16 + 4 * k)));
      }
    }
    for (const auto& [key, n] : wanted)
      if ((key.second >= 1000 ? played[key].times.size() : played[key].values.size()) < n) return false;
    return true;
  };
  const int passMs = int(double(file.duration) / file.timestampFreq * 1000) + 30000;
  ASSERT_TRUE(enginetest::waitFor(firstPassSeen, passMs)) << "the first pass did not come whole";
  watch.Stop();
  EXPECT_TRUE(ordered) << "played out of time order";

  // The recorded times shifted by one offset for every item.
  ASSERT_FALSE(file.spikes.empty());
  const auto& [k0, s0] = file.spikes.front();
  const std::int64_t offset = played[{k0.source, 1000 + k0.channel}].times.front() - s0.front().time;
  for (const auto& [k, items] : file.spikes) {
    SCOPED_TRACE("spikes of " + std::to_string(k.source) + "/" + std::to_string(k.channel));
    const Played& p = played[{k.source, 1000 + k.channel}];
    ASSERT_EQ(p.times.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_EQ(p.times[i] - offset, items[i].time) << "spike " << i;
      ASSERT_EQ(p.units[i], items[i].unit) << "spike " << i;
      ASSERT_EQ(p.waves[i], items[i].wave) << "spike " << i;
    }
  }
  for (const auto& [k, items] : file.samples) {
    SCOPED_TRACE("samples of " + std::to_string(k.source) + "/" + std::to_string(k.channel));
    const Played& p = played[{k.source, k.channel}];
    ASSERT_EQ(p.values.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) ASSERT_EQ(p.values[i], items[i].value) << "sample " << i;
    for (std::size_t b = 0; b < p.blockStarts.size(); ++b)
      ASSERT_EQ(p.times[b] - offset, items[p.blockStarts[b]].time) << "the block of sample " << p.blockStarts[b];
  }
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

}  // namespace
