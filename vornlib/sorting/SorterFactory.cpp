// CreateSorter and CreateUnitInfo: the one place that maps sort-method codes
// to the classes.

#include "vornlib/sorting/Sorter.h"
#include "vornlib/sorting/SorterBands.h"
#include "vornlib/sorting/SorterBoxes.h"
#include "vornlib/sorting/SorterEllipse2D.h"
#include "vornlib/sorting/SorterLines.h"
#include "vornlib/sorting/SorterPolygon2D.h"
#include "vornlib/sorting/SorterTemplates.h"

// The caller owns the result and must test it, since an unknown code gives null. Keep these codes
// paired with the record types in CreateUnitInfo: a sorter refuses a record of another kind.
std::unique_ptr<Sorter> CreateSorter(std::uint16_t method, std::uint8_t sourceId) {
  switch (method) {
    case sort_method::kLine: return std::make_unique<SorterLines>(sourceId);
    case sort_method::kBox: return std::make_unique<SorterBoxes>(sourceId);
    case sort_method::kTemplate: return std::make_unique<SorterTemplates>(sourceId);
    case sort_method::kBand: return std::make_unique<SorterBands>(sourceId);
    case sort_method::kPolygon2D: return std::make_unique<SorterPolygon2D>(sourceId);
    case sort_method::kEllipse2D: return std::make_unique<SorterEllipse2D>(sourceId);
    default: return nullptr;
  }
}

std::unique_ptr<UnitInfo> CreateUnitInfo(std::uint16_t method, std::uint8_t sourceId, std::uint16_t channel,
                                         std::uint8_t unit, int trodality, int samplesPerSpike) {
  // Both checks are made up front but applied only to kinds whose constructor takes the value. A
  // trodality of 5 yields null for a template unit, while a box unit is still created.
  const bool trodalityOk = trodality >= 1 && trodality <= Sorter::kMaxTrodality;
  // Zero samples is allowed for a unit not sized yet; a band unit then takes its length from its
  // first member spike.
  const bool samplesOk = samplesPerSpike >= 0 && samplesPerSpike <= Sorter::kMaxSamplesPerSpike;
  switch (method) {
    case sort_method::kLine:
      if (!samplesOk) return nullptr;
      return std::make_unique<LineUnitInfo>(sourceId, channel, unit, samplesPerSpike);
    case sort_method::kBox: return std::make_unique<BoxUnitInfo>(sourceId, channel, unit);
    case sort_method::kTemplate:
      if (!trodalityOk || !samplesOk) return nullptr;
      return std::make_unique<TemplateUnitInfo>(sourceId, channel, unit, trodality, samplesPerSpike);
    case sort_method::kBand:
      // Checked here because the BandsUnitInfo constructor clamps the trodality, so a 0 would
      // otherwise turn into 1 unnoticed.
      if (!trodalityOk || !samplesOk) return nullptr;
      return std::make_unique<BandsUnitInfo>(sourceId, channel, unit, trodality, samplesPerSpike);
    case sort_method::kPolygon2D:
      if (!trodalityOk) return nullptr;
      return std::make_unique<Polygon2DUnitInfo>(sourceId, channel, unit, trodality);
    case sort_method::kEllipse2D: return std::make_unique<Ellipse2DUnitInfo>(sourceId, channel, unit);
    default: return nullptr;
  }
}
