/*
 * Runs the power-line canceller over blocks of float samples, either for one channel or for a tile
 * of kLanes interleaved channels. Both paths work in chunks: samples become doubles, one copy is
 * band-passed by the caller's filter set, and the kernel gets it beside the raw copy, which then
 * holds the output. Canceller state is stored by tile and carried from block to block, so a
 * channel can change between the two paths. The chunk buffers are shared by all channels, so calls
 * on one object must not overlap.
 */
#include "DeviceClients/Divaro/filters/PowerLineCanceller.h"

#include "DeviceClients/Divaro/filters/PowerLineKernel.h"
#include "vornlib/dsp/TileKernels.h"
#include "vornlib/dsp/Interleave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace divaro {

namespace {

// Only these rates can be served, each with a 50 and a 60 Hz row.
constexpr PowerLineBandPass kBandPass[] = {
    {500, 50, 0.060180408065488, -1.495237904049978, 0.909976624875746, -1.603501909927811, 0.920003468627932},
    {500, 60, 0.01245585900192, -1.43291839371292, 0.982220220543733, -1.457277191599145, 0.982550708806308},
    {1000, 50, 0.030735839728892, -1.844587681270062, 0.953625596395808, -1.877018164047203, 0.959470717081784},
    {1000, 60, 0.006255414086944, -1.847979406187297, 0.991054754788065, -1.854676501415366, 0.991252446817839},
    {2000, 50, 0.015535734583275, -1.948730232990132, 0.976500106703553, -1.958630316655127, 0.979563309767865},
    {2000, 60, 0.003134631847678, -1.959338741287202, 0.995515456899309, -1.961101290723725, 0.995618489898732},
    {4000, 50, 0.007810645220344, -1.981179956026095, 0.988175496667119, -1.984466649421554, 0.989733616944014},
    {4000, 60, 0.001569053869825, -1.98868004705345, 0.997754976323921, -1.989149560793645, 0.997807072568049},
    {5000, 50, 0.006255414086946, -1.986045333396713, 0.990528706752501, -1.98840402948429, 0.99177887921585},
    {5000, 60, 0.001255521599997, -1.992392712278702, 0.998203555187402, -1.992701830777455, 0.99824529530174},
};

// Natural logarithm of 0.05: exp(kLn005 / n), applied n times, decays to 5 %.
constexpr double kLn005 = -2.99573225865283;
constexpr int kChunk = 256;  // samples per pass, so the double copies stay in the first-level cache

using plc::Constants;
using plc::Lanes;
using plc::TileLanes;
constexpr int kValuesPerLane = plc::kValuesPerLane;

}  // namespace

// The constants are common to all channels; each tile holds the running state of kLanes channels.
struct PowerLineCanceller::State {
  Constants k{};
  std::vector<TileLanes> tiles;
  dsp::AlignedBuffer<double> y, x;  // one chunk of a tile, band-passed and raw
};

const PowerLineBandPass* FindPowerLineBandPass(int rateHz, int mainsHz) {
  // Anything other than 50 selects the 60 Hz row, 0 included.
  const int mains = mainsHz == 50 ? 50 : 60;
  for (const PowerLineBandPass& row : kBandPass)
    if (row.rateHz == rateHz && row.mainsHz == mains) return &row;
  // A rate without a row, such as 3000, gives null, which callers have to check; a found row
  // points into the static table and stays valid.
  return nullptr;
}

PowerLineCanceller::PowerLineCanceller(int channels) : m_channels(channels), m_state(new State) {
  m_state->tiles.resize(std::size_t(dsp::TileCount(channels)));
  m_state->y = dsp::AlignedBuffer<double>(std::size_t(kChunk) * dsp::kLanes);
  m_state->x = dsp::AlignedBuffer<double>(std::size_t(kChunk) * dsp::kLanes);
  // Comes after the resize, because Init resets just the tiles that exist.
  Init(1000.0, 1);
}

PowerLineCanceller::~PowerLineCanceller() = default;

// Besides setting the constants this resets the state of every channel, so a change of rate or
// harmonics makes all of them adapt afresh.
int PowerLineCanceller::Init(double fs, int harmonics) {
  m_harmonics = std::clamp(harmonics, 0, kMaxHarmonics);
  Constants& k = m_state->k;
  // Decays to 5 % over 3 seconds plus one sample: at 1000 Hz that is 3001 samples and lambda is
  // about 0.999002. The rho and beta0 factors follow the same rule with their own times.
  k.lambda = std::exp(kLn005 / (3.0 * fs + 1.0));
  const double at = std::atan(314.1592653589793 / fs);
  k.r0 = (1.0 - at) / (1.0 + at);
  const double tc = std::tan(0.031415925833697254 / fs);
  k.c2 = (1.0 - tc) / (1.0 + tc);
  k.rho4 = std::exp(kLn005 / (4.0 * fs + 1.0));
  k.beta0 = std::exp(kLn005 / (0.10000000149011612 * fs + 1.0));
  k.rho2 = std::exp(kLn005 / (2.0 * fs + 1.0));
  k.rho5 = std::exp(kLn005 / (5.0 * fs + 1.0));
  // The limit holds the angle at pi/4 or below, so gamma does not go negative at low rates: 100 Hz
  // gives t = 1 and gamma = 0, while 1000 Hz gives gamma of about 0.751.
  const double t = std::tan(std::min(0.5 * fs, 90.0) * 1.5707963267948966 / fs);
  k.gamma = (1.0 - t) / (1.0 + t);
  for (TileLanes& tile : m_state->tiles) plc::ResetLanes(tile, k);
  return 0;
}

namespace {

// One lane of a tile's state as a channel's own, and back.
void CopyLane(const TileLanes& tile, int lane, Lanes<double>& one) {
  // Relies on both structs being plain runs of doubles in the same order, with the lanes of one
  // value side by side. With 8 lanes, value 2 of lane 3 would be double 2 * 8 + 3 = 19.
  const double* from = reinterpret_cast<const double*>(&tile);
  double* to = reinterpret_cast<double*>(&one);
  for (int v = 0; v < kValuesPerLane; ++v) to[v] = from[v * dsp::kLanes + lane];
}

void CopyLane(const Lanes<double>& one, int lane, TileLanes& tile) {
  const double* from = reinterpret_cast<const double*>(&one);
  double* to = reinterpret_cast<double*>(&tile);
  for (int v = 0; v < kValuesPerLane; ++v) to[v * dsp::kLanes + lane] = from[v];
}

// A count of 0 is accepted and changes no samples. The band-pass set must cover all channels of
// the canceller, as both are indexed by the same channel and tile numbers.
bool IsUsableBlock(const void* samples, int count, const dsp::BiquadCascadeSet<double>* bandPass, int channels) {
  return samples && bandPass && count >= 0 && count <= PowerLineCanceller::kMaxSamples &&
         bandPass->Channels() >= channels;
}

}  // namespace

int PowerLineCanceller::Process(int channel, float* samples, int count, dsp::BiquadCascadeSet<double>* bandPass) {
  if (!IsUsableBlock(samples, count, bandPass, m_channels) || channel < 0 || channel >= m_channels) return -1;
  const int tile = channel / dsp::kLanes, lane = channel % dsp::kLanes;
  Lanes<double> s;
  CopyLane(m_state->tiles[std::size_t(tile)], lane, s);
  double* y = m_state->y.data();
  double* x = m_state->x.data();
  // A single channel can fill the whole buffer, which is sized for kChunk samples of every lane.
  const int chunk = kChunk * dsp::kLanes;
  for (int t0 = 0; t0 < count; t0 += chunk) {
    const int n = std::min(chunk, count - t0);
    dsp::ConvertSamples(samples + t0, std::size_t(n), y);
    // The raw copy has to be taken first, because the band-pass overwrites y in place.
    std::memcpy(x, y, sizeof(double) * std::size_t(n));
    bandPass->FilterChannel(channel, y, n);
    plc::RunCanceller(s, m_state->k, m_harmonics, y, x, n, 1);
    dsp::ConvertSamples(x, std::size_t(n), samples + t0);
  }
  // The state was advanced in a local copy; without this the next block would start from the old
  // one.
  CopyLane(s, lane, m_state->tiles[std::size_t(tile)]);
  return 0;
}

int PowerLineCanceller::ProcessTile(int tile, unsigned laneMask, float* samples, int count,
                                    dsp::BiquadCascadeSet<double>* bandPass) {
  if (!IsUsableBlock(samples, count, bandPass, m_channels) || tile < 0 || tile >= dsp::TileCount(m_channels))
    return -1;
  TileLanes& state = m_state->tiles[std::size_t(tile)];
  // The kernel advances all lanes together, so the old state is kept to undo the lanes outside the
  // mask.
  const TileLanes before = state;
  TileLanes s = state;
  double* y = m_state->y.data();
  double* x = m_state->x.data();
  for (int t0 = 0; t0 < count; t0 += kChunk) {
    const int n = std::min(kChunk, count - t0);
    const std::size_t values = std::size_t(n) * dsp::kLanes;
    float* block = samples + dsp::TileIndex(t0, 0);
    dsp::ConvertSamples(block, values, y);
    std::memcpy(x, y, sizeof(double) * values);
    bandPass->FilterTile(tile, y, n);
    plc::RunCancellerTile(s, m_state->k, m_harmonics, y, x, n);
    // Samples are interleaved by lane, so i % kLanes is the lane: a mask of 5 writes lanes 0 and 2
    // and leaves the others' samples as they were.
    for (std::size_t i = 0; i < values; ++i)
      if (laneMask >> (i % dsp::kLanes) & 1u) block[i] = float(x[i]);
  }
  // Stores all lanes first; the loop below then puts the earlier canceller state back for each
  // lane whose mask bit is clear, so the order cannot be swapped.
  state = s;
  for (int lane = 0; lane < dsp::kLanes; ++lane) {
    if (laneMask >> lane & 1u) continue;
    Lanes<double> kept;
    CopyLane(before, lane, kept);
    CopyLane(kept, lane, state);
  }
  return 0;
}

}  // namespace divaro
