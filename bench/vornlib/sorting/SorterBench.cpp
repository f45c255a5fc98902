// ns per n-trode spike of 32 samples for each sort method, with 1, 4 and 8
// units on single electrodes and tetrodes. Units are set so that a spike is
// tested against most of them: only the last unit can take it. The polygon
// and ellipse sorters project on a 3-component PCA (PC1 and PC2 used).

#include "vornlib/sorting/SorterBands.h"
#include "vornlib/sorting/SorterBoxes.h"
#include "vornlib/sorting/SorterEllipse2D.h"
#include "vornlib/sorting/SorterLines.h"
#include "vornlib/sorting/SorterPolygon2D.h"
#include "vornlib/sorting/SorterTemplates.h"
#include "support/SortPayloads.h"

#include <benchmark/benchmark.h>

namespace {

using sortpay::Bytes;
constexpr int kSamples = 32;
constexpr int kSpikes = 1000;

bool Configure(Sorter& s, int trodality) {
  s.Activate();
  return s.SetSamplesPerSpike(kSamples) && s.SetTrodality(trodality) && s.SetNumChannels(trodality);
}

// Unit u < n misses the spikes; unit n takes most of them.
bool AddUnits(Sorter& s, int n, int trodality, const spikes::Synthetic& data) {
  const bool last = true;
  for (int u = 1; u <= n; ++u) {
    const bool takes = u == n && last;
    const auto unit = std::uint8_t(u);
    const float off = takes ? 0.0f : 5.0f;
    bool ok = true;
    if (auto* l = dynamic_cast<SorterLines*>(&s)) {
      ok = takes ? l->SetLines(1, unit, sortpay::Lines({{8.5f, -1, 8.5f, 2}, {18.5f, -1, 18.5f, 2}}))
                 : l->SetLines(1, unit, sortpay::Lines({{8.5f, 5, 8.5f, 6}, {18.5f, 5, 18.5f, 6}}));
    } else if (auto* b = dynamic_cast<SorterBoxes*>(&s)) {
      ok = b->SetBoxes(1, unit, sortpay::Boxes({-1 + off, 0, 2 + off, 31}, {-1 + off, 0, 2 + off, 31}));
    } else if (auto* t = dynamic_cast<SorterTemplates*>(&s)) {
      for (int j = 0; j < trodality && ok; ++j)
        ok = t->SetTemplate(std::uint16_t(1 + j), unit, sortpay::Floats(std::vector<float>(kSamples, off)));
      ok = ok && t->SetTolerance(1, unit, sortpay::Floats({1.0f}));
    } else if (auto* d = dynamic_cast<SorterBands*>(&s)) {
      for (int j = 0; j < trodality && ok; ++j) {
        const auto ch = std::uint16_t(1 + j);
        ok = d->SetBand(ch, unit, sortpay::Floats(std::vector<float>(kSamples, off))) &&
             d->SetPointTolerances(ch, unit, sortpay::Floats(std::vector<float>(kSamples, 2.0f)));
      }
    } else if (auto* p = dynamic_cast<SorterPolygon2D*>(&s)) {
      ok = p->SetPolygon(1, unit, sortpay::Polygon({{-9 + off, -9}, {9 + off, -9}, {9 + off, 9}, {-9 + off, 9}}));
    } else if (auto* e = dynamic_cast<SorterEllipse2D*>(&s)) {
      ok = e->SetEllipse(1, unit, sortpay::Ellipse(off * 4, 0, 9, 9, 0.3f));
    }
    if (!ok) return false;
  }
  // The feature sorters project on a PCA of the same spikes.
  if (s.GetSortMethod() < sort_method::kPolygon2D) return true;
  SpikePCA* pca = s.GetPCA(1);
  return pca && pca->ComputeConcatenated(data.stream, kSpikes * trodality, 3, 0, false) == 0;
}

void BM_Classify(benchmark::State& state, std::uint16_t method) {
  const int trodality = int(state.range(0)), units = int(state.range(1));
  const auto data = spikes::MakeSynthetic(kSpikes, kSamples, trodality, 3, 0.05, 21);
  auto sorter = CreateSorter(method, 1);
  if (!Configure(*sorter, trodality) || !AddUnits(*sorter, units, trodality, data)) {
    state.SkipWithError("sorter not configured");
    return;
  }
  Bytes stream = data.stream;
  const std::size_t bytes = stream.size() / kSpikes;
  std::size_t k = 0;
  int sorted = 0;
  for (auto _ : state) {
    sorted += sorter->Classify(std::span(stream).subspan(k * bytes, bytes)) != 0;
    k = (k + 1) % kSpikes;
  }
  benchmark::DoNotOptimize(sorted);
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["sorted"] = benchmark::Counter(double(sorted) / double(state.iterations()));
}

#define SORTER_BENCH(name, method) \
  BENCHMARK_CAPTURE(BM_Classify, name, method)->ArgNames({"trodality", "units"}) \
      ->Args({1, 1})->Args({1, 4})->Args({1, 8})->Args({4, 1})->Args({4, 4})->Args({4, 8})

SORTER_BENCH(Lines, sort_method::kLine);
SORTER_BENCH(Boxes, sort_method::kBox);
SORTER_BENCH(Templates, sort_method::kTemplate);
SORTER_BENCH(Bands, sort_method::kBand);
SORTER_BENCH(Polygon2DPCA3, sort_method::kPolygon2D);
SORTER_BENCH(Ellipse2DPCA3, sort_method::kEllipse2D);

}  // namespace
