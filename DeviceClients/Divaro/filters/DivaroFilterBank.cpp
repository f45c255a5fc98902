/*
 * Runs the spike, field-potential and auxiliary-analog filter chains. Configure sets counts and
 * rates, then SetChannelFilter designs filters for those rates and installs them per channel;
 * before any Configure it is refused. Process filters one channel, while ProcessBlock takes whole
 * tiles of channels together where it can and falls back to the single-channel path elsewhere.
 * Filter states, decimation phases and scratch buffers sit in Chains, and each public method holds
 * m_lock while it uses them.
 */
#include "DeviceClients/Divaro/filters/DivaroFilterBank.h"

#include "vornlib/dsp/Decimate.h"
#include "vornlib/dsp/Interleave.h"
#include "vornlib/dsp/Lanes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace divaro {

namespace {

constexpr int kChunk = 512;  // samples of a tile per pass: 16 KB of floats, 32 KB of doubles
constexpr int kBandPassSections = 2;
constexpr std::size_t kScratch = DivaroFilterBank::kMaxBlock + 1;

using FloatSet = dsp::BiquadCascadeSet<float>;
using DoubleSet = dsp::BiquadCascadeSet<double>;

// The result of one filter design. A default object counts as a success with no sections, which is
// what a filter that is switched off passes on.
template <class T>
struct Design {
  int result = kIirDesignOk;
  int sections = 0;
  std::array<dsp::BiquadTaps<T>, kIirMaxSections> taps{};
  // Points into this object, so the Design must outlive the span.
  std::span<const dsp::BiquadTaps<T>> Taps() const { return {taps.data(), std::size_t(sections)}; }
};

template <class T>
Design<T> DesignFilter(int type, int poles, int kind, double cutoffHz, double rateHz) {
  Design<T> d;
  // The sections are second order, so a single pole is raised to two. Four poles give two
  // sections.
  if (poles == 1) poles = 2;
  IirSection sections[kIirMaxSections];
  if (poles < 2 || poles > kIirMaxOrder) {
    d.result = kIirBadOrder;
    return d;
  }
  d.result = DesignIirSections(sections, poles, type, kind, cutoffHz, rateHz);
  if (d.result != kIirDesignOk) return d;
  d.sections = poles / 2;
  for (int k = 0; k < d.sections; ++k) {
    const IirSection& s = sections[k];
    d.taps[std::size_t(k)] = dsp::MakeBiquadTaps<T>(s.g, s.b0, s.b1, s.b2, s.a1, s.a2);
  }
  return d;
}

// Both sections share the gain and the numerator 1, 0, -1, which is zero at DC and at half the
// sample rate; only the feedback taps differ.
std::array<dsp::BiquadTaps<double>, kBandPassSections> BandPassTaps(const PowerLineBandPass& row) {
  return {dsp::MakeBiquadTaps<double>(row.g, 1.0, 0.0, -1.0, row.a1First, row.a2First),
          dsp::MakeBiquadTaps<double>(row.g, 1.0, 0.0, -1.0, row.a1Second, row.a2Second)};
}

// A filter that runs only while enabled: disabled, its lanes pass through.
template <class T>
void SetOrClear(dsp::BiquadCascadeSet<T>& set, int channel, bool on, std::span<const dsp::BiquadTaps<T>> taps) {
  if (on)
    set.SetChannel(channel, taps);
  else
    set.ClearChannel(channel);
}

// A filter that always runs: disabled, it keeps the state it had.
template <class T>
void SetIfOn(dsp::BiquadCascadeSet<T>& set, int channel, bool on, std::span<const dsp::BiquadTaps<T>> taps) {
  if (on) set.SetChannel(channel, taps);
}

}  // namespace

// All state behind the public class. The flags are indexed by channel number from 1, the filter
// sets, the canceller and the phases from 0, hence the + 1 wherever a flag is looked up by index.
struct DivaroFilterBank::Chains {
  using Flags = std::array<std::uint8_t, kMaxChannels + 1>;  // by channel number, 1..1024

  bool configured = false;
  // Spike and field potential share the channel count and the input rate, so the latest Configure
  // of either kind sets both.
  int channels = 0, inputRate = 0, outputRate = 0, factor = 1;
  int aiChannels = 0, aiRate = 0;

  Flags spikeLowpassOn{}, spikeHighpassOn{}, aiLowpassOn{}, aiHighpassOn{}, fpLowpassOn{}, fpHighpassOn{},
      fpPowerLineOn{};

  FloatSet spikeLowpass{kMaxChannels, kIirMaxSections}, spikeHighpass{kMaxChannels, kIirMaxSections};
  FloatSet fpLowpass{kMaxChannels, kIirMaxSections}, aiLowpass{kMaxChannels, kIirMaxSections};
  DoubleSet fpHighpass{kMaxChannels, kIirMaxSections}, aiHighpass{kMaxChannels, kIirMaxSections};
  DoubleSet fpBandPass{kMaxChannels, kBandPassSections};
  PowerLineCanceller canceller{kMaxChannels};
  // Position in the decimation pattern for each channel, carried from block to block so that the
  // kept samples stay evenly spaced across block borders.
  std::array<int, kMaxChannels> phase{};

  // One channel's block, and one tile's.
  dsp::AlignedBuffer<float> block{kScratch}, decimated{kScratch};
  // One set of scratch buffers serves all channels, so two calls must not run at the same time;
  // the lock sees to that.
  dsp::AlignedBuffer<double> blockDouble{kScratch};
  dsp::AlignedBuffer<float> tile{std::size_t(kChunk) * dsp::kLanes};
  dsp::AlignedBuffer<double> tileDouble{std::size_t(kChunk) * dsp::kLanes};
  dsp::AlignedBuffer<float> tileDecimated;

  int ChannelsOf(int kind) const { return kind == kAuxAnalog ? aiChannels : channels; }

  void ProcessChannel(int kind, int c, const float* in, int count, float* out, int* outCount, int* outPhase);
  void RunDouble(DoubleSet& set, int c, float* x, int n);
  int ProcessFpChannel(int c, int count, int* outPhase);

  void ProcessTile(int kind, int tile, int lanes, const float* in, int count, float* out);
  int ProcessFpTile(int tile, int lanes, const float* in, int count, float* out);
  void RunDoubleTile(DoubleSet& set, int tile, float* x, int n);
  bool LanesSharePhase(int c0, int lanes) const;
  bool FitsFpTile(int c0, int lanes, int count) const;
  unsigned PowerLineLanes(int c0, int lanes) const;
};

DivaroFilterBank::DivaroFilterBank() : m_chains(new Chains) {}
// Defined here, where Chains is a complete type and can be deleted.
DivaroFilterBank::~DivaroFilterBank() = default;

// Leaves installed filters as they are. Their taps were designed for the old rates, so
// SetChannelFilter has to be called again after a rate change.
int DivaroFilterBank::Configure(int kind, int channels, int inputRateHz, int outputRateHz) {
  std::lock_guard lock(m_lock);
  Chains& ch = *m_chains;
  channels = std::clamp(channels, 0, kMaxChannels);
  if (kind == kSpike) {
    ch.channels = channels;
    ch.inputRate = inputRateHz;
  } else if (kind == kFieldPotential) {
    ch.channels = channels;
    ch.inputRate = inputRateHz;
    // The factor is a whole quotient: 40000 / 1000 gives 40, and 40000 / 3000 gives 13 with the
    // rest dropped.
    ch.outputRate = outputRateHz;
    // A zero or too high output rate would divide by zero or keep nothing.
    ch.factor = outputRateHz > 0 ? std::max(1, inputRateHz / outputRateHz) : 1;
    // A new factor makes old positions meaningless, so all channels start together again; equal
    // phases also let ProcessBlock use whole tiles.
    ch.phase.fill(0);
    // Room for the output of the largest block at this factor, for every lane. It must follow the
    // line that sets the factor.
    ch.tileDecimated = dsp::AlignedBuffer<float>(std::size_t(dsp::DecimatedCount(kMaxBlock, ch.factor, 0)) *
                                                 dsp::kLanes);
  } else if (kind == kAuxAnalog) {
    ch.aiChannels = channels;
    ch.aiRate = inputRateHz;
  }
  ch.configured = true;
  return 0;
}

// Channel 0 means all configured channels, 1 to n a single one. Returns 0, a bank error or the
// design's error code.
int DivaroFilterBank::SetChannelFilter(int kind, int channel, bool lowpassEnable, int lowpassType,
                                       int lowpassPoles, double lowpassCutoffHz, bool highpassEnable,
                                       int highpassType, int highpassPoles, double highpassCutoffHz,
                                       bool powerLineEnable, int powerLineHz, int harmonics, bool /*adaptive*/) {
  std::lock_guard lock(m_lock);
  Chains& ch = *m_chains;
  if (!ch.configured) return kNotConfigured;
  if (kind != kSpike && kind != kFieldPotential && kind != kAuxAnalog) return kBadChannel;
  const int n = ch.ChannelsOf(kind);
  if (channel < 0 || channel > n) return kBadChannel;
  // Type 0 means no filter, even when the enable flag is set.
  const bool lowpassOn = lowpassEnable && lowpassType != 0;
  const bool highpassOn = highpassEnable && highpassType != 0;
  // The FP lowpass runs ahead of the decimation and is designed for the input rate; the FP
  // highpass runs after it and needs the output rate.
  const double lowpassRate = kind == kAuxAnalog ? ch.aiRate : ch.inputRate;
  const double highpassRate = kind == kAuxAnalog ? ch.aiRate : kind == kFieldPotential ? ch.outputRate : ch.inputRate;

  // Design first: a filter that cannot be designed leaves every channel as
  // it was, so that nothing reports parameters that are not in force.
  Design<float> lowpass, highpassFloat;
  Design<double> highpassDouble;
  if (lowpassOn) lowpass = DesignFilter<float>(lowpassType, lowpassPoles, kLowpass, lowpassCutoffHz, lowpassRate);
  if (lowpass.result != kIirDesignOk) return lowpass.result;
  // Only one of the two highpass designs is filled, float for spikes and double for the rest. The
  // other keeps its default success, so both results can be checked without regard to kind.
  if (highpassOn && kind == kSpike)
    highpassFloat = DesignFilter<float>(highpassType, highpassPoles, kHighpass, highpassCutoffHz, highpassRate);
  if (highpassOn && kind != kSpike)
    highpassDouble = DesignFilter<double>(highpassType, highpassPoles, kHighpass, highpassCutoffHz, highpassRate);
  if (highpassFloat.result != kIirDesignOk) return highpassFloat.result;
  if (highpassDouble.result != kIirDesignOk) return highpassDouble.result;

  // A null row, for a rate and frequency without band-pass taps, switches the stage off for these
  // channels; the call still returns 0.
  const PowerLineBandPass* row =
      kind == kFieldPotential && powerLineEnable ? FindPowerLineBandPass(ch.outputRate, powerLineHz) : nullptr;
  const bool powerLineOn = row != nullptr;
  std::array<dsp::BiquadTaps<double>, kBandPassSections> bandPass{};
  if (row) bandPass = BandPassTaps(*row);

  // With channel 0 and no configured channels the range is 1 to 0 and the loop does nothing.
  const int first = channel == 0 ? 1 : channel, last = channel == 0 ? n : channel;
  for (int c = first; c <= last; ++c) {
    const int i = c - 1;
    if (kind == kSpike) {
      ch.spikeLowpassOn[std::size_t(c)] = lowpassOn;
      ch.spikeHighpassOn[std::size_t(c)] = highpassOn;
      SetOrClear(ch.spikeLowpass, i, lowpassOn, lowpass.Taps());
      SetIfOn(ch.spikeHighpass, i, highpassOn, highpassFloat.Taps());
    } else if (kind == kFieldPotential) {
      ch.fpLowpassOn[std::size_t(c)] = lowpassOn;
      ch.fpHighpassOn[std::size_t(c)] = highpassOn;
      ch.fpPowerLineOn[std::size_t(c)] = powerLineOn;
      // When the FP lowpass is switched off, the taps installed last go on running ahead of the
      // decimator.
      SetIfOn(ch.fpLowpass, i, lowpassOn, lowpass.Taps());
      SetOrClear(ch.fpHighpass, i, highpassOn, highpassDouble.Taps());
      SetOrClear(ch.fpBandPass, i, powerLineOn, std::span<const dsp::BiquadTaps<double>>(bandPass));
    } else {
      ch.aiLowpassOn[std::size_t(c)] = lowpassOn;
      ch.aiHighpassOn[std::size_t(c)] = highpassOn;
      SetOrClear(ch.aiLowpass, i, lowpassOn, lowpass.Taps());
      SetOrClear(ch.aiHighpass, i, highpassOn, highpassDouble.Taps());
    }
  }
  // The canceller is shared, so the harmonics of the latest call that enables the stage apply to
  // all channels.
  if (powerLineOn) ch.canceller.Init(ch.outputRate, harmonics);
  return 0;
}

namespace {

bool IsKind(int kind) {
  return kind == DivaroFilterBank::kSpike || kind == DivaroFilterBank::kFieldPotential ||
         kind == DivaroFilterBank::kAuxAnalog;
}

}  // namespace

// Channels count from 0 here, unlike in SetChannelFilter. Bad arguments return -1 before any state
// moves; null buffers are accepted only when count is 0.
int DivaroFilterBank::Process(int kind, int channel, const float* in, int count, float* out, int* outCount,
                              int* outPhase) {
  if (!IsKind(kind) || count < 0 || count > kMaxBlock || channel < 0 || channel >= kMaxChannels ||
      (count > 0 && (!in || !out)))
    return -1;
  std::lock_guard lock(m_lock);
  m_chains->ProcessChannel(kind, channel, in, count, out, outCount, outPhase);
  return 0;
}

void DivaroFilterBank::Chains::RunDouble(DoubleSet& set, int c, float* x, int n) {
  // A channel without taps returns here and is spared both conversions, so its samples stay bit
  // for bit the same.
  if (!set.HasChannel(c) || n <= 0) return;
  dsp::ConvertSamples(x, std::size_t(n), blockDouble.data());
  set.FilterChannel(c, blockDouble.data(), n);
  dsp::ConvertSamples(blockDouble.data(), std::size_t(n), x);
}

// The FP chain on the channel's block in `block`; the decimated samples end in
// `decimated`.
int DivaroFilterBank::Chains::ProcessFpChannel(int c, int count, int* outPhase) {
  fpLowpass.FilterChannel(c, block.data(), count);
  // Reported before the decimator moves it on: the caller gets the phase at which this block
  // began.
  if (outPhase) *outPhase = phase[std::size_t(c)];
  const int n = dsp::DecimateWithPhase(block.data(), count, factor, phase[std::size_t(c)], decimated.data());
  // Works on the decimated samples, as its band-pass taps were chosen for the output rate.
  if (n > 0 && fpPowerLineOn[std::size_t(c) + 1]) canceller.Process(c, decimated.data(), n, &fpBandPass);
  RunDouble(fpHighpass, c, decimated.data(), n);
  return n;
}

void DivaroFilterBank::Chains::ProcessChannel(int kind, int c, const float* in, int count, float* out,
                                              int* outCount, int* outPhase) {
  // The input is copied first, so out may be the same buffer. With count 0 the pointers may be
  // null and are not touched.
  if (count > 0) std::memcpy(block.data(), in, sizeof(float) * std::size_t(count));
  int n = count;
  if (kind == kSpike) {
    spikeLowpass.FilterChannel(c, block.data(), count);
    spikeHighpass.FilterChannel(c, block.data(), count);
  } else if (kind == kFieldPotential) {
    n = ProcessFpChannel(c, count, outPhase);
  } else {
    aiLowpass.FilterChannel(c, block.data(), count);
    RunDouble(aiHighpass, c, block.data(), count);
  }
  if (n > 0) std::memcpy(out, kind == kFieldPotential ? decimated.data() : block.data(), sizeof(float) * std::size_t(n));
  if (outCount) *outCount = n;
}

int DivaroFilterBank::ProcessBlock(int kind, int channels, const float* in, int count, float* out,
                                   int* outCounts, int* outPhases) {
  if (!IsKind(kind) || count < 0 || count > kMaxBlock || channels < 0 || channels > kMaxChannels ||
      (count > 0 && channels > 0 && (!in || !out)))
    return -1;
  std::lock_guard lock(m_lock);
  Chains& ch = *m_chains;
  // Output rows are packed with no gaps, each as long as its own count. At factor 40 a block of
  // 100 samples yields 2 or 3 per channel depending on the phase, so a reader needs outCounts to
  // find a row. As no row grows, this offset never passes the start of input that is still unread.
  std::size_t offset = 0;
  for (int c0 = 0; c0 < channels; c0 += dsp::kLanes) {
    const int lanes = std::min(dsp::kLanes, channels - c0);
    const int tile = c0 / dsp::kLanes;
    const float* rows = in + std::size_t(c0) * std::size_t(count);
    // A tile runs all its lanes: a partial one, or FP lanes whose phases
    // differ, go channel by channel so that no other channel's state moves.
    const bool whole = lanes == dsp::kLanes && (kind != kFieldPotential || ch.FitsFpTile(c0, lanes, count));
    if (!whole) {
      for (int l = 0; l < lanes; ++l) {
        int n = 0, phase = 0;
        ch.ProcessChannel(kind, c0 + l, rows + std::size_t(l) * std::size_t(count), count, out + offset, &n,
                          &phase);
        if (outCounts) outCounts[c0 + l] = n;
        if (outPhases) outPhases[c0 + l] = kind == kFieldPotential ? phase : 0;
        offset += std::size_t(n);
      }
      continue;
    }
    // Takes the phase before the tile moves it on, as the single-channel path does. Lane 0 speaks
    // for all lanes, since FitsFpTile has checked that they agree.
    int n = count, phase = kind == kFieldPotential ? ch.phase[std::size_t(c0)] : 0;
    if (kind == kFieldPotential)
      n = ch.ProcessFpTile(tile, lanes, rows, count, out + offset);
    else
      ch.ProcessTile(kind, tile, lanes, rows, count, out + offset);
    for (int l = 0; l < lanes; ++l) {
      if (outCounts) outCounts[c0 + l] = n;
      if (outPhases) outPhases[c0 + l] = phase;
    }
    offset += std::size_t(n) * std::size_t(lanes);
  }
  return 0;
}

bool DivaroFilterBank::Chains::LanesSharePhase(int c0, int lanes) const {
  for (int l = 1; l < lanes; ++l)
    if (phase[std::size_t(c0 + l)] != phase[std::size_t(c0)]) return false;
  return true;
}

// The tile's decimated samples are staged until the tile is done; before the
// FP configuration there is no room for them.
bool DivaroFilterBank::Chains::FitsFpTile(int c0, int lanes, int count) const {
  // Must come first: the count below is worked out from lane 0's phase alone.
  if (!LanesSharePhase(c0, lanes)) return false;
  const int n = dsp::DecimatedCount(count, factor, phase[std::size_t(c0)]);
  return std::size_t(n) * dsp::kLanes <= tileDecimated.size();
}

// Bit l stands for lane l: with the stage on in lanes 0 and 3 the mask is 1 + 8 = 9.
unsigned DivaroFilterBank::Chains::PowerLineLanes(int c0, int lanes) const {
  unsigned mask = 0;
  for (int l = 0; l < lanes; ++l)
    if (fpPowerLineOn[std::size_t(c0 + l) + 1]) mask |= 1u << l;
  return mask;
}

void DivaroFilterBank::Chains::RunDoubleTile(DoubleSet& set, int tileIndex, float* x, int n) {
  // An inactive tile skips the conversion to double and back.
  if (!set.TileActive(tileIndex)) return;
  // tileDouble holds one chunk, so longer runs are split: 1200 samples go as 512, 512 and 176. The
  // filter state carries over between the parts.
  for (int t0 = 0; t0 < n; t0 += kChunk) {
    const int m = std::min(kChunk, n - t0);
    float* part = x + dsp::TileIndex(t0, 0);
    dsp::ConvertSamples(part, std::size_t(m) * dsp::kLanes, tileDouble.data());
    set.FilterTile(tileIndex, tileDouble.data(), m);
    dsp::ConvertSamples(tileDouble.data(), std::size_t(m) * dsp::kLanes, part);
  }
}

// Spike and AI chains of a whole tile, chunk by chunk in place of its rows.
void DivaroFilterBank::Chains::ProcessTile(int kind, int tileIndex, int lanes, const float* in, int count,
                                           float* out) {
  FloatSet& lowpass = kind == kSpike ? spikeLowpass : aiLowpass;
  for (int t0 = 0; t0 < count; t0 += kChunk) {
    const int n = std::min(kChunk, count - t0);
    // Gathers the lanes' rows so that samples of the same instant lie side by side, the layout the
    // tile filters work on.
    dsp::InterleaveTile(in, std::size_t(count), lanes, t0, n, tile.data());
    if (kind == kSpike) {
      // Hands the spike highpass to the same call, so that lowpass and highpass are both applied
      // to the chunk.
      lowpass.FilterTile(tileIndex, tile.data(), n, spikeHighpass);
    } else {
      lowpass.FilterTile(tileIndex, tile.data(), n);
      RunDoubleTile(aiHighpass, tileIndex, tile.data(), n);
    }
    // Writes to the same rows and times that were just read, so working in place does not disturb
    // later chunks.
    dsp::DeinterleaveTile(tile.data(), n, lanes, out, std::size_t(count), t0);
  }
}

// The whole tile's input is read before any output is written, so out may be
// the input block itself.
int DivaroFilterBank::Chains::ProcessFpTile(int tileIndex, int lanes, const float* in, int count, float* out) {
  const int c0 = tileIndex * dsp::kLanes;
  int ph = phase[std::size_t(c0)], n = 0;
  for (int t0 = 0; t0 < count; t0 += kChunk) {
    const int m = std::min(kChunk, count - t0);
    dsp::InterleaveTile(in, std::size_t(count), lanes, t0, m, tile.data());
    fpLowpass.FilterTile(tileIndex, tile.data(), m);
    // Appends behind the n samples staged so far. The phase in ph runs on through the chunks, so
    // their borders leave no trace in the spacing.
    n += dsp::DecimateTile(tile.data(), m, factor, ph, tileDecimated.data() + dsp::TileIndex(n, 0));
  }
  // Stored before the early return: a block too short to yield a sample must still move the phase,
  // or the next block would keep the wrong ones.
  for (int l = 0; l < lanes; ++l) phase[std::size_t(c0 + l)] = ph;
  if (n == 0) return 0;
  const unsigned powerLine = PowerLineLanes(c0, lanes);
  // The mask limits the canceller to the lanes that have it enabled.
  if (powerLine) canceller.ProcessTile(tileIndex, powerLine, tileDecimated.data(), n, &fpBandPass);
  RunDoubleTile(fpHighpass, tileIndex, tileDecimated.data(), n);
  // The row length is n here, not count, which gives the packed rows that ProcessBlock's offset
  // counts on.
  dsp::DeinterleaveTile(tileDecimated.data(), n, lanes, out, std::size_t(n), 0);
  return n;
}

bool DivaroFilterBank::IsConfigured() const {
  std::lock_guard lock(m_lock);
  return m_chains->configured;
}

// Is 1 until the field-potential kind has been configured.
int DivaroFilterBank::DecimationFactor() const {
  std::lock_guard lock(m_lock);
  return m_chains->factor;
}

// Takes the channel number from 1 and tells whether the stage really runs: it is false when the
// request found no band-pass row.
bool DivaroFilterBank::PowerLineEnabled(int channel) const {
  std::lock_guard lock(m_lock);
  if (channel < 1 || channel > kMaxChannels) return false;
  return m_chains->fpPowerLineOn[std::size_t(channel)] != 0;
}

}  // namespace divaro
