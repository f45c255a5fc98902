#include "vorncontrol/frame/SourceChain.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vornlib/state/DeviceTypeTable.h"

namespace {

// The source itself when the pool lists it, else the nearest listed one
// downstream on its chain.
std::uint8_t Listed(const PoolSourceList& list, std::uint8_t source) {
  if (source == 0 || list.Contains(source)) return source;
  return list.FindListedSourceInChain(source);
}

}  // namespace

void ResolveSourceChain(CVornControlApp& app, PaneSourceChain& chain, std::uint8_t& idSrc, bool followsCurrent,
                        int sourceKind, std::uint16_t& channel) {
  // The tick may be rebuilding the mirror; the look-ups run after the barrier.
  { auto barrier = app.GetStateMachine().Acquire(); }
  std::uint8_t s = idSrc;
  if (s == 0) {
    if (!followsCurrent) return;
    s = app.GetCurrentSourceOfKind(sourceKind);
    idSrc = s;
    if (s == 0) return;
  }
  const PoolSourceList& list = app.GetPoolSources();
  auto fill = [&](std::uint8_t& id, int capability) {
    if (id == 0) id = list.FindSourceWithCapability(s, capability, true, 0);
  };
  fill(chain.gain, device_capability::Gain);
  fill(chain.thresholder, device_capability::Thresholding);
  fill(chain.sorter, device_capability::Sorting);
  if (chain.spike == 0) chain.spike = Listed(list, list.FindSourceWithCapability(s, device_capability::Digitizing, true, 0));
  if (chain.listedThresholder == 0) chain.listedThresholder = Listed(list, chain.thresholder);
  if (channel == 0) channel = app.GetCurrentChannel(s);
}

void ClearSourceChain(PaneSourceChain& chain) { chain = PaneSourceChain{}; }
