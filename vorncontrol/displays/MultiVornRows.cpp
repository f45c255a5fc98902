#include "vorncontrol/displays/MultiVornRows.h"

std::size_t MultiVornKeyHash::operator()(std::uint32_t key) const noexcept {
  std::uint32_t h = 2166136261u;
  for (int i = 0; i < 4; ++i) {
    h ^= (key >> (8 * i)) & 0xFFu;
    h *= 16777619u;
  }
  return h;
}

MultiVornProbe ProbeMultiVornChannel(const VDPStateMachine&, std::uint8_t, std::uint16_t, double) { return {}; }

MultiVornLayout::MultiVornLayout() = default;
MultiVornLayout::~MultiVornLayout() = default;
MultiVornRow* MultiVornLayout::Find(std::uint32_t) const { return nullptr; }
int MultiVornLayout::IndexOf(const MultiVornRow*) const { return -1; }
int MultiVornLayout::CountOfKind(int) const { return 0; }
MultiVornAddResult MultiVornLayout::AddChannel(const VDPStateMachine&, std::uint8_t, std::uint16_t,
                                               const MultiVornRow*, double, std::uint64_t) {
  return MultiVornAddResult::kRefused;
}
MultiVornRow* MultiVornLayout::Insert(const MultiVornProbe&, const MultiVornRow*, double, std::uint64_t) { return nullptr; }
bool MultiVornLayout::RemoveChannel(std::uint8_t, std::uint16_t) { return false; }
void MultiVornLayout::RemoveAllChannels() {}
std::vector<std::uint32_t> MultiVornLayout::RecheckRows(const VDPStateMachine&, double, std::uint64_t) { return {}; }
bool MultiVornLayout::SwapRows(const MultiVornRow*, const MultiVornRow*) { return false; }
void MultiVornLayout::MoveToTop(const MultiVornRow*) {}
void MultiVornLayout::MoveToBottom(const MultiVornRow*) {}
void MultiVornLayout::MoveSourceToTop(std::uint8_t, const MultiVornSourceNames&) {}
void MultiVornLayout::MoveSourceToBottom(std::uint8_t, const MultiVornSourceNames&) {}
void MultiVornLayout::GroupBySource(const MultiVornSourceNames&) {}
void MultiVornLayout::GroupBySource(std::vector<MultiVornRow*>&, const MultiVornSourceNames&) {}
void MultiVornLayout::GroupAssociatedChannels(int) {}
std::vector<std::uint8_t> MultiVornLayout::AssociatedSources(const MultiVornRow&, const PoolSourceList&,
                                                             const MultiVornSourceNames&) {
  return {};
}
void MultiVornLayout::ResetHeights() {}
void MultiVornLayout::EqualiseHeights() {}
void MultiVornLayout::MagnifyKind(int, double) {}
void MultiVornLayout::ScaleKind(int, double) {}
void MultiVornLayout::ScaleFreeHeights(double) {}
void MultiVornLayout::SetRowMagnification(MultiVornRow&, double) {}
std::vector<MultiVornRow*> MultiVornLayout::SetMagnification(std::uint8_t, std::uint16_t, double, bool, bool, bool,
                                                             double) {
  return {};
}
float MultiVornLayout::FreeHeight(int) const { return 0; }
float MultiVornLayout::EffectiveHeight(int) const { return 0; }
float MultiVornLayout::FitWeight(int) const { return 0; }
bool MultiVornLayout::Layout(const MultiVornRect&, std::uint8_t, std::uint16_t) { return false; }
void MultiVornLayout::LayoutUnitBoxes(MultiVornRow&) const {}
bool MultiVornLayout::NeedsScopeColumn() const { return false; }
void MultiVornLayout::SetTimestampFrequency(double) {}
void MultiVornLayout::Scroll(MultiVornScroll, int) {}
bool MultiVornLayout::WheelScroll(int) { return false; }
MultiVornRow* MultiVornLayout::HitTest(int, int, bool) const { return nullptr; }
void MultiVornLayout::SetSplitFromX(int) {}
bool MultiVornLayout::DragOver(const MultiVornRow*, int, int) { return false; }
int MultiVornLayout::DragWarpY(const MultiVornRow*, int, int) const { return -1; }
