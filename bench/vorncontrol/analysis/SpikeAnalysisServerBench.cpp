// The spike sample set's analysis against the real server: a 64-channel
// and a 64-tetrode Sortiva source (the demo's chain, in the benchmark's own
// namespace), the application object in this process on a headless frame,
// its data tick at 45 ms on this thread's Qt loop (the GUI thread). Every
// trode's snapshot holds 1000 generator spikes of three well-separated units
// (m_uiSampleSetSize 1000).
//
// BM_PerTrode (method 100/200/300/400, single channels or tetrodes): the
// set's PCA and unit finding of trode 1 with its sort and sort quality
// (ComputePCA, then FindUnits (1, sortAfter)) on a thread of its own, as an
// analysis thread runs them, while this thread ticks. The server's replies
// and the sort-enable echo (a tick) would dominate a per-trode figure, so
// the computation is that thread's CPU time (set_ms) and the request wait
// its own counter (wait_ms = wall - CPU; the iteration time is the wall).
// lib_ms: the same spikes through SpikePCA and the classifier directly, as
// SpikePCABench and UnitClassifierBench run them, in the same iterations;
// overhead_pct = set_ms / lib_ms - 1 (goal: at most 20 %; set_ms under 100).
// set_ms holds the requests' own CPU (building and writing them); requests
// counts the server's replies to them, from "Config".
//
// BM_AllTrodes (method, source): TakeSnapshot (0) with the analysis to the
// last trode analysed (its units acknowledged, sorted and rated). cpu_ms is
// the process's CPU beside the GUI thread (the analysis threads),
// compute_ms = cpu_ms / min(cores, 16) the run's computation at full
// parallelism, wait_ms = wall - compute_ms what the requests, the echoes
// and the 16-analysis bound add; goal_ratio = compute_ms /
// (1.25 x 64 x one trode's set_ms / min(cores, 16)), wall_ratio the same
// of the wall. threads_run_ms and threads_queued_ms: the analysis threads'
// time on a CPU and runnable without one, from the scheduler (sampled, so
// a lower bound). BM_RequestRoundTrip: one request and its reply, the unit
// of the waits (the application's request lock sends one at a time).
//
// BM_GuiGap: with data running and a 64-channel continuous analysis of the
// spike band collecting, both sources' 64-trode analyses at once with their
// SORT_PCA echoes, and a Reset of the 64-channel set once half its trodes
// are done: the longest interval between the starts of two ticks (gap_ms;
// goal: at most one tick late, late_ms <= 45), the same leaving out the
// intervals that hold the benchmark's own TakeSnapshot and Reset calls
// (gap_ticks_only_ms), the longest tick, those calls' own times, and the
// longest of the ticks that start the continuous collection
// (cont_start_tick_ms, before the run).

#include "../../vornlib/BenchNamespace.h"
#include "../ServerDrain.h"
#include "support/ChildProcess.h"
#include "support/DemoTopology.h"
#include "support/ProgramFolder.h"
#include "support/UnitSnapshots.h"
#include "vorncontrol/analysis/SortQualityStats.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/HeadlessFrame.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/pools/ClientCxn.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/sorting/UnitClassifierPeakSeeking.h"
#include "vornlib/sorting/UnitClassifierStdEM.h"
#include "vornlib/sorting/UnitClassifierTDistEM.h"
#include "vornlib/sorting/UnitClassifierValleySeeking.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <dirent.h>
#include <fstream>
#include <string>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using enginetest::DemoTopology;
using enginetest::ProgramFolder;

constexpr int kTrodes = 64;
constexpr int kSpikes = 1000;
constexpr int kSamples = 32;
// Trode k gets generator snapshot k % 8: making 64 tetrode snapshots (each
// with its 128-sample PCA) would take seconds.
constexpr int kDistinctSnapshots = 8;

double threadCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double processCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int parallelism() { return std::min<int>(int(std::thread::hardware_concurrency()), 16); }

// The headless frame with its ticks timed.
class TimedFrame : public HeadlessFrame {
 public:
  void StartDataTimer(unsigned periodMs, std::function<void()> onTick) override {
    periodSeconds = periodMs / 1000.0;
    HeadlessFrame::StartDataTimer(periodMs, [this, tick = std::move(onTick)] {
      const double start = GetSeconds();
      if (timing && lastStart > 0) longestGap = std::max(longestGap, start - lastStart);
      if (timing) starts.push_back(start);
      lastStart = start;
      tick();
      if (timing) {
        longestTick = std::max(longestTick, GetSeconds() - start);
        ++ticks;
      }
    });
  }
  void StartTiming() {
    longestGap = longestTick = 0;
    ticks = 0;
    lastStart = 0;
    starts.clear();
    timing = true;
  }

  bool timing = false;
  double periodSeconds = 0, lastStart = 0, longestGap = 0, longestTick = 0;
  int ticks = 0;
  std::vector<double> starts;
};

// Cmd replies of the server in "Config" for one source: the requests the
// client sent (every request gets one).
class ReplyCounter {
 public:
  ReplyCounter() { m_ok = m_config.Open("Config", true, true) == 0; }
  // Replies to requests about source since the last call.
  int Count(std::uint8_t source) {
    int n = 0;
    for (;;) {
      const int got = m_ok ? m_config.GetNexVDPs(m_buffer.data(), 1 << 14, m_buffer.size()) : 0;
      if (got <= 0) break;
      std::size_t at = 0;
      for (int i = 0; i < got; ++i) {
        const VDPHeader h = vdp::loadHeader(m_buffer.data() + at);
        if (h.m_cType == VDPTYPE_CMD && h.m_cSourceId == source && h.m_cSubType == VDPSUBTYPE_ACK) {
          ++n;
          ++m_byParameter[h.m_wChannel];
        }
        at += vdp::sizeBytes(m_buffer.data() + at);
      }
    }
    return n;
  }
  // Replies counted so far, by parameter.
  const std::map<std::uint16_t, int>& ByParameter() const { return m_byParameter; }

 private:
  std::map<std::uint16_t, int> m_byParameter;
  ClientCxn m_config;
  bool m_ok = false;
  std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(std::size_t(1) << 24);
};

// The scheduler's account of the analysis and PCA threads while they run,
// sampled every 2 ms from /proc: time on a CPU and time runnable but
// waiting for one (the threads run at idle priority).
class AnalysisThreadSampler {
 public:
  AnalysisThreadSampler() : m_thread([this] { Run(); }) {}
  ~AnalysisThreadSampler() { Stop(); }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  // Thread-seconds, summed over the threads seen.
  double Running() const { return Sum(0); }
  double Queued() const { return Sum(1); }
  int Threads() const { return int(m_seen.size()); }
  // Its own CPU, to leave out of the process's.
  double OwnCpu() const { return m_cpu; }

 private:
  void Run() {
    while (!m_stop) {
      Sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Sample();
    m_cpu = threadCpu();
  }
  void Sample() {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const int tid = std::atoi(e->d_name);
      const std::string task = std::string("/proc/self/task/") + e->d_name;
      auto known = m_analysis.find(tid);
      if (known == m_analysis.end()) {
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        known = m_analysis.emplace(tid, comm.rfind("SampleSet", 0) == 0 || comm.rfind("SpikeSampleSet", 0) == 0).first;
      }
      if (!known->second) continue;
      double run = 0, queued = 0;
      if (std::ifstream(task + "/schedstat") >> run >> queued) m_seen[tid] = {run * 1e-9, queued * 1e-9};
    }
    ::closedir(dir);
  }
  double Sum(int which) const {
    double total = 0;
    for (const auto& [tid, v] : m_seen) total += v[std::size_t(which)];
    return total;
  }

  std::map<int, std::array<double, 2>> m_seen;
  std::map<int, bool> m_analysis;
  double m_cpu = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

std::unique_ptr<snapshots::Snapshot> MakeTrodeSnapshot(int trodality, unsigned seed) {
  snapshots::SnapshotSpec spec;
  spec.spikes = kSpikes;
  spec.samples = kSamples;
  spec.trodality = trodality;
  spec.units = snapshots::WellSeparated();
  spec.noise = 0.05;
  spec.jitter = 0.2;
  spec.seed = seed;
  return snapshots::MakeSnapshot(spec);
}

std::unique_ptr<UnitClassifier> MakeClassifier(int code) {
  switch (code) {
    case unit_finding::kValleySeeking: return std::make_unique<UnitClassifierValleySeeking>();
    case unit_finding::kTDistEM: return std::make_unique<UnitClassifierTDistEM>();
    case unit_finding::kStdEM: return std::make_unique<UnitClassifierStdEM>();
    default: return std::make_unique<UnitClassifierPeakSeeking>();
  }
}

std::vector<SeedPoint> SeedsOf(const snapshots::Snapshot& snap) {
  std::vector<SeedPoint> seeds;
  for (auto [x, y] : snapshots::TrueCentres(snap)) seeds.push_back({x, y});
  return seeds;
}

// The server on the demo's chain with a 64-channel lane and a 64-tetrode
// lane, and the application connected to it; made once, for every benchmark.
class Rig {
 public:
  enum Kind { kSingle = 0, kTetrode = 1 };

  static Rig& Get() {
    if (!Instance()) Instance().reset(new Rig);
    return *Instance();
  }
  // Before main returns: the application's waits use the main thread's
  // thread-local state, which is gone by the time statics are destroyed.
  static void Shutdown() { Instance().reset(); }
  const std::string& Error() const { return m_error; }

  std::uint8_t Source(Kind kind) const { return m_demo.Source(DemoTopology::kSorted, kind); }
  int Trodality(Kind kind) const { return kind == kTetrode ? 4 : 1; }
  CVornControlApp& App() { return *m_app; }
  TimedFrame& Frame() { return *m_frame; }
  const snapshots::Snapshot& TrodeSnapshot(Kind kind, int trode) {
    return *m_snapshots[kind][std::size_t(trode % kDistinctSnapshots)];
  }

  // Runs the GUI thread's loop until done holds; false after the time-out.
  static bool Pump(const std::function<bool()>& done, double timeoutSeconds = 120) {
    const double until = GetSeconds() + timeoutSeconds;
    while (!done()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (GetSeconds() > until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
  }

  // The kind's set with every trode's snapshot of generator spikes; the
  // analysis runs at the snapshot when analyse is set, with the method's
  // prototype (built by the application from the set's options).
  SpikeSampleSet* Fill(Kind kind, int method, bool analyse, bool takeSnapshot = true) {
    SpikeSampleSet* set = m_app->GetSpikeSampleSet(Source(kind));
    if (set == nullptr) return nullptr;
    SpikeSampleSet::Options& o = *set->GetSpikeOptions();
    o.m_eSnapshotMode = 2;  // the benchmark takes it
    o.m_dSpikeCollectTimeoutSecs = 3600;
    o.m_eUnitFindingAlgo = method;
    o.m_bDoPCAInitial = false;
    o.m_bDoSortingInitial = false;
    (void)set->Reinit(kSpikes, false);
    Feed(*set, kind);
    set->TakeSnapshot(0, false);
    if (!Pump([&] { return !set->AreAnalysesRunning(); })) return nullptr;
    // The prototype comes from an automatic sort of trode 1.
    if (method == unit_finding::kStdEM || method == unit_finding::kPeakSeeking)
      m_app->SetSeedPoints(SeedsOf(TrodeSnapshot(kind, 0)));
    (void)m_app->AutoSort(Source(kind), 1);
    if (set->GetUnitClassifier() == nullptr || set->GetUnitClassifier()->m_nUnitFindingCode != method) return nullptr;
    o.m_bDoPCAInitial = analyse;
    o.m_bDoSortingInitial = analyse;
    set->StartCollection(0, true);
    Feed(*set, kind);
    if (takeSnapshot) set->TakeSnapshot(0, analyse);
    return set;
  }
  static bool AllAnalysed(SpikeSampleSet& set, int* done = nullptr) {
    int n = 0;
    for (int k = 0; k < kTrodes; ++k) n += set.IsChannelAnalysed(std::uint16_t(k * set.GetTrodality() + 1));
    if (done) *done = n;
    return n == kTrodes && !set.AreAnalysesRunning();
  }
  bool StartData() {
    if (m_app->GetServerState() == 7) return true;
    constexpr std::uint16_t kArmParameter = 98;
    if (Other().SetCfg(kArmParameter, 0, 0, 0) != ConfigAPI::kReplyAck) return false;
    if (!Pump([&] { return m_app->GetServerState() == 6; }, 20)) return false;
    if (Other().StartData() != ConfigAPI::kReplyAck) return false;
    return Pump([&] { return m_app->GetServerState() == 7; }, 20);
  }
  std::uint8_t SpikeBand(Kind kind) const { return m_demo.Source(DemoTopology::kSpikeBand, kind); }

 private:
  Rig() {
    static int argc = 1;
    static char name[] = "spike_analysis_bench";
    static char* argv[] = {name, nullptr};
    m_qt = std::make_unique<QCoreApplication>(argc, argv);
    m_demo.channels = std::uint16_t(kTrodes + 4 * kTrodes);
    m_demo.sourcesPerStage = 2;
    m_demo.laneChannels = {kTrodes, 4 * kTrodes};
    m_demo.trodality = 4;
    m_demo.firstTrodeLane = 1;
    if (const std::string why = m_demo.Check(); !why.empty()) {
      m_error = why;
      return;
    }
    m_program.InstallPlugin(SPIKE_BENCH_EMULO, "Emulo.so");
    m_program.InstallPlugin(SPIKE_BENCH_DIVARO, "Divaro.so");
    m_program.InstallPlugin(SPIKE_BENCH_CRESTAL, "Crestal.so");
    m_program.InstallPlugin(SPIKE_BENCH_SORTIVA, "Sortiva.so");
    const std::string vrs = m_program.Path() + "/demo.vrs";
    if (!enginetest::writeDemoVrs(vrs, m_demo)) {
      m_error = "no settings file";
      return;
    }
    m_server.emplace(m_program.StartServer({"--no-autoload", vrs}));
    if (!ProgramFolder::WaitForLine(*m_server, "Define completed.", nullptr, 60000) || !ProgramFolder::WaitForServer()) {
      m_error = "the server did not define the demo";
      return;
    }
    m_drain.emplace(*m_server);
    m_frame = std::make_unique<TimedFrame>();
    m_frame->Options().m_bFastUpdating = true;
    // The benchmark decides when a set collects again.
    m_frame->Options().m_bRecollectSpikesAfterChanges2 = false;
    m_app = std::make_unique<CVornControlApp>(*m_frame, 10000);
    m_frame->SetApp(m_app.get());
    if (m_app->ConnectToServer() != 0) {
      m_error = "no connection";
      return;
    }
    if (!Pump([&] { return m_app->GetSpikeSampleSet(Source(kSingle)) && m_app->GetSpikeSampleSet(Source(kTetrode)); },
              20)) {
      m_error = "no spike sets";
      return;
    }
    // Unit finding needs a unit-defining sort method on the tetrodes too.
    if (!m_app->SetSortMethod(Source(kTetrode), 3) ||
        !Pump([&] { return sortMethodOf(Source(kTetrode)) == 3; }, 20)) {
      m_error = "the tetrodes' sort method was refused";
      return;
    }
    for (const Kind kind : {kSingle, kTetrode})
      for (int k = 0; k < kDistinctSnapshots; ++k)
        m_snapshots[kind].push_back(MakeTrodeSnapshot(Trodality(kind), 11u + unsigned(k)));
  }
  static std::unique_ptr<Rig>& Instance() {
    static std::unique_ptr<Rig> rig;
    return rig;
  }

 public:
  ~Rig() {
    if (m_app) {
      if (m_app->GetServerState() == 7) (void)Other().StopData();
      m_frame->SetApp(nullptr);
    }
    m_app.reset();
    m_other.reset();
    if (m_server) {
      m_server->kill(SIGINT);
      if (m_server->waitExit(20000) == -1) {
        m_server->kill(SIGKILL);
        (void)m_server->waitExit(5000);
      }
    }
    m_drain.reset();
  }

 private:
  std::int32_t sortMethodOf(std::uint8_t source) {
    auto lock = m_app->GetStateMachine().Acquire();
    return m_app->GetStateMachine().GetSortMethod(source, 0);
  }
  ConfigAPI& Other() {
    if (!m_other) m_other = std::make_unique<ConfigAPI>(nullptr, 10000);
    return *m_other;
  }
  // Every trode's generator spikes into the collecting set.
  void Feed(SpikeSampleSet& set, Kind kind) {
    const std::uint8_t source = Source(kind);
    const int t = Trodality(kind);
    std::vector<std::uint8_t> vdp;
    for (int k = 0; k < kTrodes; ++k) {
      const std::vector<std::uint8_t>& stream = TrodeSnapshot(kind, k).stream;
      for (std::size_t at = 0; at < stream.size();) {
        const std::size_t bytes =
            VDPUnits(byteorder::loadLe16(stream.data() + at + vdp_layout::kLengthWords)) * vdp_layout::kUnitBytes;
        vdp.assign(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + bytes));
        vdp[vdp_layout::kSourceId] = source;
        const std::uint16_t electrode = byteorder::loadLe16(vdp.data() + vdp_layout::kChannel);
        byteorder::storeLe16(vdp.data() + vdp_layout::kChannel, std::uint16_t(k * t + electrode));
        (void)set.AddSpike(*reinterpret_cast<const VDPHeader*>(vdp.data()));
        at += bytes;
      }
    }
  }

  BenchNamespace m_ns;
  ProgramFolder m_program;
  DemoTopology m_demo;
  std::unique_ptr<QCoreApplication> m_qt;
  std::optional<testsupport::ChildProcess> m_server;
  std::optional<benchclient::ServerDrain> m_drain;
  std::unique_ptr<TimedFrame> m_frame;
  std::unique_ptr<CVornControlApp> m_app;
  std::unique_ptr<ConfigAPI> m_other;
  std::vector<std::unique_ptr<snapshots::Snapshot>> m_snapshots[2];
  std::string m_error;
};

// One trode's computation per kind and method, for the 64-trode goal.
std::map<std::pair<int, int>, double>& OneTrodeSeconds() {
  static std::map<std::pair<int, int>, double> seconds;
  return seconds;
}

// Runs fn on a thread of its own, as an analysis thread would, while this
// (the GUI) thread ticks.
void RunOffGui(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fn();
    done = true;
  });
  Rig::Pump([&] { return done.load(); });
  worker.join();
}

// The trode's spikes as the set sees them: its PCA channel and the
// application's feature space on the library's own PCA.
std::unique_ptr<snapshots::Snapshot> LibraryInputs(const snapshots::Snapshot& snap, int trodality,
                                                   std::uint32_t pcaChannel, const FeatureSpace& appSpace) {
  auto lib = std::make_unique<snapshots::Snapshot>();
  lib->stream = snap.stream;
  lib->truth = snap.truth;
  lib->units = snap.units;
  (void)lib->supplier.pca.ComputeConcatenated(lib->stream, kSpikes * trodality, 3, pcaChannel, false);
  lib->features = appSpace;
  lib->features.m_pPCASupplier = &lib->supplier;
  return lib;
}

void BM_PerTrode(benchmark::State& state) {
  const int method = int(state.range(0));
  const auto kind = Rig::Kind(state.range(1));
  Rig& rig = Rig::Get();
  if (!rig.Error().empty()) return state.SkipWithError(rig.Error().c_str());
  SpikeSampleSet* set = rig.Fill(kind, method, false);
  if (set == nullptr) return state.SkipWithError("no snapshot or no prototype");
  const int trodality = rig.Trodality(kind);
  const bool seeded = method == unit_finding::kStdEM || method == unit_finding::kPeakSeeking;
  bool ok = true;
  RunOffGui([&] { ok = set->ComputePCA(1); });
  if (!ok) return state.SkipWithError("no PCA");
  std::uint32_t pcaChannel = 0;
  {
    std::lock_guard lock(set->GetPCA(1)->m_lock);
    pcaChannel = set->GetPCA(1)->GetElectrode();
  }
  const auto lib = LibraryInputs(rig.TrodeSnapshot(kind, 0), trodality, pcaChannel, rig.App().CopyFeatureSpace());
  // Where the user would click: the true units' centres in the set's features.
  const std::vector<SeedPoint> seeds = SeedsOf(*lib);
  double setCpu = 0, pcaCpu = 0, wall = 0, libCpu = 0, libPca = 0, quality = 0;
  int units = 0, requests = 0;
  ReplyCounter replies;
  for (auto _ : state) {
    if (seeded) rig.App().SetSeedPoints(seeds);
    (void)replies.Count(rig.Source(kind));
    double iterationWall = 0;
    RunOffGui([&] {
      const double w0 = GetSeconds(), c0 = threadCpu();
      ok = set->ComputePCA(1) && ok;
      const double c1 = threadCpu();
      ok = set->FindUnits(1, true) && ok;
      const double c2 = threadCpu();
      iterationWall = GetSeconds() - w0;
      pcaCpu += c1 - c0;
      setCpu += c2 - c0;
    });
    wall += iterationWall;
    state.SetIterationTime(iterationWall);
    requests += replies.Count(rig.Source(kind));

    // The same spikes through the library directly.
    std::vector<std::uint8_t> bytes = lib->stream;
    const double l0 = threadCpu();
    (void)lib->supplier.pca.ComputeConcatenated(bytes, kSpikes * trodality, 3, pcaChannel, false);
    const double l1 = threadCpu();
    auto classifier = MakeClassifier(method);
    classifier->m_pFeatureSpace = &lib->features;
    ok = classifier->Classify(kSpikes, bytes, seeded ? int(seeds.size()) : -1, seeded ? seeds.data() : nullptr, 0) && ok;
    const double l2 = threadCpu();
    libPca += l1 - l0;
    libCpu += l2 - l0;
    // The sort quality of the library's result on the same features, as the
    // set computes it (isolation distance and pseudo-F, its defaults).
    const double q0 = threadCpu();
    std::vector<SortQualityStats::Point> points;
    std::vector<int> unitNumbers;
    int found = 0;
    const std::size_t trodeBytes = bytes.size() / kSpikes;
    std::vector<float> f(std::max<std::size_t>(lib->features.GetNumFeatures(), 3));
    for (int i = 0; i < kSpikes; ++i) {
      const auto spike = std::span<const std::uint8_t>(bytes).subspan(std::size_t(i) * trodeBytes, trodeBytes);
      if (!lib->features.CalcFeatures(spike, f)) continue;
      points.push_back({f[0], f[1], f[2]});
      unitNumbers.push_back(spike[vdp_layout::kUnit]);
      found = std::max(found, unitNumbers.back());
    }
    const std::vector<std::uint8_t> valid(points.size(), 1);
    SortQualityStats stats;
    stats.Compute(1, int(points.size()), 1, std::max(found, 1), unitNumbers, valid, points, false, true, false);
    quality += threadCpu() - q0;
    units = rig.App().GetUnitCount(rig.Source(kind), 1);
  }
  if (!ok) return state.SkipWithError("an analysis or classification failed");
  const double iterations = double(state.iterations());
  // SYNAPTRA_SPIKE_BENCH_REQUESTS=1: the requests of a trode by parameter, on stderr.
  if (const char* v = std::getenv("SYNAPTRA_SPIKE_BENCH_REQUESTS"); v && *v == '1') {
    std::fprintf(stderr, "requests a trode (method %d, trodality %d):", method, trodality);
    for (const auto& [parameter, n] : replies.ByParameter()) std::fprintf(stderr, " %u x%.1f", unsigned(parameter), n / iterations);
    std::fprintf(stderr, "\n");
  }
  libCpu += quality;
  OneTrodeSeconds()[{int(kind), method}] = setCpu / iterations;
  state.counters["set_ms"] = 1e3 * setCpu / iterations;
  state.counters["set_pca_ms"] = 1e3 * pcaCpu / iterations;
  state.counters["wait_ms"] = 1e3 * (wall - setCpu) / iterations;
  state.counters["lib_ms"] = 1e3 * libCpu / iterations;
  state.counters["lib_pca_ms"] = 1e3 * libPca / iterations;
  state.counters["lib_sq_ms"] = 1e3 * quality / iterations;
  state.counters["overhead_pct"] = 100.0 * (setCpu / libCpu - 1.0);
  state.counters["units"] = units;
  state.counters["requests"] = requests / iterations;
  state.counters["pca_channel"] = pcaChannel;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

void PerTrodeArgs(benchmark::internal::Benchmark* b) {
  for (int kind : {Rig::kSingle, Rig::kTetrode})
    for (int method : {100, 200, 300, 400}) b->Args({method, kind});
  b->ArgNames({"method", "tetrode"})->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PerTrode)->Apply(PerTrodeArgs);

void BM_AllTrodes(benchmark::State& state) {
  const int method = int(state.range(0));
  const auto kind = Rig::Kind(state.range(1));
  Rig& rig = Rig::Get();
  if (!rig.Error().empty()) return state.SkipWithError(rig.Error().c_str());
  double cpu = 0, wall = 0, running = 0, queued = 0;
  int sorted = 0, requests = 0;
  ReplyCounter replies;
  for (auto _ : state) {
    state.PauseTiming();
    SpikeSampleSet* set = rig.Fill(kind, method, true, false);
    if (set == nullptr) return state.SkipWithError("no snapshot or no prototype");
    (void)replies.Count(rig.Source(kind));
    state.ResumeTiming();
    AnalysisThreadSampler sampler;
    const double w0 = GetSeconds(), p0 = processCpu(), g0 = threadCpu();
    set->TakeSnapshot(0, true);
    if (!Rig::Pump([&] { return Rig::AllAnalysed(*set); })) return state.SkipWithError("the analyses did not end");
    wall += GetSeconds() - w0;
    const double p1 = processCpu(), g1 = threadCpu();
    sampler.Stop();
    cpu += (p1 - p0) - (g1 - g0) - sampler.OwnCpu();
    running += sampler.Running();
    queued += sampler.Queued();
    requests += replies.Count(rig.Source(kind));
    sorted = 0;
    for (int k = 0; k < kTrodes; ++k)
      sorted += rig.App().GetUnitCount(rig.Source(kind), std::uint16_t(k * rig.Trodality(kind) + 1)) > 0;
  }
  const double iterations = double(state.iterations());
  const int k = parallelism();
  const double compute = cpu / iterations / k;
  state.counters["wall_ms"] = 1e3 * wall / iterations;
  state.counters["cpu_ms"] = 1e3 * cpu / iterations;
  state.counters["compute_ms"] = 1e3 * compute;
  state.counters["wait_ms"] = 1e3 * (wall / iterations - compute);
  state.counters["trodes_sorted"] = sorted;
  state.counters["requests"] = requests / iterations;
  // Thread-milliseconds of the analysis threads: on a CPU, and runnable
  // but waiting for one.
  state.counters["threads_run_ms"] = 1e3 * running / iterations;
  state.counters["threads_queued_ms"] = 1e3 * queued / iterations;
  state.counters["cores"] = std::thread::hardware_concurrency();
  const auto one = OneTrodeSeconds().find({int(kind), method});
  if (one != OneTrodeSeconds().end()) {
    const double goal = 1.25 * kTrodes * one->second / k;
    state.counters["goal_ratio"] = compute / goal;
    state.counters["wall_ratio"] = wall / iterations / goal;
  }
}

void AllTrodesArgs(benchmark::internal::Benchmark* b) {
  // Standard EM uses the seeds once (they are cleared after it): a whole
  // source has no seeds for it.
  for (int kind : {Rig::kSingle, Rig::kTetrode})
    for (int method : {100, 200, 400}) b->Args({method, kind});
  b->ArgNames({"method", "tetrode"})->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK(BM_AllTrodes)->Apply(AllTrodesArgs);

// One request's round trip to Sortiva (a sort-quality value, as
// SendSortQuality sends it) from a thread beside the ticking client: the
// unit of the waits above, which the request lock serialises.
void BM_RequestRoundTrip(benchmark::State& state) {
  Rig& rig = Rig::Get();
  if (!rig.Error().empty()) return state.SkipWithError(rig.Error().c_str());
  ConfigAPI api(nullptr, 10000);
  const std::uint8_t source = rig.Source(Rig::kSingle);
  bool ok = true;
  for (auto _ : state) {
    double seconds = 0;
    RunOffGui([&] {
      const double w0 = GetSeconds();
      ok = api.SendCmdFloat(vdp_param::SORT_QUALITY_J3, source, 1, 0.0f, 0) == ConfigAPI::kReplyAck && ok;
      seconds = GetSeconds() - w0;
    });
    state.SetIterationTime(seconds);
  }
  if (!ok) state.SkipWithError("refused");
}
BENCHMARK(BM_RequestRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GuiGap(benchmark::State& state) {
  const int method = int(state.range(0));
  Rig& rig = Rig::Get();
  if (!rig.Error().empty()) return state.SkipWithError(rig.Error().c_str());
  if (!rig.StartData()) return state.SkipWithError("the data did not start");
  TimedFrame& frame = rig.Frame();
  double gap = 0, late = 0, tick = 0, reset = 0, take = 0, tickGap = 0, contStart = 0;
  int ticks = 0;
  for (auto _ : state) {
    // The spike band's continuous analysis, 64 channels, collecting before
    // the run; the ticks that start it are timed on their own.
    frame.StartTiming();
    if (rig.App().CollectSnapshot(rig.SpikeBand(Rig::kSingle), 0, false, true) == nullptr)
      return state.SkipWithError("no continuous set");
    const int before = frame.ticks;
    Rig::Pump([&] { return frame.ticks >= before + 4; }, 10);
    contStart = std::max(contStart, frame.longestTick);
    SpikeSampleSet* single = rig.Fill(Rig::kSingle, method, true, false);
    SpikeSampleSet* tetrodes = rig.Fill(Rig::kTetrode, method, true, false);
    if (single == nullptr || tetrodes == nullptr) return state.SkipWithError("no snapshot or no prototype");

    frame.StartTiming();
    std::vector<std::pair<double, double>> calls;  // the benchmark's own calls on the GUI thread
    const double t0 = GetSeconds();
    single->TakeSnapshot(0, true);
    tetrodes->TakeSnapshot(0, true);
    calls.emplace_back(t0, GetSeconds());
    take = std::max(take, calls.back().second - t0);
    int done = 0;
    if (!Rig::Pump([&] {
          (void)Rig::AllAnalysed(*single, &done);
          return done >= kTrodes / 2;
        }))
      return state.SkipWithError("the analyses did not start");
    const double r0 = GetSeconds();
    single->Reset(0);
    calls.emplace_back(r0, GetSeconds());
    reset = std::max(reset, calls.back().second - r0);
    if (!Rig::Pump([&] { return Rig::AllAnalysed(*tetrodes) && !single->AreAnalysesRunning(); }))
      return state.SkipWithError("the analyses did not end");
    frame.timing = false;
    gap = std::max(gap, frame.longestGap);
    late = std::max(late, frame.longestGap - frame.periodSeconds);
    tick = std::max(tick, frame.longestTick);
    ticks += frame.ticks;
    for (std::size_t i = 1; i < frame.starts.size(); ++i) {
      const double a = frame.starts[i - 1], b = frame.starts[i];
      const bool ours = std::any_of(calls.begin(), calls.end(), [&](auto c) { return c.first < b && c.second > a; });
      if (!ours) tickGap = std::max(tickGap, b - a);
    }
  }
  state.counters["gap_ms"] = 1e3 * gap;
  state.counters["late_ms"] = 1e3 * late;
  state.counters["gap_ticks_only_ms"] = 1e3 * tickGap;
  state.counters["tick_max_ms"] = 1e3 * tick;
  state.counters["cont_start_tick_ms"] = 1e3 * contStart;
  state.counters["reset_ms"] = 1e3 * reset;
  state.counters["take_ms"] = 1e3 * take;
  state.counters["ticks"] = double(ticks) / double(state.iterations());
  state.counters["period_ms"] = 1e3 * frame.periodSeconds;
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_GuiGap)->Arg(100)->ArgName("method")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Rig::Shutdown();
  benchmark::Shutdown();
  return 0;
}
