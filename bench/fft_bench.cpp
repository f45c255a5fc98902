// The spectral displays' FFT, n = 128 to 8192, both signs, beside FFTW's
// single-precision in-place complex transform (planned untimed with
// FFTW_MEASURE) when FFTW is found, and beside the plain loops and the SSE2
// form that give the same bits. Unscaled transforms grow the data about
// sqrt(n) a pass: every eighth pass restores the input (the same copy for
// every transform timed) so that no pass runs on infinities.

#include "vorncontrol/displays/Fft.h"
#include "vorncontrol/displays/FftForms.h"

#include <benchmark/benchmark.h>

#if defined(SYNAPTRA_HAVE_FFTW3F)
#include <fftw3.h>
#endif

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kPassesPerRestore = 8;

std::vector<float> Input(int n) {
  std::mt19937 rng{unsigned(n)};
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(2 * std::size_t(n));
  for (float& v : x) v = uniform(rng);
  return x;
}

template <typename Run>
void Measure(benchmark::State& state, float* buffer, const std::vector<float>& input, Run run) {
  const std::size_t bytes = input.size() * sizeof(float);
  int pass = 0;
  for (auto _ : state) {
    if (++pass == kPassesPerRestore) {
      std::memcpy(buffer, input.data(), bytes);
      pass = 0;
    }
    run();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["n"] = double(input.size() / 2);
}

void BM_InPlaceFFT(benchmark::State& state) {
  const int n = int(state.range(0)), sign = int(state.range(1));
  const std::vector<float> input = Input(n);
  std::vector<float> buffer = input;
  Measure(state, buffer.data(), input, [&] { InPlaceFFT(buffer.data(), n, sign); });
}

void FormBench(benchmark::State& state, fft_detail::Form form) {
  if (!fft_detail::FormAvailable(form)) {
    state.SkipWithError("this processor lacks the form");
    return;
  }
  const int n = int(state.range(0)), sign = int(state.range(1));
  const std::vector<float> input = Input(n);
  std::vector<float> buffer = input;
  Measure(state, buffer.data(), input, [&] { fft_detail::Transform(form, buffer.data(), n, sign); });
}
void BM_Sse2Form(benchmark::State& state) { FormBench(state, fft_detail::Form::kSse2); }
void BM_PlainLoops(benchmark::State& state) { FormBench(state, fft_detail::Form::kPlain); }

#if defined(SYNAPTRA_HAVE_FFTW3F)
void BM_Fftw(benchmark::State& state) {
  const int n = int(state.range(0)), sign = int(state.range(1));
  const std::vector<float> input = Input(n);
  auto* buffer = static_cast<float*>(fftwf_malloc(input.size() * sizeof(float)));
  auto* complex = reinterpret_cast<fftwf_complex*>(buffer);
  // FFTW_MEASURE overwrites the array while it plans.
  fftwf_plan plan = fftwf_plan_dft_1d(n, complex, complex, sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_MEASURE);
  std::memcpy(buffer, input.data(), input.size() * sizeof(float));
  Measure(state, buffer, input, [&] { fftwf_execute(plan); });
  fftwf_destroy_plan(plan);
  fftwf_free(buffer);
}
#endif

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "sign"});
  for (int sign : {-1, 1}) {
    for (int n = 128; n <= 8192; n *= 2) b->Args({n, sign});
  }
}

}  // namespace

#if defined(SYNAPTRA_HAVE_FFTW3F)
BENCHMARK(BM_Fftw)->Apply(Sizes);
#endif
BENCHMARK(BM_InPlaceFFT)->Apply(Sizes);
BENCHMARK(BM_Sse2Form)->Apply(Sizes);
BENCHMARK(BM_PlainLoops)->Apply(Sizes);
