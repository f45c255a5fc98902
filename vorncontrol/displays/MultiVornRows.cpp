/*
 * Keeps the overview's rows in display order and works out where each is drawn. A probe reads one
 * channel from the device state, Insert turns it into a row, and Layout gives the visible rows
 * their rectangles, scales and scope boxes. The row list owns the rows, while the key map only
 * points at them, so adding and removing must change both, along with the counts per kind and
 * source. Scrolling, scaling and reordering change positions, weights or heights but leave the
 * rectangles alone, so Layout has to run afterwards.
 */
#include "vorncontrol/displays/MultiVornRows.h"

#include "vornlib/packets/Vdp.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/PoolSourceList.h"
#include "vornlib/state/VDPStateMachine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float kMinFreeHeight = 1.0f, kMaxFreeHeight = 32000.0f;
// SetRowMagnification ignores a factor below this, which lets Layout pass 0 to refresh the scales
// and keep the row's magnification.
constexpr double kMinRowMagnification = 0.1;

float ClampHeight(double h) {
  // Tested first because std::clamp would pass a NaN through. Finite heights are held to the
  // limits: 20000 doubled gives 32000, not 40000.
  if (!std::isfinite(h)) return kMaxFreeHeight;
  return float(std::clamp(h, double(kMinFreeHeight), double(kMaxFreeHeight)));
}

// A weight that stays usable as a divisor and a factor.
float ScaledWeight(float w, double factor) {
  const double scaled = double(w) * factor;
  // A product that overflows or is not positive keeps the old weight, so one bad step cannot wipe
  // it out. Otherwise 0.5 with factor 3 gives 1.5, up to a ceiling of a million.
  if (!std::isfinite(scaled) || scaled <= 0) return w;
  return float(std::min(scaled, 1e6));
}

// At most 15 bytes, never cutting a UTF-8 sequence.
std::string CutName(std::string name) {
  if (name.size() <= MultiVornRow::kMaxNameChars) return name;
  // name[n] is the first byte to be dropped. While it is a continuation byte, the cut moves back
  // to the start of that character. With a two-byte character at indexes 14 and 15, n goes from 15
  // to 14 and 14 bytes remain.
  std::size_t n = MultiVornRow::kMaxNameChars;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  name.resize(n);
  return name;
}

// Rounds to the nearest whole tick and never returns 0. A frequency of 100000 at rate 30000 gives
// 3.33 + 0.5, cut to 3; 40000 at rate 100000 gives 0.9, raised to 1. An unknown frequency or a
// zero rate also gives 1.
std::uint64_t TicksPerSample(double timestampFrequency, std::uint32_t rate) {
  if (!(timestampFrequency > 0) || !std::isfinite(timestampFrequency) || rate == 0) return 1;
  const double t = timestampFrequency / double(rate) + 0.5;
  return t < 1 ? 1 : std::uint64_t(t);
}

std::uint32_t RoundedRate(double rate) {
  if (!std::isfinite(rate) || rate <= 0) rate = MultiVornRow::kFallbackRate;
  // The cap comes before the cast, since converting a double too large for 32 bits is undefined.
  // 29999.6 becomes 30000. A rate below 0.5 becomes 0, which TicksPerSample and
  // SetRowMagnification both test for.
  return std::uint32_t(std::min(rate + 0.5, 4.0e9));
}

bool NameIs(std::string_view name, std::string_view what) { return name == what; }

// True when b must come before a (a stands before b).
bool MustSwap(const MultiVornRow& a, const MultiVornRow& b, std::string_view na, std::string_view nb) {
  // Spikes come first, then continuous rows, then the rest. Events and other kinds are not ordered
  // against each other.
  if (a.kind == b.kind) {
    // Channel numbers are compared only within one source; rows of different sources go on to the
    // rules below.
    if (a.source == b.source && b.channel < a.channel) return true;
    if (a.kind == kMvKindSpike) return b.source < a.source;
    // Among events, EVT comes before KBD and KBD before other names. Equal ranks are not swapped.
    if (a.kind == kMvKindEvent)
      return !NameIs(na, "EVT") && (NameIs(nb, "EVT") || (!NameIs(na, "KBD") && NameIs(nb, "KBD")));
    // The rank here is WB, SPKC, FP, then AI or AIF, then other names. Each nested test is reached
    // only when the first row does not hold a higher rank, so rows of equal rank keep their
    // places.
    if (a.kind == kMvKindContinuous) {
      const auto ai = [](std::string_view n) { return n == "AI" || n == "AIF"; };
      return !NameIs(na, "WB") &&
             (NameIs(nb, "WB") ||
              (!NameIs(na, "SPKC") &&
               (NameIs(nb, "SPKC") || (!NameIs(na, "FP") && (NameIs(nb, "FP") || (!ai(na) && ai(nb)))))));
    }
    return false;
  }
  return a.kind != kMvKindSpike &&
         (b.kind == kMvKindSpike || (a.kind != kMvKindContinuous && b.kind == kMvKindContinuous));
}

// Accepts the number padded to two or to three digits: 7 matches both SPK07 and SPK007. From 100
// on the two forms are the same.
bool NameWithNumber(const std::string& name, const char* prefix, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%02d", prefix, n);
  if (name == buf) return true;
  std::snprintf(buf, sizeof buf, "%s%03d", prefix, n);
  return name == buf;
}

}  // namespace

// Mixes the key's four bytes in, lowest first, with the xor before the multiply as in FNV-1a.
// Unsigned overflow wraps by definition and is part of the mixing.
std::size_t MultiVornKeyHash::operator()(std::uint32_t key) const noexcept {
  std::uint32_t h = 2166136261u;
  for (int i = 0; i < 4; ++i) {
    h ^= (key >> (8 * i)) & 0xFFu;
    h *= 16777619u;
  }
  return h;
}

MultiVornProbe ProbeMultiVornChannel(const VDPStateMachine& state, std::uint8_t source, std::uint16_t channel,
                                     double timestampFrequency) {
  // Held until return, so all the values below are read under one hold of the state.
  const auto hold = state.Acquire();
  MultiVornProbe p;
  // Early returns leave the probe's initial result in place; only the end of the function sets
  // kAdded, which Insert requires. Channels count from 1, up to the source's channel number.
  if (channel == 0 || !state.IsChannelEnabledSimple(source, channel)) return p;
  const TopologySource* src = state.GetTopology().FindSource(source);
  if (src == nullptr || channel > src->numChannels) return p;
  const std::int32_t samplesPerSpike = state.GetSamplesPerSpike(source, 0);
  const std::int32_t trodality = state.GetTrodality(source, 0);
  if (trodality >= 2) {
    p.result = MultiVornAddResult::kTrodeRefused;
    return p;
  }
  const DeviceTypeInfo* type = src->device ? DeviceTypeTable::Instance().Find(src->device->id) : nullptr;
  // A device without the gain capability, or a source with no known device type, counts as gain 1
  // below.
  p.gainCapable = type != nullptr && type->HasCapability(device_capability::Gain);
  const InputVoltageRange range = state.GetInputVoltageRange(source, 0);
  p.inputSpan = range.upper - range.lower;

  MultiVornRow& r = p.row;
  r.channel = channel;
  r.source = source;
  r.dataType = src->dataType;
  r.kind = GetVDPCategory(src->dataType);
  r.samplesPerSpike = std::max<std::int32_t>(0, samplesPerSpike);
  r.trodality = std::max<std::int32_t>(1, trodality);
  r.name = CutName(state.GetChannelNameEx(source, channel));
  r.rate = RoundedRate(state.GetSamplingFreq(source, 0));
  r.ticksPerSample = TicksPerSample(timestampFrequency, r.rate);

  const double gain = p.gainCapable ? double(state.GetGain(source, channel)) : 1.0;
  // Half the input span over the total gain, times 1000. A span of 10 at gain 1000 gives 5 in unit
  // 1; at gain 20000 it gives 0.25, which is shown as 250 in unit 2. A zero or non-finite divisor
  // leaves the value at 0.
  const double divisor = gain * double(GetUpstreamGain(state, source, channel));
  float value = 0;
  if (std::isfinite(divisor) && divisor != 0 && std::isfinite(p.inputSpan))
    value = float(double(p.inputSpan) / divisor * 500.0);
  r.voltUnit = 1;
  if (value < 1) {
    value *= 1000;
    r.voltUnit = 2;
  }
  r.voltValue = value;
  // Unit 0 takes a box as well, so the count stops one short of kMaxUnits to keep every unit index
  // inside the row's arrays.
  if (r.IsSpike())
    r.unitCount = std::uint8_t(std::clamp<std::int32_t>(state.GetUnitCountSimple(source, channel), 0,
                                                        MultiVornRow::kMaxUnits - 1));
  p.result = MultiVornAddResult::kAdded;
  return p;
}

MultiVornLayout::MultiVornLayout() {
  m_map.max_load_factor(1.0f);
  m_map.rehash(8);
}
MultiVornLayout::~MultiVornLayout() = default;

// The pointer stays good when rows are reordered, because each row has its own heap object. It
// dies when the row is removed.
MultiVornRow* MultiVornLayout::Find(std::uint32_t key) const {
  const auto it = m_map.find(key);
  return it == m_map.end() ? nullptr : it->second;
}

// Compares addresses in a linear search. A null or foreign pointer gives -1, which the callers
// treat as not found.
int MultiVornLayout::IndexOf(const MultiVornRow* row) const {
  for (std::size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].get() == row) return int(i);
  return -1;
}

int MultiVornLayout::CountOfKind(int kind) const {
  return kind >= 1 && kind <= 3 ? m_kindCounts[std::size_t(kind)] : 0;
}

MultiVornAddResult MultiVornLayout::AddChannel(const VDPStateMachine& state, std::uint8_t source,
                                               std::uint16_t channel, const MultiVornRow* before, double now,
                                               std::uint64_t latestTimestamp) {
  // A channel has at most one row, so a repeat is answered before the device state is read.
  if (Find(source, channel) != nullptr) return MultiVornAddResult::kAlreadyShown;
  const MultiVornProbe probe = ProbeMultiVornChannel(state, source, channel, m_tsFrequency);
  if (probe.result != MultiVornAddResult::kAdded) return probe.result;
  Insert(probe, before, now, latestTimestamp);
  return MultiVornAddResult::kAdded;
}

MultiVornRow* MultiVornLayout::Insert(const MultiVornProbe& probe, const MultiVornRow* before, double now,
                                      std::uint64_t latestTimestamp) {
  if (probe.result != MultiVornAddResult::kAdded) return nullptr;
  // A key already present returns its row unchanged; the map would not take a second entry for it.
  if (MultiVornRow* existing = Find(probe.row.Key())) return existing;
  auto row = std::make_unique<MultiVornRow>(probe.row);
  row->id = m_nextRowId++;
  // Worked out again from the layout's own frequency, since the probe may have been made with a
  // different one.
  row->ticksPerSample = TicksPerSample(m_tsFrequency, row->rate);
  row->magnification = 1.0;
  row->spectrogram = false;
  row->scopeErase = true;
  row->unitSpikeCounts.fill(0);
  // Set one interval into the past, as if the scope had last been erased that long ago: at 100 s
  // with an interval of 2 s it is 98.
  row->lastScopeEraseTime = now - settings.m_scopeEraseInterval;
  // A new row takes over the first row's sweep start so that it runs in step with the others. The
  // first row of an empty layout starts at the latest timestamp.
  row->sweepStart = m_rows.empty() ? latestTimestamp : m_rows.front()->sweepStart;
  m_sourceGain[row->source] = probe.gainCapable;
  m_sourceSpan[row->source] = probe.inputSpan;
  return Adopt(std::move(row), before);
}

// Takes ownership of the row and enters it in the list, the map and both counts. The caller must
// have ruled out a duplicate key. With no row to go before, or one not found, it goes to the end.
MultiVornRow* MultiVornLayout::Adopt(std::unique_ptr<MultiVornRow> row, const MultiVornRow* before) {
  MultiVornRow* raw = row.get();
  m_map.emplace(raw->Key(), raw);
  const int at = before ? IndexOf(before) : -1;
  if (at < 0) m_rows.push_back(std::move(row));
  else m_rows.insert(m_rows.begin() + at, std::move(row));
  ++m_sourceRows[raw->source];
  if (raw->kind >= 1 && raw->kind <= 3) ++m_kindCounts[std::size_t(raw->kind)];
  return raw;
}

bool MultiVornLayout::RemoveChannel(std::uint8_t source, std::uint16_t channel) {
  const auto it = m_map.find(MultiVornKey(source, channel));
  if (it == m_map.end()) return false;
  MultiVornRow* row = it->second;
  // The row is needed for its kind and source until both counts are lowered; erasing it from the
  // list, last, destroys it.
  m_map.erase(it);
  if (row->kind >= 1 && row->kind <= 3) --m_kindCounts[std::size_t(row->kind)];
  --m_sourceRows[row->source];
  const int at = IndexOf(row);
  if (at >= 0) m_rows.erase(m_rows.begin() + at);
  return true;
}

void MultiVornLayout::RemoveAllChannels() {
  m_map.clear();
  m_rows.clear();
  m_kindCounts.fill(0);
  m_sourceRows.fill(0);
}

std::vector<std::uint32_t> MultiVornLayout::RecheckRows(const VDPStateMachine& state, double now,
                                                        std::uint64_t latestTimestamp) {
  // The changed rows are gathered first, because removing and adding them inside the loop would
  // invalidate its iterators.
  std::vector<std::pair<std::uint8_t, std::uint16_t>> changed;
  {
    const auto hold = state.Acquire();
    for (const auto& row : m_rows) {
      const std::uint8_t s = row->source;
      bool differs = false;
      // The same lower limits as in the probe are applied here. Otherwise a state value of -1,
      // stored in the row as 0, would count as a change on each check.
      if (row->IsSpike())
        differs = std::max<std::int32_t>(0, state.GetSamplesPerSpike(s, 0)) != row->samplesPerSpike ||
                  std::max<std::int32_t>(1, state.GetTrodality(s, 0)) != row->trodality;
      else if (row->IsContinuous())
        differs = RoundedRate(state.GetSamplingFreq(s, 0)) != row->rate;
      if (differs) changed.emplace_back(s, row->channel);
    }
  }
  std::vector<std::uint32_t> keys;
  for (const auto& [s, c] : changed) {
    RemoveChannel(s, c);
    // The new row goes to the end of the list. If the probe now refuses the channel the row stays
    // removed, yet its key is still returned.
    AddChannel(state, s, c, nullptr, now, latestTimestamp);
    keys.push_back(MultiVornKey(s, c));
  }
  return keys;
}

bool MultiVornLayout::SwapRows(const MultiVornRow* a, const MultiVornRow* b) {
  const int ia = IndexOf(a), ib = IndexOf(b);
  if (ia < 0 || ib < 0) return false;
  std::swap(m_rows[std::size_t(ia)], m_rows[std::size_t(ib)]);
  return true;
}

void MultiVornLayout::MoveToTop(const MultiVornRow* row) {
  const int at = IndexOf(row);
  if (at <= 0) return;
  // Rows above it slide down one place in their old order: A B C D with C chosen becomes C A B D.
  std::rotate(m_rows.begin(), m_rows.begin() + at, m_rows.begin() + at + 1);
}

void MultiVornLayout::MoveToBottom(const MultiVornRow* row) {
  const int at = IndexOf(row);
  if (at < 0) return;
  std::rotate(m_rows.begin() + at, m_rows.begin() + at + 1, m_rows.end());
}

// Rows of the source are sorted among themselves and placed as a block before or after the others,
// which keep their order.
void MultiVornLayout::MoveSource(std::uint8_t source, bool toTop, const MultiVornSourceNames& names) {
  std::vector<std::unique_ptr<MultiVornRow>> others;
  std::vector<MultiVornRow*> ofSource;
  for (auto& row : m_rows) {
    // Ownership passes to the bare pointer here and returns to the list below. The row does not
    // move in memory, so the map's pointers hold.
    if (row->source == source) ofSource.push_back(row.release());
    else others.push_back(std::move(row));
  }
  GroupBySource(ofSource, names);
  m_rows.clear();
  if (!toTop) m_rows = std::move(others);
  for (MultiVornRow* r : ofSource) m_rows.emplace_back(r);
  if (toTop)
    for (auto& r : others) m_rows.push_back(std::move(r));
}

void MultiVornLayout::GroupBySource(std::vector<MultiVornRow*>& rows, const MultiVornSourceNames& names) {
  // Without a name function every name is empty, so the order rests on kind, on channel within a
  // source and, for spikes, on source number.
  const auto nameOf = [&](const MultiVornRow* r) { return names ? names(r->source) : std::string_view(); };
  // Adjacent swaps of strictly ordered pairs: each removes one inversion, so
  // the passes end.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (!MustSwap(*rows[i - 1], *rows[i], nameOf(rows[i - 1]), nameOf(rows[i]))) continue;
      std::swap(rows[i - 1], rows[i]);
      swapped = true;
    }
  }
}

// Sorts all the rows. They are released to bare pointers for the sort and wrapped again in the new
// order.
void MultiVornLayout::GroupBySource(const MultiVornSourceNames& names) {
  std::vector<MultiVornRow*> order;
  for (auto& row : m_rows) order.push_back(row.release());
  GroupBySource(order, names);
  m_rows.clear();
  for (MultiVornRow* r : order) m_rows.emplace_back(r);
}

// Places the SPK, SPKC, WB and FP rows of each number together, then the AI, EVT and KBD rows by
// number.
void MultiVornLayout::GroupAssociatedChannels(int acquisitionChannelCount) {
  std::vector<std::unique_ptr<MultiVornRow>> old = std::move(m_rows);
  m_rows.clear();
  // Moves the first row with a matching name and leaves null in its old slot, so no row is taken
  // twice. A second row of the same name stays for the remainder.
  const auto take = [&](const char* prefix, int n) {
    for (auto& row : old) {
      if (row && NameWithNumber(row->name, prefix, n)) {
        m_rows.push_back(std::move(row));
        return true;
      }
    }
    return false;
  };
  // A missing name or number does not end this loop, unlike the three after it. Those stop at the
  // first gap: with AI01 and AI03 but no AI02, AI03 falls to the remainder.
  for (int n = 1; n <= acquisitionChannelCount; ++n)
    for (const char* prefix : {"SPK", "SPKC", "WB", "FP"}) take(prefix, n);
  for (int n = 1; n < 32 && take("AI", n); ++n) {
  }
  for (int n = 1; n <= 256 && take("EVT", n); ++n) {
  }
  for (int n = 1; n <= 8 && take("KBD", n); ++n) {
  }
  // Whatever was not matched follows in its old order, so no row is lost.
  for (auto& row : old)
    if (row) m_rows.push_back(std::move(row));
}

std::vector<std::uint8_t> MultiVornLayout::AssociatedSources(const MultiVornRow& row, const PoolSourceList& pool,
                                                             const MultiVornSourceNames& names) {
  std::vector<std::uint8_t> found;
  if (!names) return found;
  // Looks through source numbers 1 to 32 for others in the pool that bear one of the four names,
  // leaving out the row's own source.
  for (int id = 1; id <= 32; ++id) {
    const std::uint8_t s = std::uint8_t(id);
    if (s == row.source || !pool.Contains(s)) continue;
    const std::string_view n = names(s);
    if (n == "SPK" || n == "WB" || n == "SPKC" || n == "FP") found.push_back(s);
  }
  return found;
}

// The height arrays run continuous, spike, event, whereas the kind counts are indexed by the kind
// itself. Mixing up the two orders gives rows the wrong height.
int MultiVornLayout::HeightIndex(int kind) const {
  switch (kind) {
    case kMvKindContinuous: return 0;
    case kMvKindSpike: return 1;
    case kMvKindEvent: return 2;
    default: return -1;
  }
}

float MultiVornLayout::FreeHeight(int kind) const {
  const int i = HeightIndex(kind);
  return i < 0 ? 0 : m_freeHeight[std::size_t(i)];
}

float MultiVornLayout::EffectiveHeight(int kind) const {
  const int i = HeightIndex(kind);
  return i < 0 ? 0 : m_effHeight[std::size_t(i)];
}

float MultiVornLayout::FitWeight(int kind) const {
  switch (kind) {
    case kMvKindContinuous: return settings.m_rowHContMult;
    case kMvKindSpike: return settings.m_rowHSpikeMult;
    case kMvKindEvent: return settings.m_rowHEvtMult;
    default: return 0;
  }
}

void MultiVornLayout::ResetHeights() {
  m_firstVisible = 0;
  m_lastVisible = 0;
  m_freeHeight = {kInitialContHeight, kInitialSpikeHeight, kInitialEventHeight};
  m_effHeight = m_freeHeight;
}

void MultiVornLayout::EqualiseHeights() {
  if (m_rows.empty()) return;
  double sum = 0;
  for (const auto& row : m_rows) sum += EffectiveHeight(row->kind);
  // The mean over rows, not over kinds: two continuous rows of 60 and one spike row of 30 give 150
  // / 3 = 50. Equal weights below do the same for fitted rows.
  const float h = ClampHeight(std::trunc(sum / double(m_rows.size())));
  settings.m_rowHContMult = settings.m_rowHSpikeMult = settings.m_rowHEvtMult = 1.0f;
  m_lastVisible = -1;
  m_freeHeight.fill(h);
  m_effHeight.fill(h);
}

void MultiVornLayout::MagnifyKind(int dataType, double factor) {
  if (!std::isfinite(factor) || factor <= 0) return;
  const int kind = dataType == 40 ? kMvKindSpike
                   : dataType == 63 ? kMvKindContinuous
                   : (dataType == 80 || dataType == 83) ? kMvKindEvent
                                                        : kMvKindOther;
  // Fitted rows share a fixed height, so only the weights' ratio counts. Data type 0 changes
  // nothing here, since scaling all weights alike would leave the shares as they were; with free
  // heights it scales all three kinds.
  if (settings.m_bFitChansInWindow) {
    if (kind == kMvKindContinuous) settings.m_rowHContMult = ScaledWeight(settings.m_rowHContMult, factor);
    if (kind == kMvKindSpike) settings.m_rowHSpikeMult = ScaledWeight(settings.m_rowHSpikeMult, factor);
    if (kind == kMvKindEvent) settings.m_rowHEvtMult = ScaledWeight(settings.m_rowHEvtMult, factor);
  } else {
    for (int k : {kMvKindContinuous, kMvKindSpike, kMvKindEvent}) {
      if (dataType != 0 && k != kind) continue;
      const auto i = std::size_t(HeightIndex(k));
      m_freeHeight[i] = ClampHeight(m_freeHeight[i] * factor);
      m_effHeight[i] = ClampHeight(m_effHeight[i] * factor);
    }
  }
  // With -1 here the next Layout has no row limit and finds the last visible row afresh. The old
  // limit would hide rows that now fit.
  m_lastVisible = -1;
}

// Changes both the heights and the fit weight, so the result shows whether or not rows are fitted
// to the window.
void MultiVornLayout::ScaleKind(int kind, double factor) {
  const int i = HeightIndex(kind);
  if (i < 0 || !std::isfinite(factor) || factor <= 0) return;
  m_freeHeight[std::size_t(i)] = ClampHeight(m_freeHeight[std::size_t(i)] * factor);
  m_effHeight[std::size_t(i)] = ClampHeight(m_effHeight[std::size_t(i)] * factor);
  float& w = kind == kMvKindContinuous ? settings.m_rowHContMult
             : kind == kMvKindSpike    ? settings.m_rowHSpikeMult
                                       : settings.m_rowHEvtMult;
  w = ScaledWeight(w, factor);
  m_lastVisible = -1;
}

void MultiVornLayout::ScaleFreeHeights(double factor) {
  if (!std::isfinite(factor) || factor <= 0) return;
  for (float& h : m_freeHeight) h = ClampHeight(h * factor);
  m_lastVisible = -1;
}

// A factor outside the limits leaves the magnification alone, but the scales are always worked out
// again from the rectangle. At rate 1000 and a 5 s sweep, 800 pixels give 800 / 5000 = 0.16 pixels
// a sample. A height of 100 at magnification 2 gives a vertical scale of 100.
void MultiVornLayout::SetRowMagnification(MultiVornRow& row, double factor) {
  if (factor >= kMinRowMagnification && factor <= kMaxMagnification) row.magnification = factor;
  const double samplesAcross = double(row.rate) * settings.m_sweepWidthSecs;
  row.pixelsPerSample = samplesAcross > 0 ? double(row.rect.Width()) / samplesAcross : 0;
  row.vScale = double(row.rect.Height()) * row.magnification * 0.5;
  row.vCentre = (double(row.rect.top) + double(row.rect.bottom)) * 0.5;
}

std::vector<MultiVornRow*> MultiVornLayout::SetMagnification(std::uint8_t source, std::uint16_t channel,
                                                             double factor, bool sourceOnly, bool shift, bool ctrl,
                                                             double now) {
  std::vector<MultiVornRow*> changed;
  if (!(factor > 0 && factor <= kMaxMagnification)) return changed;
  for (const auto& row : m_rows) {
    bool reached;
    // Shift alone reaches the whole source and Ctrl alone the one channel. With neither or both,
    // spike and continuous rows are reached, limited to the source if sourceOnly is set and the
    // source is not 0.
    if (shift && !ctrl) reached = row->source == source;
    else if (ctrl && !shift) reached = row->source == source && row->channel == channel;
    else
      reached = (row->IsSpike() || row->IsContinuous()) && (!sourceOnly || source == 0 || row->source == source);
    if (!reached) continue;
    SetRowMagnification(*row, factor);
    row->lastScopeEraseTime = now - settings.m_scopeEraseInterval;
    changed.push_back(row.get());
  }
  return changed;
}

// With scopes switched off, or no row that has one, the traces get the full width.
bool MultiVornLayout::NeedsScopeColumn() const {
  if (!settings.m_bShowScopes) return false;
  return std::any_of(m_rows.begin(), m_rows.end(), [](const auto& r) { return r->HasScope(); });
}

// The featured factor applies to spike and continuous rows only. Other kinds apart from events
// take no height.
float MultiVornLayout::RowHeight(const MultiVornRow& row, bool featured) const {
  if (row.kind == kMvKindEvent) return m_effHeight[2];
  if (row.kind != kMvKindSpike && row.kind != kMvKindContinuous) return 0;
  float h = EffectiveHeight(row.kind);
  if (featured) h *= settings.m_featuredHMult;
  return h;
}

bool MultiVornLayout::Layout(const MultiVornRect& client, std::uint8_t currentSource,
                             std::uint16_t currentChannel) {
  // With no rows the previous geometry is left as it was.
  if (m_rows.empty()) return false;
  MultiVornSettings& s = settings;
  const int n = RowCount();
  // This switches the setting itself off, so it stays off after rows are removed.
  if (n > kMaxFitRows) s.m_bFitChansInWindow = false;
  m_client = client;
  m_kindCounts.fill(0);
  for (const auto& row : m_rows)
    if (row->kind >= 1 && row->kind <= 3) ++m_kindCounts[std::size_t(row->kind)];

  const int top = client.top + kAxisHeight;
  const bool scopes = NeedsScopeColumn();
  if (scopes) {
    // A split beyond the window (a captured drag, a loaded fraction) would
    // leave the traces no width to sweep across.
    int split = int(float(client.left) + float(client.Width()) * s.m_xSplitFrac);
    const int low = client.left + kMinColumnWidth, high = client.right - kMinColumnWidth;
    split = low <= high ? std::clamp(split, low, high) : client.left + client.Width() / 2;
    m_splitX = split;
    m_scopeColumn = {client.left, top, split, client.bottom};
    m_traces = {split, top, client.right, client.bottom};
  } else {
    m_splitX = -1;
    m_scopeColumn = {};
    m_traces = {client.left, top, client.right, client.bottom};
  }

  const bool fit = s.m_bFitChansInWindow;
  if (fit) {
    m_firstVisible = 0;
    m_lastVisible = n - 1;
    // The free heights follow the last effective ones, so switching the fit off starts from the
    // sizes on screen.
    for (std::size_t i = 0; i < 3; ++i) m_freeHeight[i] = ClampHeight(m_effHeight[i]);
    // Scaled to a sum of 1, which keeps repeated magnifying from driving the weights ever higher
    // or lower.
    const float sum = s.m_rowHContMult + s.m_rowHSpikeMult + s.m_rowHEvtMult;
    if (std::isfinite(sum) && sum > 0) {
      s.m_rowHContMult /= sum;
      s.m_rowHSpikeMult /= sum;
      s.m_rowHEvtMult /= sum;
    }
    const double denom = double(m_kindCounts[3]) * s.m_rowHContMult + double(m_kindCounts[1]) * s.m_rowHSpikeMult +
                         double(m_kindCounts[2]) * s.m_rowHEvtMult;
    // Rows of other kinds only: nothing to share the height among.
    if (denom > 0) {
      // With four continuous rows of weight 0.5 and two spike rows of 0.25 the denominator is 2.5.
      // A height of 500 gives scale 200, so rows of 100 and 50 that fill the 500 exactly.
      const double scale = double(std::max(0, m_traces.Height())) / denom;
      m_effHeight = {float(s.m_rowHContMult * scale), float(s.m_rowHSpikeMult * scale),
                     float(s.m_rowHEvtMult * scale)};
    }
  } else {
    m_effHeight = m_freeHeight;
  }

  // Timestamp ticks in one sweep over the width in pixels: 40000 a second, 5 s and 1000 pixels
  // give 200.
  m_ticksPerPixel = m_traces.Width() > 0 ? m_tsFrequency * s.m_sweepWidthSecs / double(m_traces.Width()) : 0;

  m_scopeRows = 0;
  m_lastBottom = m_traces.top;
  bool cut = false;
  double sum = 0;
  const bool fillColumn = s.m_bScopesFillColumn && fit;
  for (int i = 0; i < n; ++i) {
    MultiVornRow& row = *m_rows[std::size_t(i)];
    // Cleared for every row, so those scrolled out or cut off keep no stale place.
    row.rect = row.scopeBox = row.labelRect = {};
    if (row.unitGridRows != 0) {
      for (auto& line : row.unitGrid) line.fill({});
      row.unitCell.fill({});
      row.unitGridRows = row.unitGridCols = 0;
    }
    if (i < m_firstVisible || cut) continue;
    // A limit set by an earlier layout is obeyed; -1 means none.
    if (m_lastVisible > 0 && i > m_lastVisible) {
      m_lastVisible = i - 1;
      cut = true;
      continue;
    }
    const bool featured = s.m_bFeatureCurrentChannel && !fit && row.source == currentSource &&
                          row.channel == currentChannel;
    const double height = RowHeight(row, featured);
    // The running sum is rounded rather than each height, so a row's bottom is the next row's top.
    // Heights of 33.4 give edges at 0, 33, 67 and 100, with no gap or drift.
    const int rowTop = m_traces.top + int(sum + 0.5);
    const int rowBottom = height > 0 ? m_traces.top + int(sum + height + 0.5) : rowTop;
    // Only a row that starts below the window is left out; one cut by the lower edge is still
    // placed.
    if (rowTop >= client.bottom) {
      m_lastVisible = i - 1;
      cut = true;
      continue;
    }
    row.rect = row.labelRect = {m_traces.left, rowTop, m_traces.right, rowBottom};
    SetRowMagnification(row, 0);
    ++row.layoutSerial;
    m_lastBottom = rowBottom;
    sum += height;
    if (!scopes || !row.HasScope()) continue;
    ++m_scopeRows;
    // Boxes that fill the column need the final number of scope rows, so they wait for the second
    // pass.
    if (fillColumn) continue;
    row.scopeBox = {m_scopeColumn.left, rowTop, m_traces.left, rowBottom};
    if (row.IsSpike()) LayoutUnitBoxes(row);
  }

  if (scopes && fillColumn && m_scopeRows > 0) {
    // Three scopes in a height of 400 end at 133, 267 and 400. These boxes need not line up with
    // their rows.
    const double share = double(m_traces.Height()) / double(m_scopeRows);
    int k = 0, previous = m_traces.top;
    for (const auto& row : m_rows) {
      if (row->rect.IsEmpty() || !row->HasScope()) continue;
      ++k;
      const int bottom = m_traces.top + int(double(k) * share + 0.5);
      row->scopeBox = {m_scopeColumn.left, previous, m_traces.left, bottom};
      previous = bottom;
      if (row->IsSpike()) LayoutUnitBoxes(*row);
    }
  }

  if (!cut) m_lastVisible = n - 1;
  // A position left over from a longer list is brought back in range, with the last visible row
  // never before the first.
  m_firstVisible = std::clamp(m_firstVisible, 0, n - 1);
  m_lastVisible = std::clamp(m_lastVisible, 0, n - 1);
  if (m_lastVisible < m_firstVisible) m_lastVisible = m_firstVisible;
  return true;
}

void MultiVornLayout::LayoutUnitBoxes(MultiVornRow& row) const {
  for (auto& line : row.unitGrid) line.fill({});
  row.unitCell.fill({});
  const int w = row.scopeBox.Width(), h = row.scopeBox.Height();
  const int u = row.unitCount;
  // The division is in whole numbers, so a box counts as wide only from twice its height: 150 by
  // 100 gives 1 and is not wide, 200 by 100 gives 2 and is.
  const bool wide = h > 0 ? w / h > 1 : true;
  int cols = 1, rows = 1;
  if (settings.m_bShowUnitRow && u <= 7) {
    cols = u + 1;
  } else if (settings.m_bShowUnitCol && u <= 7) {
    rows = u + 1;
  } else {
    // The grid must hold the units plus unit 0: five units need six boxes, 3 by 2, and eight need
    // nine, 3 by 3. The long side runs across in a wide box and down otherwise.
    int a = 1, b = 1;  // the long side, the short side
    switch (u) {
      case 0: break;
      case 1: a = 2; break;
      case 2: a = 3; break;
      case 3: a = b = 2; break;
      case 4:
      case 5: a = 3, b = 2; break;
      case 6:
      case 7: a = 4, b = 2; break;
      case 8: a = b = 3; break;
      default: a = b = 4; break;
    }
    cols = wide ? a : b;
    rows = wide ? b : a;
  }
  row.unitGridRows = rows;
  row.unitGridCols = cols;
  // Neighbouring boxes work out their common edge from the same product, so they meet exactly:
  // three columns in 100 pixels have edges at 0, 33, 67 and 100.
  const auto edge = [](int origin, double span) { return origin + int(span + 0.5); };
  int unit = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      MultiVornRect& cell = row.unitGrid[std::size_t(r)][std::size_t(c)];
      cell = {edge(row.scopeBox.left, double(c) * w / cols), edge(row.scopeBox.top, double(r) * h / rows),
              edge(row.scopeBox.left, double(c + 1) * w / cols), edge(row.scopeBox.top, double(r + 1) * h / rows)};
      // Units fill the grid row by row. Boxes past the last unit keep a rectangle but belong to no
      // unit.
      if (unit <= u && unit < MultiVornRow::kMaxUnits) {
        row.unitCell[std::size_t(unit)] = {std::int8_t(r), std::int8_t(c)};
        ++unit;
      }
    }
  }
  // The boxes may have moved, so the scope's old drawing no longer fits them.
  row.scopeErase = true;
}

void MultiVornLayout::SetTimestampFrequency(double frequency) {
  // An unusable frequency is stored as 0, for which each row's ticks per sample become 1. Every
  // value derived from the frequency is renewed here, without waiting for a layout.
  m_tsFrequency = std::isfinite(frequency) && frequency > 0 ? frequency : 0;
  for (const auto& row : m_rows) row->ticksPerSample = TicksPerSample(m_tsFrequency, row->rate);
  m_ticksPerPixel = m_traces.Width() > 0 ? m_tsFrequency * settings.m_sweepWidthSecs / double(m_traces.Width()) : 0;
}

void MultiVornLayout::Scroll(MultiVornScroll code, int position) {
  const int n = RowCount();
  const int before = m_firstVisible;
  switch (code) {
    case MultiVornScroll::kLineUp:
      if (m_firstVisible > 0) --m_firstVisible;
      break;
    case MultiVornScroll::kLineDown:
      // Once the last row is visible the view does not move further down.
      if (m_lastVisible != n - 1) ++m_firstVisible;
      break;
    case MultiVornScroll::kPageUp: {
      if (m_firstVisible <= 1) {
        m_firstVisible = 0;
        break;
      }
      double sum = 0;
      int first = m_firstVisible - 1;
      // Goes up from the row above the first visible one while the heights stay below a page. With
      // rows of 100 in a height of 300 it moves two rows, as a third would reach 300. It moves at
      // least one, however tall that row is.
      for (int i = m_firstVisible - 1; i >= 0; --i) {
        const MultiVornRow& row = *m_rows[std::size_t(i)];
        const double h = RowHeight(row, false);
        if (sum + h >= m_traces.Height()) break;
        sum += h;
        first = i;
      }
      m_firstVisible = first;
      break;
    }
    // The last visible row becomes the first, so one that was cut by the lower edge can be seen
    // whole.
    case MultiVornScroll::kPageDown: m_firstVisible = m_lastVisible; break;
    case MultiVornScroll::kThumbPosition:
      m_lastVisible = -1;
      m_firstVisible = position;
      break;
    case MultiVornScroll::kThumbTrack: m_firstVisible = position; break;
    case MultiVornScroll::kTop:
    case MultiVornScroll::kBottom:
    case MultiVornScroll::kEnd: return;
  }
  m_firstVisible = std::clamp(m_firstVisible, 0, std::max(0, n - 1));
  // A new first row makes the old last row meaningless, so the next Layout finds it again.
  if (code != MultiVornScroll::kThumbTrack && m_firstVisible != before) m_lastVisible = -1;
}

// True only when the first row changed, which is when a new layout is needed. Fitted rows are all
// visible already, so there is nothing to scroll.
bool MultiVornLayout::WheelScroll(int delta) {
  if (settings.m_bFitChansInWindow) return false;
  const int n = RowCount();
  const int before = m_firstVisible;
  if (delta <= -120) {
    if (m_lastVisible != n - 1) ++m_firstVisible;
  } else if (m_firstVisible > 0) {
    --m_firstVisible;
  }
  m_firstVisible = std::clamp(m_firstVisible, 0, std::max(0, n - 1));
  if (m_firstVisible == before) return false;
  m_lastVisible = -1;
  return true;
}

// A row is hit through its traces or its scope box. With wholeWidth its strip also covers the
// scope column; where strips and boxes overlap, the earlier row wins.
MultiVornRow* MultiVornLayout::HitTest(int x, int y, bool wholeWidth) const {
  for (const auto& row : m_rows) {
    MultiVornRect r = row->rect;
    if (wholeWidth && !r.IsEmpty()) r.left = m_client.left;
    if (r.Contains(x, y) || row->scopeBox.Contains(x, y)) return row.get();
  }
  return nullptr;
}

void MultiVornLayout::SetSplitFromX(int x) {
  const int width = m_client.Width();
  if (width <= 0) return;
  const int low = m_client.left + kMinColumnWidth, high = m_client.right - kMinColumnWidth;
  x = low <= high ? std::clamp(x, low, high) : m_client.left + width / 2;
  // Stored as a fraction so that the split follows the window's width: 300 of 1000 pixels gives
  // 0.3. The limits match those in Layout, which makes the change visible.
  settings.m_xSplitFrac = float(x - m_client.left) / float(width);
}

bool MultiVornLayout::DragOver(const MultiVornRow* dragged, int x, int y) {
  if (dragged == nullptr) return false;
  const MultiVornRow* under = HitTest(x, y, true);
  if (under == nullptr || under == dragged) return false;
  // The swap leaves the rectangles as they were. Layout must run before the next call, or the same
  // point hits the other row again and swaps the two back.
  return SwapRows(dragged, under);
}

// After a swap of rows of unequal height the pointer may lie outside the dragged row. The result
// is then that row's middle, or -1 if the pointer is already on it or the row is not displayed.
int MultiVornLayout::DragWarpY(const MultiVornRow* dragged, int x, int y) const {
  if (dragged == nullptr || dragged->rect.IsEmpty()) return -1;
  if (HitTest(x, y, true) == dragged) return -1;
  return (dragged->rect.top + dragged->rect.bottom) / 2;
}
