#include "vorncontrol/displays/MultiVornScan.h"

#include "vorncontrol/displays/MultiVornSpectrogram.h"

MultiVornRowData::MultiVornRowData() = default;
MultiVornRowData::~MultiVornRowData() = default;
bool MultiVornRowData::IsSpectrogramRow() const { return false; }

MultiVornScan::MultiVornScan() : m_spectrogram(std::make_unique<MultiVornSpectrogram>()) {}
MultiVornScan::~MultiVornScan() = default;
MultiVornRowData& MultiVornScan::SyncRow(const MultiVornRowView& view) {
  auto& slot = m_rows[view.key];
  if (!slot) slot = std::make_unique<MultiVornRowData>();
  slot->view = view;
  return *slot;
}
void MultiVornScan::RemoveRow(std::uint32_t key) { m_rows.erase(key); }
void MultiVornScan::RemoveAllRows() { m_rows.clear(); }
MultiVornRowData* MultiVornScan::Find(std::uint32_t key) {
  const auto it = m_rows.find(key);
  return it == m_rows.end() ? nullptr : it->second.get();
}
void MultiVornScan::SetSettings(const MultiVornScanSettings& settings) { m_settings = settings; }
bool MultiVornScan::ResetSweep(double, std::int64_t, int) { return false; }
void MultiVornScan::ScaleSweep(double, int) {}
void MultiVornScan::AlignSweepStarts() {}
void MultiVornScan::UpdateRowScale(MultiVornRowData&) const {}
bool MultiVornScan::Scan(BatchWalk&) { return false; }
void MultiVornScan::ClearUpdated() { m_updated.clear(); }
void MultiVornScan::StartAutoMagnify(int, double) {}
bool MultiVornScan::Collecting(int) const { return false; }
double MultiVornScan::CollectStart(int) const { return 0; }
double MultiVornScan::AutoMagnifyFactor(const MultiVornRowData&, double) const { return 0; }
void MultiVornScan::StopAutoMagnify(int) {}
void MultiVornScan::SizeUnitVarianceBuffers(MultiVornRowData&, int) {}
void MultiVornScan::UpdateUnitVariance(MultiVornRowData&, int, const float*, int) {}
void MultiVornScan::RecomputeUnitVariance(MultiVornRowData&, int, int) {}
void MultiVornScan::ResetSpikeCounts() {}
void MultiVornScan::ForceScopeErase(MultiVornRowData&, double, double) {}
