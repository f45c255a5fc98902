/*
 * Takes a source's rates, input range and per-channel full scale from the state machine. Both
 * functions take its lock first and hold it until they return, so values read together belong to
 * one state.
 */
#include "vorncontrol/displays/ContSourceState.h"

#include "vornlib/state/DeviceTypeTable.h"

ContSourceState ReadContSourceState(const VDPStateMachine& state, std::uint8_t source) {
  const auto hold = state.Acquire();
  ContSourceState s;
  s.rates = ContRates::From(state.GetSamplingFreq(source, 0), state.GetCollector().GetRate(0));
  s.inputRange = state.GetInputVoltageRange(source, 0);
  return s;
}

FullScale ComputeFullScale(const VDPStateMachine& state, std::uint8_t source, std::uint16_t channel) {
  const auto hold = state.Acquire();
  const TopologySource* src = state.GetTopology().FindSource(source);
  // An empty FullScale has unit 0, which reads as unknown.
  if (src == nullptr || src->device == nullptr) return {};
  const DeviceTypeInfo* type = DeviceTypeTable::Instance().Find(src->device->id);
  if (type == nullptr) return {};
  const double gain = type->HasCapability(device_capability::Gain) ? state.GetGain(source, channel) : 1.0;
  const InputVoltageRange range = state.GetInputVoltageRange(source, channel);
  // The limits are widened to double before subtracting, so the span is not rounded to float
  // first.
  return ComputeFullScale(double(range.upper) - double(range.lower), gain, GetUpstreamGain(state, source, channel));
}
