#include "vorncontrol/displays/MultiVornPainter.h"

void MultiVornPainter::SetColors(const MultiVornColors& colors) { m_colors = colors; }
void MultiVornPainter::BuildUnitPens(int) {}
QColor MultiVornPainter::UnitColor(int) const { return m_invalid; }
void MultiVornPainter::DrawRows(QPainter&, MultiVornScan&, const std::vector<std::uint32_t>&, MultiVornDrawSettings&,
                                double) {}
void MultiVornPainter::AdvanceWithoutData(QPainter&, MultiVornScan&, const std::vector<std::uint32_t>&,
                                          std::uint64_t) {}
void MultiVornPainter::EraseAhead(QPainter&, const MultiVornScan&, MultiVornRowData&, bool) {}
void MultiVornPainter::EraseAheadTo(QPainter&, const MultiVornScan&, MultiVornRowData&, double) {}
void MultiVornPainter::DrawContinuousRow(QPainter&, MultiVornScan&, MultiVornRowData&) {}
void MultiVornPainter::DrawEventRow(QPainter&, MultiVornScan&, MultiVornRowData&, MultiVornDrawSettings&, double) {}
void MultiVornPainter::DrawScope(QPainter&, MultiVornRowData&, const MultiVornDrawSettings&, double) {}
void MultiVornPainter::DrawUnitScopes(QPainter&, const MultiVornScan&, MultiVornRowData&,
                                      const MultiVornDrawSettings&, double) {}
void MultiVornPainter::DrawVarianceEnvelope(QPainter&, const MultiVornRowData&, int, const GridRect&, int, double) {}
void MultiVornPainter::DrawSpectrogram(QPainter&, MultiVornScan&, MultiVornRowData&) {}
void MultiVornPainter::DrawSpectralGraph(QPainter&, MultiVornScan&, MultiVornRowData&, const MultiVornDrawSettings&) {}
