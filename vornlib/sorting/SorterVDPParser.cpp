/*
 * Applies a stream of packets to one sorter: spikes are classified in place, and commands are
 * checked, applied and answered in their own subtype byte. Write measures and filters a packet,
 * WriteCmd sorts it by parameter id, and the handlers below call the sorter. Commands that change
 * units can pass twice, first as a request that is only judged and then as a reply that is carried
 * out. Carrying one out may also write echoes to the "Config" pool, so that it follows the
 * renumbering of units. Trodality, samples per spike and channel count are kept here too, because
 * a replacement sorter is configured from them.
 */
#include "vornlib/sorting/SorterVDPParser.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/RequestSender.h"
#include "vornlib/sorting/SorterBands.h"
#include "vornlib/sorting/SorterBoxes.h"
#include "vornlib/sorting/SorterEllipse2D.h"
#include "vornlib/sorting/SorterLines.h"
#include "vornlib/sorting/SorterPolygon2D.h"
#include "vornlib/sorting/SorterTemplates.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornLog.h"

#include <algorithm>
#include <array>
#include <bit>

namespace p = vdp_param;

// One Cmd VDP known to be whole by its own length; the verdict goes into its
// subtype byte.
class SorterVDPParser::Command {
 public:
  // The accessors index without checks. They rely on Write having cut the span to one packet that
  // has its full header and stated length.
  explicit Command(std::span<std::uint8_t> vdp) : m_vdp(vdp) {}

  std::uint16_t id() const { return byteorder::loadLe16(m_vdp.data() + vdp_layout::param::kParameterId); }
  std::uint16_t channel() const { return byteorder::loadLe16(m_vdp.data() + vdp_layout::param::kChannel); }
  std::uint8_t unit() const { return m_vdp[vdp_layout::param::kUnit]; }
  std::uint8_t subtype() const { return m_vdp[vdp_layout::param::kSubType]; }
  void setSubtype(std::uint8_t s) { m_vdp[vdp_layout::param::kSubType] = s; }
  // A replayed removal announcement (remack) removes too: taken as an add
  // it would create an empty unit.
  bool isRemoval() const { return subtype() == VDPSUBTYPE_REMREQ || subtype() == VDPSUBTYPE_REMACK; }
  // The length field counts 16-bit words, so 12 words are a 24-byte payload.
  std::span<std::uint8_t> payload() const {
    return m_vdp.subspan(vdp_layout::kPayload, 2 * std::size_t(vdp::lengthWords(m_vdp.data())));
  }
  std::span<const std::uint8_t> whole() const { return m_vdp; }
  bool has(std::size_t bytes) const { return payload().size() >= bytes; }
  // Reads four bytes unchecked; call has(4) first.
  std::int32_t i32() const { return std::int32_t(byteorder::loadLe32(payload().data())); }

 private:
  std::span<std::uint8_t> m_vdp;
};

// Receives a unit record's definition requests and writes each into
// "Config" as an announcement, renumbered.
class SorterVDPParser::EchoSender : public RequestSender {
 public:
  // The second argument is the number the unit is announced under, which may differ from the one
  // in its record.
  EchoSender(SorterVDPParser& parser, std::uint8_t as) : m_parser(parser), m_as(as) {}
  int SendRequest(const VDPHeader* request) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(request);
    // The request belongs to the sending record and is const, so the new fields go into a copy.
    VdpBuffer copy(vdp::sizeBytes(b));
    std::copy_n(b, copy.size(), copy.data());
    copy.data()[vdp_layout::kSourceId] = m_parser.m_cSourceId;
    copy.data()[vdp_layout::param::kUnit] = m_as;
    copy.data()[vdp_layout::param::kSubType] = VDPSUBTYPE_ACK;
    m_parser.WriteEcho(copy.data());
    // Reports success even for an echo that was not stored, so that a record which stops at a
    // nonzero result still sends the rest of its definition. WriteEcho counts the losses.
    return 0;
  }
  // An echo is an announcement of state, not an edit the server frames.
  void BeginTransaction(std::uint8_t, std::uint16_t) override {}
  void EndTransaction(std::uint8_t, std::uint16_t) override {}

 private:
  SorterVDPParser& m_parser;
  std::uint8_t m_as;
};

// A channel filter of 0 lets each channel through.
SorterVDPParser::SorterVDPParser(std::recursive_mutex* ownerLock, std::uint8_t sourceId,
                                 std::uint16_t channelFilter)
    : m_cSourceId(sourceId), m_wChannelFilter(channelFilter), m_pOwnerLock(ownerLock) {}

SorterVDPParser::~SorterVDPParser() = default;

// Returns true whatever becomes of the packet; a refusal shows in the subtype byte and in
// m_nRefused. The packet is written to despite the const parameter, so it must lie in writable
// memory.
bool SorterVDPParser::Write(const VDPHeader* vdp) {
  if (!vdp) return true;
  auto* first = reinterpret_cast<std::uint8_t*>(const_cast<VDPHeader*>(vdp));
  // An overlong length is dropped before it can serve as a size.
  if (vdp::lengthWords(first) > vdp::kMaxLengthWords) return true;
  std::size_t bytes = vdp::sizeBytes(first);
  if (first[vdp_layout::kType] == VDPTYPE_SPIKE) {
    // By the writer's contract the trode's further electrodes follow; each
    // is measured by its own length, and the sorter checks them again.
    const int trodality = std::max<int>(first[vdp_layout::kTrodality], 1);
    // For trodality 4 this looks for three more packets. It stops at the first that is no spike or
    // is overlong, and passes on what was measured so far.
    for (int j = 1; j < trodality; ++j) {
      const std::uint8_t* next = first + bytes;
      if (next[vdp_layout::kType] != VDPTYPE_SPIKE || vdp::lengthWords(next) > vdp::kMaxLengthWords) break;
      bytes += vdp::sizeBytes(next);
    }
  }
  return Write(std::span<std::uint8_t>(first, bytes));
}

bool SorterVDPParser::Write(std::span<std::uint8_t> bytes) {
  if (bytes.size() < vdp_layout::kHeaderBytes) return true;
  const std::uint8_t source = bytes[vdp_layout::kSourceId];
  // Source 0 addresses every source. Packets for another source are left untouched and not counted
  // as refused.
  if (source != 0 && source != m_cSourceId) return true;
  switch (bytes[vdp_layout::kType]) {
    case VDPTYPE_CMD: {
      const std::size_t size = vdp::sizeBytes(bytes.data());
      if (size > bytes.size() || vdp::lengthWords(bytes.data()) > vdp::kMaxLengthWords) {
        // Shorter than its own length says: no field of it is trusted.
        bytes[vdp_layout::param::kSubType] = VDPSUBTYPE_NACK_OUTOFRANGE;
        ++m_nRefused;
        return true;
      }
      // Cut to the command's own size, so that bytes behind it are never taken for payload.
      Command c(bytes.first(size));
      // Channel 0 passes the filter because it can address all channels, as in Enable.
      if (m_wChannelFilter != 0 && c.channel() != 0 && c.channel() != m_wChannelFilter) return true;
      WriteCmd(c);
      return true;
    }
    case VDPTYPE_SPIKE: WriteSpike(bytes); return true;
    case VDPTYPE_TRANSACTION: return true;  // followed, nothing to change
    default: return true;
  }
}

void SorterVDPParser::WriteSpike(std::span<std::uint8_t> bytes) {
  const std::uint16_t ch = byteorder::loadLe16(bytes.data() + vdp_layout::kChannel);
  // Unlike commands, a spike on channel 0 does not pass a set filter. Only the first electrode's
  // channel is compared.
  if (m_wChannelFilter != 0 && ch != m_wChannelFilter) return;
  if (m_pSorter) m_pSorter->Classify(bytes);
}

void SorterVDPParser::WriteCmd(Command& c) {
  const std::uint16_t id = c.id();
  // Handled ahead of the rest because it has to work while there is no sorter yet.
  if (id == p::SORT_METHOD) return SortMethod(c);
  if (id == p::SAMPLES_PER_VDP || id == p::ENABLE || (id >= p::SORT_MAX_UNITS && id <= p::SORT_ENABLE) ||
      id == p::SORT_TRODAL_FEATURESPACE_DEF)
    return DispatchSorterParameter(c);
  // An id outside these ranges keeps its subtype: neither acknowledged nor refused.
  if (id >= p::UNIT_LINES && id <= p::UNIT_ELLIPSOID) DispatchUnitParameter(c);
}

void SorterVDPParser::DispatchSorterParameter(Command& c) {
  const std::uint16_t id = c.id();
  if (id == p::ENABLE) return Enable(c);
  // These three are acknowledged even without a sorter. With one, a failed check below replaces
  // the acknowledgement by a refusal.
  if (id == p::SORT_RANGE_START || id == p::SORT_RANGE_END || id == p::SORT_ENABLE) c.setSubtype(VDPSUBTYPE_ACK);
  if (!NeedsSorter()) return;
  // The other parameters apply to the whole sorter, so their channel field is not checked.
  const bool perChannel = id == p::SORT_MAX_UNITS || id == p::SORT_PCA || id == p::SORT_ENABLE;
  if (perChannel && !ChannelInRange(c.channel())) return Refuse(c, VDPSUBTYPE_NACK_BADTARGET);
  switch (id) {
    case p::SAMPLES_PER_VDP:
      // The length test must come first, as i32 reads without checking.
      if (!c.has(4) || !m_pSorter->SetSamplesPerSpike(c.i32())) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
      return c.setSubtype(VDPSUBTYPE_ACK);
    case p::SORT_MAX_UNITS: return SortMaxUnits(c);
    case p::SORT_RANGE_START:
    case p::SORT_RANGE_END: {
      if (!c.has(2)) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
      const std::uint16_t sample = byteorder::loadLe16(c.payload().data());
      // The range is set in whichever phase the command arrives; no phase test stands before it.
      if (id == p::SORT_RANGE_START) m_pSorter->SetSortRangeStart(sample);
      else m_pSorter->SetSortRangeEnd(sample);
      return;
    }
    case p::SORT_FEATURESPACE_DEF: return FeatureSpaceDef(c, false);
    case p::SORT_TRODAL_FEATURESPACE_DEF: return FeatureSpaceDef(c, true);
    case p::SORT_PCA:
      if (!m_pSorter->SetPCA(c.channel(), c.payload())) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
      return c.setSubtype(VDPSUBTYPE_ACK);
    case p::SORT_ENABLE:
      if (!c.has(1)) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
      if (!m_pSorter->SetUnitEnable(c.channel(), c.unit(), c.payload()[0] != 0))
        Refuse(c, VDPSUBTYPE_NACK_BADTARGET);
      return;
    default: return;
  }
}

void SorterVDPParser::DispatchUnitParameter(Command& c) {
  if (!NeedsSorter()) return;
  // A definition meant for another sort method is ignored without a verdict, since the sorter has
  // nowhere to put it. This check also makes the casts in the handlers valid.
  const int method = m_pSorter->GetSortMethod();
  switch (c.id()) {
    case p::UNIT_LINES:
      if (method == sort_method::kLine) UnitDefinition(c);
      return;
    case p::UNIT_BOXES:
      if (method == sort_method::kBox) UnitDefinition(c);
      return;
    case p::UNIT_TEMPLATE:
      if (method == sort_method::kTemplate || method == sort_method::kBand) UnitDefinition(c);
      return;
    case p::UNIT_SORT_TOLERANCE:
      // Tolerances are applied in the request pass, so the reply pass has nothing left to do.
      if (method == sort_method::kTemplate && !m_bReplyPhase) Tolerance(c);
      return;
    case p::UNIT_SORT_POINT_TOLERANCES:
      if (method == sort_method::kBand && !c.isRemoval() && !m_bReplyPhase) PointTolerances(c);
      return;
    case p::UNIT_POLYGON:
      if (method == sort_method::kPolygon2D) UnitDefinition(c);
      return;
    case p::UNIT_ELLIPSE:
      if (method == sort_method::kEllipse2D) UnitDefinition(c);
      return;
    default: return;  // UNIT_ELLIPSOID: no sorter has its method
  }
}

// A sorter whose method is 0 counts as none.
bool SorterVDPParser::NeedsSorter() const { return m_pSorter && m_pSorter->GetSortMethod() != 0; }

// The per-channel tables hold 1..channel count; anything else would index
// past them or create a trode the source does not have.
bool SorterVDPParser::ChannelInRange(std::uint16_t ch) const {
  // Uses m_pSorter directly, so NeedsSorter must have been checked before.
  return ch >= 1 && int(ch) <= m_pSorter->GetNumChannels();
}

void SorterVDPParser::Refuse(Command& c, std::uint8_t code) {
  // Overwrites an acknowledgement the handler may have set earlier; the last verdict written
  // stands.
  c.setSubtype(code);
  ++m_nRefused;
}

void SorterVDPParser::SortMethod(Command& c) {
  if (!c.has(4)) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
  // In the reply phase the packet keeps the subtype it arrived with.
  if (!m_bReplyPhase) c.setSubtype(VDPSUBTYPE_ACK);
  if (RequestPhase()) return;
  ReplaceSorter(std::uint16_t(byteorder::loadLe32(c.payload().data())));
}

void SorterVDPParser::ReplaceSorter(std::uint16_t method) {
  const bool hadSorter = m_pSorter != nullptr;
  FeatureSpace kept;
  if (m_pSorter) {
    if (m_pSorter->GetSortMethod() != 0) {
      // Units are withdrawn while the old sorter still exists, because the echoes ask it for its
      // method, trodality and first channel.
      for (int ch = 1; ch <= m_pSorter->GetNumChannels(); ++ch) {
        if (m_pSorter->GetNumUnits(std::uint16_t(ch)) <= 0) continue;
        RemoveUnitsAbove(std::uint16_t(ch), 0);
        if (Echoing()) EchoSortMaxUnits(std::uint16_t(ch), 0);
      }
    }
    // Copied before the reset below destroys the sorter that holds it.
    kept = m_pSorter->m_featureSpace;
    m_pSorter->RemoveAllUnits(0);
    m_pSorter.reset();
  }
  m_pSorter = CreateSorter(method, m_cSourceId);
  // Until trodality, samples per spike and channel count are all known, the new sorter stays in
  // place but is not activated.
  if (!m_pSorter || m_wTrodality == 0 || m_nSamplesPerSpike <= 0 || m_nNumChannels <= 0) return;
  // The parser's values were checked when they were set.
  const bool configured = m_pSorter->SetTrodality(m_wTrodality) && m_pSorter->SetSamplesPerSpike(m_nSamplesPerSpike) &&
                          m_pSorter->SetNumChannels(m_nNumChannels);
  if (!configured) return;
  if (hadSorter && m_pServer && m_pServer->GetStateMachine()) {
    m_pSorter->m_featureSpace = kept;
    // The copied feature space can still point to the old sorter, which is gone by now, so the new
    // one takes over as supplier.
    m_pSorter->m_featureSpace.m_pPCASupplier = m_pSorter.get();
  }
  m_pSorter->Activate();
}

void SorterVDPParser::SortMaxUnits(Command& c) {
  if (!c.has(4) || c.i32() < 0) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
  c.setSubtype(VDPSUBTYPE_ACK);
  if (RequestPhase()) return;
  // Surplus units go one at a time so that each can be echoed; SetNumUnits then sets the final
  // count. With 5 units and a value of 3, units 5 and 4 are removed.
  RemoveUnitsAbove(c.channel(), c.i32());
  if (!m_pSorter->SetNumUnits(c.channel(), c.i32())) Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
}

void SorterVDPParser::Enable(Command& c) {
  if (!c.has(1)) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
  c.setSubtype(VDPSUBTYPE_ACK);
  // The command is acknowledged even when no sorter is there to take it. The reply pass changes
  // nothing, as the request pass already did.
  if (!NeedsSorter() || m_bReplyPhase) return;
  const bool on = c.payload()[0] != 0;
  std::vector<bool>& bits = m_pSorter->m_channelEnabled;
  const std::uint16_t ch = c.channel();
  // Channel 0 switches all channels. Channel n is bit n - 1, and a channel beyond the table is
  // ignored though acknowledged.
  if (ch == 0) std::fill(bits.begin(), bits.end(), on);
  else if (ch <= bits.size()) bits[ch - 1] = on;
}

void SorterVDPParser::FeatureSpaceDef(Command& c, bool trodal) {
  // The feature spaces take the whole packet, header included, not just the payload.
  const bool set = trodal ? m_pSorter->m_trodalFeatureSpace.SetTrodalFromVDP(c.whole())
                          : m_pSorter->m_featureSpace.SetFromVDP(c.whole());
  // Acknowledged when taken, so that its writer has a reply to announce.
  if (!set) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
  c.setSubtype(VDPSUBTYPE_ACK);
}

void SorterVDPParser::Tolerance(Command& c) {
  if (!ChannelInRange(c.channel())) return Refuse(c, VDPSUBTYPE_NACK_BADTARGET);
  if (!c.has(4)) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
  // Valid because DispatchUnitParameter calls this only when the sort method is kTemplate.
  auto& sorter = static_cast<SorterTemplates&>(*m_pSorter);
  // The payload is long enough, so only a missing unit is refused.
  if (!sorter.SetTolerance(c.channel(), c.unit(), c.payload())) return Refuse(c, VDPSUBTYPE_NACK_BADTARGET);
  c.setSubtype(VDPSUBTYPE_ACK);
}

void SorterVDPParser::PointTolerances(Command& c) {
  if (!ChannelInRange(c.channel())) return Refuse(c, VDPSUBTYPE_NACK_BADTARGET);
  // One float per sample: 30 samples need 120 bytes. A negative count is raised to 0 first,
  // because converted to an unsigned size it would become huge.
  if (!c.has(4 * std::size_t(std::max(m_pSorter->GetSamplesPerSpike(), 0))))
    return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
  auto& sorter = static_cast<SorterBands&>(*m_pSorter);
  if (!sorter.SetPointTolerances(c.channel(), c.unit(), c.payload())) return Refuse(c, VDPSUBTYPE_NACK_BADTARGET);
  c.setSubtype(VDPSUBTYPE_ACK);
}

void SorterVDPParser::UnitDefinition(Command& c) {
  if (!ChannelInRange(c.channel())) return Refuse(c, VDPSUBTYPE_NACK_BADTARGET);
  // A negative unit count is treated as no units, so the limits u > n and u > n + 1 hold for both
  // handlers.
  const int n = std::max(m_pSorter->GetNumUnits(c.channel()), 0);
  if (c.isRemoval()) return RemoveUnitDefinition(c, n);
  AddUnitDefinition(c, n);
}

void SorterVDPParser::RemoveUnitDefinition(Command& c, int n) {
  const std::uint8_t u = c.unit();
  const std::uint16_t ch = c.channel();
  // Nothing to remove: acknowledging would announce a renumbering that never happened.
  if (u == 0 || u > n) return Refuse(c, VDPSUBTYPE_NACK_BADTARGET);
  if (!m_bReplyPhase) {
    c.setSubtype(VDPSUBTYPE_REMACK);
    // Clears the first sample, so that the acknowledged removal starts with 0.0 like the templates
    // withdrawn by echo.
    if (c.id() == p::UNIT_TEMPLATE && c.has(4)) std::fill_n(c.payload().begin(), 4, std::uint8_t(0));
    if (RequestPhase()) return;
  }
  // The echoes come before RemoveUnit because they read the records under their old numbers.
  // Removing unit 2 of 4 announces unit 3 as 2 and unit 4 as 3, withdraws 4 and sets the count to
  // 3.
  if (Echoing()) {
    if (c.id() == p::UNIT_TEMPLATE) EchoTemplateExtras(ch, u);
    for (int k = u + 1; k <= n; ++k) EchoDefinitionAs(ch, std::uint8_t(k), std::uint8_t(k - 1));
    // When the last unit is removed nothing moves down, and the command itself already names the
    // number that disappears.
    if (u < n) EchoRemovedUnit(ch, std::uint8_t(n));
    EchoSortMaxUnits(ch, n - 1);
  }
  m_pSorter->RemoveUnit(ch, u);
  c.setSubtype(VDPSUBTYPE_REMACK);
}

void SorterVDPParser::AddUnitDefinition(Command& c, int n) {
  const std::uint8_t u = c.unit();
  // A new unit must follow the last one directly: with 2 units, 3 appends and 4 is refused, so the
  // numbering has no gaps.
  if (!PayloadFits(c) || u > n + 1) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
  if (!m_bReplyPhase) c.setSubtype(VDPSUBTYPE_ACK);
  if (RequestPhase()) return;
  if (u == n + 1) {
    // The unit is created before its definition is applied, so the setter finds a record to fill.
    if (!m_pSorter->SetNumUnits(c.channel(), n + 1)) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
    if (Echoing()) EchoSortMaxUnits(c.channel(), n + 1);
  }
  if (!ApplyDefinition(c)) return Refuse(c, VDPSUBTYPE_NACK_OUTOFRANGE);
  // In the reply phase the acknowledgement was not set above; it is given only once the definition
  // has been taken.
  c.setSubtype(VDPSUBTYPE_ACK);
}

// The setters refuse the same payloads; checking first keeps the request
// phase, which applies nothing, from acknowledging one the reply would drop.
bool SorterVDPParser::PayloadFits(const Command& c) const {
  const std::size_t size = c.payload().size();
  switch (c.id()) {
    case p::UNIT_LINES:
      // The evaluation order matters: has(4) protects the read, and the sign test keeps a negative
      // count out of the unsigned product.
      return c.has(4) && c.i32() >= 0 && line_layout::kLines + line_layout::kLineBytes * std::size_t(c.i32()) <= size;
    case p::UNIT_BOXES: return c.has(box_layout::kBytes);
    // With no samples per spike configured the need is 0 bytes, so any payload fits.
    case p::UNIT_TEMPLATE: return c.has(4 * std::size_t(std::max(m_pSorter->GetSamplesPerSpike(), 0)));
    case p::UNIT_POLYGON:
      return c.has(polygon_layout::kHeaderBytes) && c.i32() >= 0 &&
             polygon_layout::kHeaderBytes + polygon_layout::kPointBytes * std::size_t(c.i32()) <= size;
    case p::UNIT_ELLIPSE: return c.has(ellipse_layout::kBytes);
    default: return false;
  }
}

bool SorterVDPParser::ApplyDefinition(Command& c) {
  const std::uint16_t ch = c.channel();
  const std::uint8_t u = c.unit();
  const std::span<const std::uint8_t> payload = c.payload();
  Sorter& s = *m_pSorter;
  // Chosen by the sorter's method, not by the parameter id, because a template command serves both
  // the template and the band sorter. The method names the sorter's class, which the casts depend
  // on.
  switch (s.GetSortMethod()) {
    case sort_method::kLine: return static_cast<SorterLines&>(s).SetLines(ch, u, payload);
    case sort_method::kBox: return static_cast<SorterBoxes&>(s).SetBoxes(ch, u, payload);
    case sort_method::kTemplate: return static_cast<SorterTemplates&>(s).SetTemplate(ch, u, payload);
    case sort_method::kBand: return static_cast<SorterBands&>(s).SetBand(ch, u, payload);
    case sort_method::kPolygon2D: return static_cast<SorterPolygon2D&>(s).SetPolygon(ch, u, payload);
    case sort_method::kEllipse2D: return static_cast<SorterEllipse2D&>(s).SetEllipse(ch, u, payload);
    default: return false;
  }
}

void SorterVDPParser::RemoveUnitsAbove(std::uint16_t ch, int keep) {
  // Runs from the top down so that no remaining unit is renumbered, and one withdrawal echo per
  // unit is enough.
  for (int k = m_pSorter->GetNumUnits(ch); k > keep; --k) {
    if (Echoing()) EchoRemovedUnit(ch, std::uint8_t(k));
    m_pSorter->RemoveUnit(ch, std::uint8_t(k));
  }
}

// A band keeps point tolerances per electrode, so each electrode's stored
// copy is withdrawn, not only the first one's.
void SorterVDPParser::EchoTolerances(std::uint16_t first, std::uint8_t unit) {
  VdpBuffer b;
  const bool band = m_pSorter->GetSortMethod() == sort_method::kBand;
  // A template unit has a single tolerance under the trode's first channel, so one echo covers it.
  const int electrodes = band ? m_pSorter->GetTrodality() : 1;
  for (int j = 0; j < electrodes; ++j) {
    (void)b.MakeCmd(4);
    if (band) b.MakeUnitPointTolerances(0.0f);
    else b.MakeUnitSortTolerance(0.0f);
    EchoValue(b, std::uint16_t(first + j), unit, VDPSUBTYPE_REMACK);
  }
}

void SorterVDPParser::EchoTemplateExtras(std::uint16_t ch, std::uint8_t u) {
  const std::uint16_t first = m_pSorter->FirstChannel(ch);
  EchoTolerances(first, u);
  // Only a removal addressed to the trode's first channel withdraws the other electrodes'
  // templates as well. The loop starts at 1 because the command itself covers its own channel.
  if (ch != first) return;
  VdpBuffer b;
  for (int j = 1; j < m_pSorter->GetTrodality(); ++j) {
    (void)b.MakeCmd(4);
    b.MakeUnitTemplate(0.0f);
    EchoValue(b, std::uint16_t(ch + j), u, VDPSUBTYPE_REMACK);
  }
}

void SorterVDPParser::EchoRemovedUnit(std::uint16_t ch, std::uint8_t unit) {
  const std::uint16_t first = m_pSorter->FirstChannel(ch);
  VdpBuffer b;
  // Each case builds an empty or zeroed definition of the method's own kind and sends it as a
  // removal under the trode's first channel.
  switch (m_pSorter->GetSortMethod()) {
    case sort_method::kLine:
      (void)b.MakeCmd(4);
      b.MakeUnitLines(0);
      return EchoValue(b, first, unit, VDPSUBTYPE_REMACK);
    case sort_method::kBox:
      (void)b.MakeCmd(box_layout::kBytes);
      b.MakeUnitBoxes(std::array<std::uint8_t, box_layout::kBytes>{});
      return EchoValue(b, first, unit, VDPSUBTYPE_REMACK);
    case sort_method::kTemplate:
    case sort_method::kBand:
      // Template and band units are stored as several packets: the tolerances and one template per
      // electrode. Each one needs its own withdrawal.
      EchoTolerances(first, unit);
      for (int j = 0; j < m_pSorter->GetTrodality(); ++j) {
        (void)b.MakeCmd(4);
        b.MakeUnitTemplate(0.0f);
        EchoValue(b, std::uint16_t(first + j), unit, VDPSUBTYPE_REMACK);
      }
      return;
    case sort_method::kPolygon2D:
      (void)b.MakeCmd(polygon_layout::kHeaderBytes);
      b.MakeUnitPolygon(std::array<std::uint8_t, polygon_layout::kHeaderBytes>{});
      return EchoValue(b, first, unit, VDPSUBTYPE_REMACK);
    case sort_method::kEllipse2D:
      (void)b.MakeCmd(ellipse_layout::kBytes);
      b.MakeUnitEllipse(std::array<std::uint8_t, ellipse_layout::kBytes>{});
      return EchoValue(b, first, unit, VDPSUBTYPE_REMACK);
    default: return;
  }
}

void SorterVDPParser::EchoDefinitionAs(std::uint16_t ch, std::uint8_t unit, std::uint8_t as) {
  // Records are filed under the trode's first channel, so ch may be any of its electrodes.
  const UnitInfo* record = m_pSorter->GetUnitInfo(m_pSorter->FirstChannel(ch), unit);
  if (!record) return;
  EchoSender sender(*this, as);
  // The record sends its definition under its old number, and EchoSender replaces that with the
  // new one.
  record->SendDefinition(sender);
}

void SorterVDPParser::EchoSortMaxUnits(std::uint16_t ch, int value) {
  VdpBuffer b;
  (void)b.MakeCmd(4);
  b.MakeSortMaxUnits(std::max(value, 0));
  // Unit 0, because the count belongs to the channel and not to one unit.
  EchoValue(b, ch, 0, VDPSUBTYPE_ACK);
}

// Stamps the address and the verdict on a command already built in b. The fields are written in
// place, so MakeCmd must have run before.
void SorterVDPParser::EchoValue(VdpBuffer& b, std::uint16_t ch, std::uint8_t unit, std::uint8_t subtype) {
  b.data()[vdp_layout::kSourceId] = m_cSourceId;
  b.data()[vdp_layout::param::kSubType] = subtype;
  b.data()[vdp_layout::param::kUnit] = unit;
  byteorder::storeLe16(b.data() + vdp_layout::param::kChannel, ch);
  WriteEcho(b.data());
}

void SorterVDPParser::WriteEcho(const std::uint8_t* vdp) {
  // Without a server or a pool the echo counts as lost, just like a failed write.
  DataPool* pool = m_pServer ? m_pServer->GetConfigDataPool() : nullptr;
  if (pool && pool->WriteVDP(vdp)) return;
  // A lost echo leaves "Config" describing units the sorter no longer has.
  ++m_nLostEchoes;
  VORN_LOG(0, "SorterVDPParser: echo of parameter %u for source %u not written",
           unsigned(byteorder::loadLe16(vdp + vdp_layout::param::kParameterId)), unsigned(m_cSourceId));
}

bool SorterVDPParser::SetSamplesPerSpike(int n) {
  if (n < 1 || n > Sorter::kMaxSamplesPerSpike) return false;
  // The sorter is asked first and the value is kept only if it agrees, so ReplaceSorter later
  // passes on values that were accepted.
  if (m_pSorter && !m_pSorter->SetSamplesPerSpike(n)) return false;
  m_nSamplesPerSpike = n;
  return true;
}

bool SorterVDPParser::SetNumChannels(int n) {
  // Unlike the other two settings, 0 is allowed here; ReplaceSorter then leaves a new sorter
  // unconfigured.
  if (n < 0 || n > Sorter::kMaxChannels) return false;
  if (m_pSorter && !m_pSorter->SetNumChannels(n)) return false;
  m_nNumChannels = n;
  return true;
}

bool SorterVDPParser::SetTrodality(int n) {
  if (n < 1 || n > Sorter::kMaxTrodality) return false;
  if (m_pSorter && !m_pSorter->SetTrodality(n)) return false;
  m_wTrodality = std::uint16_t(n);
  return true;
}

void SorterVDPParser::ActivateSorter() {
  if (m_pSorter) m_pSorter->Activate();
}

void SorterVDPParser::SetReplyPhase(bool replyPhase, SortingServerAccess* server) {
  // Phase and server are set together because handlers consult both. The server is held as a plain
  // pointer, so it must stay alive until another call replaces it.
  m_bReplyPhase = replyPhase;
  m_pServer = server;
}
