// Time of one unit-finding run per method on seeded single-electrode
// snapshots of three units (well separated, moderately overlapping, noisy),
// with the accuracy of the result: acc_min and acc_mean over the true units
// (tp / (tp + fn + fp)), found = units holding spikes. Standard EM gets the
// true centres as seeds. Features: PC1, PC2 of a PCA of the snapshot.
// Valley seeking takes any n but keeps every neighbour list: at 100,000
// spikes it needs more than 17 GB, so the largest n here is 10,000.

#include "support/UnitSnapshots.h"
#include "vornlib/sorting/UnitClassifierPeakSeeking.h"
#include "vornlib/sorting/UnitClassifierStdEM.h"
#include "vornlib/sorting/UnitClassifierTDistEM.h"
#include "vornlib/sorting/UnitClassifierValleySeeking.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

enum Set { kSeparated, kOverlapping, kNoisy };

snapshots::Snapshot& SnapshotFor(Set set, int n) {
  static std::map<std::pair<int, int>, std::unique_ptr<snapshots::Snapshot>> cache;
  auto& slot = cache[{int(set), n}];
  if (!slot) {
    snapshots::SnapshotSpec spec;
    spec.spikes = n;
    spec.units = set == kOverlapping ? snapshots::Overlapping() : snapshots::WellSeparated();
    spec.noise = set == kSeparated ? 0.05 : set == kOverlapping ? 0.15 : 0.8;
    spec.jitter = set == kSeparated ? 0.2 : 0.5;
    spec.seed = 11;
    slot = snapshots::MakeSnapshot(spec);
  }
  return *slot;
}

std::unique_ptr<UnitClassifier> Make(int code) {
  switch (code) {
    case unit_finding::kValleySeeking: return std::make_unique<UnitClassifierValleySeeking>();
    case unit_finding::kTDistEM: return std::make_unique<UnitClassifierTDistEM>();
    case unit_finding::kStdEM: return std::make_unique<UnitClassifierStdEM>();
    default: return std::make_unique<UnitClassifierPeakSeeking>();
  }
}

void BM_UnitFinding(benchmark::State& state) {
  const int code = int(state.range(0));
  const Set set = Set(state.range(1));
  const int n = int(state.range(2));
  snapshots::Snapshot& snap = SnapshotFor(set, n);
  std::vector<SeedPoint> seeds;
  for (auto [x, y] : snapshots::TrueCentres(snap)) seeds.push_back({x, y});
  std::vector<std::uint8_t> bytes;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    bytes = snap.stream;
    auto c = Make(code);
    c->m_pFeatureSpace = &snap.features;
    state.ResumeTiming();
    ok = c->Classify(n, bytes, int(seeds.size()), seeds.data(), 0);
    benchmark::DoNotOptimize(bytes.data());
  }
  if (!ok) {
    state.SkipWithError("refused");
    return;
  }
  const snapshots::Score score = snapshots::ScoreUnits(snap.truth, snap.units, snapshots::UnitBytes(bytes));
  state.counters["acc_min"] = score.worst();
  state.counters["acc_mean"] = score.mean();
  state.counters["found"] = score.found;
  state.SetItemsProcessed(state.iterations() * n);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int code : {100, 200, 300, 400})
    for (int set : {kSeparated, kOverlapping, kNoisy})
      for (int n : {1000, 10000}) b->Args({code, set, n});
  b->ArgNames({"method", "set", "n"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_UnitFinding)->Apply(Args);

}  // namespace
