#include "DeviceClients/Divaro/filters/PowerLineCanceller.h"

namespace divaro {

struct PowerLineCanceller::State {};

const PowerLineBandPass* FindPowerLineBandPass(int, int) { return nullptr; }

PowerLineCanceller::PowerLineCanceller(int channels) : m_channels(channels), m_state(new State) {}
PowerLineCanceller::~PowerLineCanceller() = default;

int PowerLineCanceller::Init(double, int harmonics) {
  m_harmonics = harmonics < kMaxHarmonics ? harmonics : kMaxHarmonics;
  return 0;
}

int PowerLineCanceller::Process(int, float*, int, dsp::BiquadCascadeSet<double>*) { return -1; }
int PowerLineCanceller::ProcessTile(int, float*, int, dsp::BiquadCascadeSet<double>*) { return -1; }

}  // namespace divaro
