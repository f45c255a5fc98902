#include "vorncontrol/displays/MultiVornSpectrogram.h"

MultiVornSpectrogramRow::MultiVornSpectrogramRow() = default;
MultiVornSpectrogram::MultiVornSpectrogram() = default;
MultiVornSpectrogram::~MultiVornSpectrogram() = default;
void MultiVornSpectrogram::SetSettings(const MultiVornSpectrogramSettings& settings) { m_settings = settings; }
void MultiVornSpectrogram::ScaleFullScale(float factor) { m_fullScale *= factor; }
void MultiVornSpectrogram::Update(MultiVornSpectrogramRow&, double) {}
int MultiVornSpectrogram::FramesOf(const MultiVornSpectrogramRow&) const { return 0; }
SpectrogramBins MultiVornSpectrogram::Bins(double) const { return {}; }
void MultiVornSpectrogram::MapColumnColours(const float*, std::uint32_t*, int, int, int) const {}
void MultiVornSpectrogram::Columns(MultiVornSpectrogramRow&, const float*, int, double, double, double, double,
                                   const GridRect&, const SpectrogramBins&, int&, ColumnSink&) {}
int MultiVornSpectrogram::GraphPoints(const MultiVornSpectrogramRow&, double, const GridRect&, int, int, int& peak) {
  peak = -1;
  return 0;
}
int MultiVornSpectrogram::SmoothGraph(int n, double, int, int) { return n; }
