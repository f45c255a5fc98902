/*
 * Keeps the latest packet for each key in an ordered index and gives that state back by lookup,
 * visit or dump. Write checks a packet and, by type and subtype, stores it under KeyOf, first
 * dropping older values it replaces, or removes entries. Keys sort by type and then by their
 * fields, so a type, or one source within a type, is a contiguous range. Select turns any fields
 * into such ranges, and the Inspect and Remove methods are built on it. The methods take no lock,
 * and dumps share one scratch buffer, so callers must keep them from overlapping.
 */
#include "vornlib/state/StateCollector.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/state/DefinitionRemoval.h"
#include "vornlib/state/FormatChannelName.h"
#include "vornlib/state/ParamLookup.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VDPParameterTable.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"

#include <bit>
#include <vector>

namespace {

using Key = StateCollector::Key;

// The largest value a key field can hold, used as the upper bound of a range. Byte ids are widened
// to 16 bits in the key, so it lies above them too.
constexpr std::uint16_t kWordMax = 0xFFFF;
constexpr int kNoSubtype = -1;

const std::uint8_t* bytesOf(const VDPHeader* vdp) { return reinterpret_cast<const std::uint8_t*>(vdp); }
std::uint16_t u16(const std::uint8_t* b, std::size_t off) { return byteorder::loadLe16(b + off); }

bool isUnitParameter(std::uint16_t parameterId) {
  return GetVDPParameterScope(parameterId) == kVDPParameterScopeUnit;
}

// A byte id of 255 stays any when it is passed on as a 16-bit DispInfo id.
std::uint16_t wideId(std::uint8_t id) { return id == vdp::kAnyByteId ? vdp::kAnyWordId : id; }

// The unit enters the key only for parameters of unit scope. For others, packets with unit 3 and
// unit 5 share one entry under unit 0, and the later one replaces the earlier.
Key parameterKey(std::uint8_t type, std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                 std::uint8_t unit) {
  return {type, {source, channel, parameterId, std::uint16_t(isUnitParameter(parameterId) ? unit : 0)}};
}

// The smallest and largest key of a type. Used with lower_bound and upper_bound they enclose its
// entries, both ends included.
Key typeStart(std::uint8_t type) { return {type, {}}; }
Key typeEnd(std::uint8_t type) { return {type, {kWordMax, kWordMax, kWordMax, kWordMax}}; }

}  // namespace

// Records what a visit selects and erases it only once the visit is over,
// so no position shown to the visit is invalidated while it runs.
class StateCollector::RemoveInspector : public StateCollector::Inspector {
 public:
  explicit RemoveInspector(Index& index) : m_index(index) {}
  RemoveInspector(const RemoveInspector&) = delete;
  RemoveInspector& operator=(const RemoveInspector&) = delete;
  // Select reports either single positions or one range, so an inspector used for one selection
  // holds no position twice. Reusing it for overlapping selections would erase the same entry
  // again through a dead iterator.
  ~RemoveInspector() override {
    for (Position p : m_singles) m_index.erase(p);
    for (const auto& [first, last] : m_ranges) {
      if (first == m_index.begin() && last == m_index.end()) {
        m_index.clear();
        continue;
      }
      m_index.erase(first, last);
    }
  }
  void VisitRange(Position first, Position last) override { m_ranges.emplace_back(first, last); }
  void Visit(Position p) override { m_singles.push_back(p); }

 private:
  Index& m_index;
  std::vector<Position> m_singles;
  std::vector<std::pair<Position, Position>> m_ranges;
};

// Builds the identity of a packet: two packets with equal keys are versions of the same thing.
// Unnamed fields stay 0, which the range bounds in Select count on. The bytes are read without a
// length check, so the caller must pass a packet that reaches the fields of its type.
Key StateCollector::KeyOf(const VDPHeader* vdp) {
  const std::uint8_t* b = bytesOf(vdp);
  const std::uint8_t type = b[vdp_layout::kType];
  const std::uint8_t source = b[vdp_layout::kSourceId];
  switch (type) {
    case VDPTYPE_DEVDEF: return {type, {u16(b, vdp_layout::dev_def::kDeviceId)}};
    case VDPTYPE_SRCDEF: return {type, {source}};
    case VDPTYPE_DATAPOOLDEF: return {type, {b[vdp_layout::data_pool_def::kDataPoolId]}};
    case VDPTYPE_SRCCXNDEF:
      return {type, {b[vdp_layout::src_cxn_def::kStartSourceId], b[vdp_layout::src_cxn_def::kEndSourceId]}};
    case VDPTYPE_DATAPOOLCXNDEF:
      return {type,
              {b[vdp_layout::data_pool_cxn_def::kStartSourceId], b[vdp_layout::data_pool_cxn_def::kEndDataPoolId]}};
    case VDPTYPE_DEVSETTINGS: return {type, {u16(b, vdp_layout::dev_settings::kDeviceId)}};
    case VDPTYPE_DISPINFO:
      return {type,
              {b[vdp_layout::disp_info::kObjectKind], u16(b, vdp_layout::disp_info::kFirstKey),
               u16(b, vdp_layout::disp_info::kSecondKey)}};
    // A Cfg has no channel, so its parameter id is field 1, while Cmd, Var and Summary have it in
    // field 2. EraseParameter has to be told which.
    case VDPTYPE_CFG: return {type, {source, u16(b, vdp_layout::cfg::kParameterId)}};
    case VDPTYPE_CMD:
    case VDPTYPE_VAR:
      return parameterKey(type, source, u16(b, vdp_layout::param::kChannel), u16(b, vdp_layout::param::kParameterId),
                          b[vdp_layout::param::kUnit]);
    case VDPTYPE_SUMMARY:
      return {type, {source, u16(b, vdp_layout::kSummaryChannel), u16(b, vdp_layout::kParameterId)}};
    // Version, StartStop and RecordingStartStop end here with a key of the type alone, so just the
    // latest packet of each type is kept.
    default: return {type, {}};
  }
}

namespace {

// What the topology beside this collector can read of a definition; what it
// refuses (a name without its NUL, say) is refused here too, so the two
// mirrors never disagree on it.
bool topologyReads(std::span<const std::uint8_t> vdp) {
  switch (vdp[vdp_layout::kType]) {
    case VDPTYPE_DEVDEF: return vdp::DevDefReader::read(vdp).ok();
    case VDPTYPE_SRCDEF: return vdp::SrcDefReader::read(vdp).ok();
    case VDPTYPE_DATAPOOLDEF: return vdp::DataPoolDefReader::read(vdp).ok();
    case VDPTYPE_SRCCXNDEF: return vdp::SrcCxnDefReader::read(vdp).ok();
    case VDPTYPE_DATAPOOLCXNDEF: return vdp::DataPoolCxnDefReader::read(vdp).ok();
    default: return true;
  }
}

}  // namespace

bool StateCollector::Write(const VDPHeader* vdp) {
  if (vdp == nullptr) return false;
  // Counted before the validity check, so refused packets are included and a null pointer is not.
  ++m_count;
  const std::uint8_t* b = bytesOf(vdp);
  // A length past the largest VDP would make the copy read beyond any buffer.
  if (!IsValidVDP(b)) return false;
  // Subtype 0 stores, 1 removes, anything else (requests, refusals) is ignored.
  auto definition = [&](std::size_t subtypeOffset) {
    const bool announced = b[subtypeOffset] == VDPSUBTYPE_ACK || b[subtypeOffset] == VDPSUBTYPE_REMACK;
    // Checked for removals as well as for stores, because both would otherwise change this index
    // while the topology stays as it was.
    if (announced && !topologyReads({b, vdp::sizeBytes(b)})) return false;
    if (b[subtypeOffset] == VDPSUBTYPE_ACK) Store(b);
    else if (b[subtypeOffset] == VDPSUBTYPE_REMACK) RemoveDefinition(b);
    // True says the packet was handled, not that something was stored: an ignored subtype ends
    // here too.
    return true;
  };
  const std::uint8_t source = b[vdp_layout::kSourceId];
  switch (b[vdp_layout::kType]) {
    case VDPTYPE_DEVDEF: return definition(vdp_layout::dev_def::kSubType);
    case VDPTYPE_SRCDEF: return definition(vdp_layout::src_def::kSubType);
    case VDPTYPE_DATAPOOLDEF: return definition(vdp_layout::data_pool_def::kSubType);
    case VDPTYPE_SRCCXNDEF: return definition(vdp_layout::src_cxn_def::kSubType);
    case VDPTYPE_DATAPOOLCXNDEF: return definition(vdp_layout::data_pool_cxn_def::kSubType);
    case VDPTYPE_DEVSETTINGS:
    case VDPTYPE_DISPINFO:
    case VDPTYPE_VERSION: Store(b); return true;
    case VDPTYPE_CFG:
      // A Cfg of another subtype returns false, whereas Cmd and Var return true for subtypes they
      // ignore.
      if (b[vdp_layout::cfg::kSubType] != VDPSUBTYPE_ACK) return false;
      StoreCfg(b);
      return true;
    case VDPTYPE_CMD:
      // RemoveCmd accepts the any ids, so one removal packet can clear a parameter on every
      // channel of a source, or all Cmds of that source.
      if (b[vdp_layout::param::kSubType] == VDPSUBTYPE_ACK) StoreParameterValue(b, vdp_layout::param::kChannel);
      else if (b[vdp_layout::param::kSubType] == VDPSUBTYPE_REMACK)
        RemoveCmd(source, u16(b, vdp_layout::param::kChannel), u16(b, vdp_layout::param::kParameterId),
                  b[vdp_layout::param::kUnit]);
      return true;
    case VDPTYPE_VAR:
      // Var packets can only add or replace a value. Stored Vars go away through RemoveVar, a
      // wider write or Clear.
      if (b[vdp_layout::param::kSubType] == VDPSUBTYPE_ACK) StoreParameterValue(b, vdp_layout::param::kChannel);
      return true;
    case VDPTYPE_STARTSTOP:
    case VDPTYPE_RECORDINGSTARTSTOP:
      if (b[vdp_layout::start_stop::kSubType] == VDPSUBTYPE_ACK) Store(b);
      return true;
    // A Summary has no subtype test and keeps its channel at its own offset, which is why the
    // offset is passed along.
    case VDPTYPE_SUMMARY: StoreParameterValue(b, vdp_layout::kSummaryChannel); return true;
    default: return false;
  }
}

bool StateCollector::RemoveDefinition(const std::uint8_t* b) { return definition_removal::Apply(*this, b); }

// Copies the whole packet, header included, so the caller's buffer may be reused at once. A packet
// with the same key is overwritten. The size comes from the packet's own length field, so Write
// must have checked it first.
void StateCollector::Store(const std::uint8_t* vdp) {
  const std::size_t size = vdp::sizeBytes(vdp);
  Stored& stored = m_index[KeyOf(reinterpret_cast<const VDPHeader*>(vdp))];
  stored.assign(vdp, vdp + size);
}

void StateCollector::StoreCfg(const std::uint8_t* vdp) {
  // A value for source 0 replaces what single sources held for the same parameter: the range runs
  // from source 0 to 255, and the 1 names the field that holds the parameter id in a Cfg key.
  if (vdp[vdp_layout::kSourceId] == 0)
    EraseParameter(VDPTYPE_CFG, 0, vdp::kAnyByteId, 1, u16(vdp, vdp_layout::cfg::kParameterId));
  Store(vdp);
}

// Source 0 or channel 0 address many objects at once: what was stored for
// them gives way to the new value.
void StateCollector::StoreParameterValue(const std::uint8_t* vdp, std::size_t channelOffset) {
  const std::uint8_t type = vdp[vdp_layout::kType];
  const std::uint8_t source = vdp[vdp_layout::kSourceId];
  const std::uint16_t parameterId = u16(vdp, vdp_layout::kParameterId);
  // A write to source 0 clears the parameter for every source, channel and unit, whatever channel
  // it names itself. A write to source 3, channel 0 clears it on source 3 alone, again for all
  // channels and units.
  if (source == 0) EraseParameter(type, 0, vdp::kAnyByteId, 2, parameterId);
  else if (u16(vdp, channelOffset) == 0) EraseParameter(type, source, source, 2, parameterId);
  // Must come after the erasing, since the new key lies inside the range just cleared and would be
  // removed with it.
  Store(vdp);
}

// Erases one parameter for the sources from lowSource to highSource, both included. In Cmd, Var
// and Summary keys the channel sorts before the parameter id, so the matches lie scattered and the
// whole range has to be walked.
void StateCollector::EraseParameter(std::uint8_t type, std::uint16_t lowSource, std::uint16_t highSource,
                                    std::size_t paramField, std::uint16_t parameterId) {
  auto it = m_index.lower_bound({type, {lowSource, 0, 0, 0}});
  const auto end = m_index.upper_bound({type, {highSource, kWordMax, kWordMax, kWordMax}});
  while (it != end) {
    // erase returns the next position, which keeps the walk valid. The end was taken beforehand
    // and lies outside the erased entries.
    if (it->first.fields[paramField] == parameterId) it = m_index.erase(it);
    else ++it;
  }
}

// Matches the exact source: a value stored for source 0 is not tried when the source has none of
// its own.
const VDPHeader* StateCollector::GetCfg(std::uint8_t source, std::uint16_t parameterId) const {
  const auto it = m_index.find({VDPTYPE_CFG, {source, parameterId}});
  return it == m_index.end() ? nullptr : VdpAt(it);
}

const VDPHeader* StateCollector::GetCmd(std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                                        std::uint8_t unit) const {
  // Going through parameterKey makes the unit irrelevant for parameters without unit scope, just
  // as when they were stored. The source and channel must match exactly.
  const auto it = m_index.find(parameterKey(VDPTYPE_CMD, source, channel, parameterId, unit));
  return it == m_index.end() ? nullptr : VdpAt(it);
}

double StateCollector::GetRate(std::uint8_t objectId) const {
  const VDPHeader* cfg = GetCfg(objectId, vdp_param::TIMESTAMP_FREQ);
  if (cfg == nullptr) return 1000000.0;
  // The value is eight little-endian bytes holding a double. They are loaded as an integer and
  // reinterpreted bit for bit, so neither the host's byte order nor the alignment matters.
  return std::bit_cast<double>(byteorder::loadLe64(bytesOf(cfg) + vdp_layout::cfg::kValue));
}

StateCollector::Position StateCollector::Find(const VDPHeader* key) const { return m_index.find(KeyOf(key)); }

std::pair<StateCollector::Position, StateCollector::Position> StateCollector::EqualRange(
    const VDPHeader* low, const VDPHeader* high) const {
  const Key lowKey = KeyOf(low);
  const Key highKey = KeyOf(high);
  // With the bounds reversed, the two searches could return a first position behind the last, and
  // a loop over them would run past the end. Two equal positions give an empty range instead.
  if (highKey < lowKey) {
    const auto at = m_index.lower_bound(lowKey);
    return {at, at};
  }
  return {m_index.lower_bound(lowKey), m_index.upper_bound(highKey)};
}

// Exact key: Visit. Only trailing fields any: one index range to VisitRange.
// An any field before a fixed one: the range from it on is walked and the
// entries whose fixed fields match go to Visit.
void StateCollector::Select(Inspector& in, const Selection& s) const {
  // The index of the first any field, or s.count when every field is fixed. Fields before it
  // narrow the range; those from it on can only be tested entry by entry.
  std::size_t firstAny = s.count;
  for (std::size_t i = 0; i < s.count; ++i) {
    if (s.fields[i].any) {
      firstAny = i;
      break;
    }
  }
  // For a Cmd with source 3, any channel, parameter 7 and any unit, firstAny is 1. The bounds
  // become {3, 0, 0, 0} and {3, 65535, 65535, 65535}, and the walk below keeps the entries whose
  // field 2 is 7. Fields past s.count stay 0 in both bounds, as they do in the stored keys.
  Key low{s.type, {}};
  Key high{s.type, {}};
  for (std::size_t i = 0; i < s.count; ++i) {
    low.fields[i] = i < firstAny ? s.fields[i].value : 0;
    high.fields[i] = i < firstAny ? s.fields[i].value : kWordMax;
  }
  if (firstAny == s.count) {
    // Field 2 is the parameter id and field 3 the unit. The stored key has unit 0 when the
    // parameter has no unit scope, so a requested unit must be dropped here or the entry would not
    // be found.
    if (s.unitRule && !isUnitParameter(low.fields[2])) low.fields[3] = 0;
    const auto it = m_index.find(low);
    if (it != m_index.end()) in.Visit(it);
    return;
  }
  const Position first = m_index.lower_bound(low);
  const Position last = m_index.upper_bound(high);
  bool trailing = true;
  // True when no fixed field follows the first any field, so everything between the bounds matches
  // and can be reported in one step.
  for (std::size_t i = firstAny; i < s.count; ++i) trailing = trailing && s.fields[i].any;
  if (trailing) {
    // An empty range is not reported, so an inspector can take VisitRange as a sign that at least
    // one entry exists.
    if (first != last) in.VisitRange(first, last);
    return;
  }
  auto matches = [&](const Key& k) {
    for (std::size_t i = firstAny; i < s.count; ++i) {
      if (s.fields[i].any) continue;
      // Entries without unit scope pass whatever unit was asked for. With any parameter and unit
      // 2, the visit shows unit 2 of the unit parameters together with the channel's other
      // parameters.
      if (i == 3 && s.unitRule && !isUnitParameter(k.fields[2])) continue;
      if (k.fields[i] != s.fields[i].value) return false;
    }
    return true;
  };
  for (Position p = first; p != last; ++p) {
    if (matches(p->first)) in.Visit(p);
  }
}

// The Inspect methods list their fields in the order KeyOf puts them in the key, followed by how
// many there are. A change to one side without the other would select the wrong entries.
void StateCollector::InspectDevDef(Inspector& in, std::uint16_t device) {
  Select(in, {VDPTYPE_DEVDEF, {{WordField(device)}}, 1, false});
}
void StateCollector::InspectDevSettings(Inspector& in, std::uint16_t device) {
  Select(in, {VDPTYPE_DEVSETTINGS, {{WordField(device)}}, 1, false});
}
void StateCollector::InspectSrcDef(Inspector& in, std::uint8_t source) {
  Select(in, {VDPTYPE_SRCDEF, {{ByteField(source)}}, 1, false});
}
void StateCollector::InspectDataPoolDef(Inspector& in, std::uint8_t pool) {
  Select(in, {VDPTYPE_DATAPOOLDEF, {{ByteField(pool)}}, 1, false});
}
void StateCollector::InspectSrcCxnDef(Inspector& in, std::uint8_t start, std::uint8_t end) {
  Select(in, {VDPTYPE_SRCCXNDEF, {{ByteField(start), ByteField(end)}}, 2, false});
}
void StateCollector::InspectDataPoolCxnDef(Inspector& in, std::uint8_t source, std::uint8_t pool) {
  Select(in, {VDPTYPE_DATAPOOLCXNDEF, {{ByteField(source), ByteField(pool)}}, 2, false});
}
void StateCollector::InspectDispInfo(Inspector& in, std::uint8_t kind, std::uint16_t first, std::uint16_t second) {
  Select(in, {VDPTYPE_DISPINFO, {{ByteField(kind), WordField(first), WordField(second)}}, 3, false});
}
void StateCollector::InspectCfg(Inspector& in, std::uint8_t source, std::uint16_t parameterId) {
  Select(in, {VDPTYPE_CFG, {{ByteField(source), WordField(parameterId)}}, 2, false});
}
// The closing true turns on the unit rule in Select, which Cmd and Var need because their keys
// drop the unit of parameters without unit scope.
void StateCollector::InspectCmd(Inspector& in, std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                                std::uint8_t unit) {
  Select(in, {VDPTYPE_CMD, {{ByteField(source), WordField(channel), WordField(parameterId), ByteField(unit)}}, 4,
              true});
}
void StateCollector::InspectVar(Inspector& in, std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                                std::uint8_t unit) {
  Select(in, {VDPTYPE_VAR, {{ByteField(source), WordField(channel), WordField(parameterId), ByteField(unit)}}, 4,
              true});
}
void StateCollector::InspectSummary(Inspector& in, std::uint8_t source, std::uint16_t channel,
                                    std::uint16_t parameterId) {
  Select(in, {VDPTYPE_SUMMARY, {{ByteField(source), WordField(channel), WordField(parameterId)}}, 3, false});
}

void StateCollector::RemoveDevice(std::uint16_t device) {
  {
    // The block ends the inspector's life, and with it performs the erasing, before the next step
    // reads the index. The other Remove methods use a block for the same reason.
    RemoveInspector remove(m_index);
    InspectDevDef(remove, device);
  }
  RemoveDispInfo(vdp::kDispInfoDevice, device, 0);
  RemoveDevSettings(device);
  // Collected first: each RemoveSource erases from the range being read.
  std::vector<std::uint8_t> sources;
  const auto end = m_index.upper_bound(typeEnd(VDPTYPE_SRCDEF));
  for (auto it = m_index.lower_bound(typeStart(VDPTYPE_SRCDEF)); it != end; ++it) {
    // The key of a source definition holds just the source id, so the owning device is read from
    // the stored packet.
    const std::uint16_t owner = u16(it->second.data(), vdp_layout::src_def::kDeviceId);
    if (device == vdp::kAnyWordId || owner == device) sources.push_back(std::uint8_t(it->first.fields[0]));
  }
  // Each source takes its display information, source connections and values with it, so removing
  // a device cascades down to its parameters.
  for (std::uint8_t s : sources) RemoveSource(s);
}

void StateCollector::RemoveDevSettings(std::uint16_t device) {
  RemoveInspector remove(m_index);
  InspectDevSettings(remove, device);
}

void StateCollector::RemoveSource(std::uint8_t source) {
  {
    RemoveInspector remove(m_index);
    InspectSrcDef(remove, source);
  }
  RemoveDispInfo(vdp::kDispInfoSource, wideId(source), 0);
  RemoveSourceConnection(source, vdp::kAnyByteId);
  // The call above removed the connections that start at the source, and this one removes those
  // that end there. For any source the first call already covered every connection.
  if (source != vdp::kAnyByteId) RemoveSourceConnection(vdp::kAnyByteId, source);
  RemoveCfg(source, vdp::kAnyWordId);
  RemoveCmd(source, vdp::kAnyWordId, vdp::kAnyWordId, vdp::kAnyByteId);
  RemoveVar(source, vdp::kAnyWordId, vdp::kAnyWordId, vdp::kAnyByteId);
  RemoveSummary(source, vdp::kAnyWordId, vdp::kAnyWordId);
}

// Removes the definition, its display information and the connections from any source into the
// pool. The sources themselves stay.
void StateCollector::RemoveDataPool(std::uint8_t pool) {
  {
    RemoveInspector remove(m_index);
    InspectDataPoolDef(remove, pool);
  }
  RemoveDispInfo(vdp::kDispInfoDataPool, wideId(pool), 0);
  RemoveDataPoolConnection(vdp::kAnyByteId, pool);
}

void StateCollector::RemoveSourceConnection(std::uint8_t start, std::uint8_t end) {
  {
    RemoveInspector remove(m_index);
    InspectSrcCxnDef(remove, start, end);
  }
  // Without wideId, a byte id of 255 would be compared as the exact 16-bit id 255 and the display
  // information of the removed connections would stay behind. Start 3 with any end thus selects
  // first key 3 with any second key.
  RemoveDispInfo(vdp::kDispInfoSourceConnection, wideId(start), wideId(end));
}

void StateCollector::RemoveDataPoolConnection(std::uint8_t source, std::uint8_t pool) {
  {
    RemoveInspector remove(m_index);
    InspectDataPoolCxnDef(remove, source, pool);
  }
  RemoveDispInfo(vdp::kDispInfoDataPoolConnection, wideId(source), wideId(pool));
}

void StateCollector::RemoveDispInfo(std::uint8_t kind, std::uint16_t first, std::uint16_t second) {
  RemoveInspector remove(m_index);
  InspectDispInfo(remove, kind, first, second);
}

void StateCollector::RemoveCfg(std::uint8_t source, std::uint16_t parameterId) {
  RemoveInspector remove(m_index);
  InspectCfg(remove, source, parameterId);
}

void StateCollector::RemoveCmd(std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                               std::uint8_t unit) {
  RemoveInspector remove(m_index);
  InspectCmd(remove, source, channel, parameterId, unit);
}

void StateCollector::RemoveVar(std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                               std::uint8_t unit) {
  RemoveInspector remove(m_index);
  InspectVar(remove, source, channel, parameterId, unit);
}

void StateCollector::RemoveSummary(std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId) {
  RemoveInspector remove(m_index);
  InspectSummary(remove, source, channel, parameterId);
}

// The packet count starts again at 0, while m_cleared goes up, so a clear leaves a trace even when
// the index is filled again afterwards.
void StateCollector::Clear() {
  m_index.clear();
  m_count = 0;
  ++m_cleared;
}

std::uint64_t StateCollector::WriteState(DataWriter& writer, std::uint32_t flags, bool framed, std::uint8_t subtype,
                                         std::uint8_t markerTag) {
  // Taken only when flags equals kSummaryOnly exactly. The subtype and the marker tag play no part
  // on that path.
  if (flags == kSummaryOnly) return WriteSummaries(writer, framed);
  std::uint64_t bytes = 0;
  // Writes the opening or closing marker of the dump and counts its bytes, so a framed dump
  // returns more than the sizes of its entries.
  auto marker = [&](bool begin) {
    const VdpBuffer m = vdp::buildStateDumpMarker({.begin = begin, .subtype = subtype, .tag = markerTag});
    writer.Write(reinterpret_cast<const VDPHeader*>(m.data()));
    bytes += m.size();
  };
  struct Kind {
    std::uint32_t flag;
    std::uint8_t type;
    int subtypeOffset;
  };
  // The order a reader resolves references in: devices before sources before
  // pools, definitions before display information before values.
  static constexpr Kind kKinds[] = {
      {kDevices, VDPTYPE_DEVDEF, int(vdp_layout::dev_def::kSubType)},
      {kDevices, VDPTYPE_DEVSETTINGS, kNoSubtype},
      {kSources, VDPTYPE_SRCDEF, int(vdp_layout::src_def::kSubType)},
      {kSources, VDPTYPE_SRCCXNDEF, int(vdp_layout::src_cxn_def::kSubType)},
      {kDataPools, VDPTYPE_DATAPOOLDEF, int(vdp_layout::data_pool_def::kSubType)},
      {kDataPools, VDPTYPE_DATAPOOLCXNDEF, int(vdp_layout::data_pool_cxn_def::kSubType)},
      {kDisplayInfo, VDPTYPE_DISPINFO, kNoSubtype},
      {kCfgValues, VDPTYPE_CFG, int(vdp_layout::cfg::kSubType)},
      {kCmdValues, VDPTYPE_CMD, int(vdp_layout::param::kSubType)},
      {kVarValues, VDPTYPE_VAR, int(vdp_layout::param::kSubType)},
  };
  if (framed) marker(true);
  for (const Kind& k : kKinds) {
    if ((flags & k.flag) != 0) bytes += WriteKind(writer, k.type, k.subtypeOffset, subtype);
  }
  if (framed) marker(false);
  return bytes;
}

std::uint64_t StateCollector::WriteKind(DataWriter& writer, std::uint8_t type, int subtypeOffset,
                                        std::uint8_t subtype) {
  std::uint64_t bytes = 0;
  const auto end = m_index.upper_bound(typeEnd(type));
  for (auto it = m_index.lower_bound(typeStart(type)); it != end; ++it) {
    // A marker stored from an earlier dump must not open or close this one.
    if (type == VDPTYPE_CFG && it->first.fields[1] == vdp::kStateDumpMarkerParam) continue;
    bytes += it->second.size();
    // Kinds without a subtype go out just as they were stored, without a copy.
    if (subtypeOffset == kNoSubtype) {
      writer.Write(VdpAt(it));
      continue;
    }
    // The subtype is set in a copy, so the stored packet keeps the one it arrived with. The same
    // buffer serves the next entry, so a writer must be done with the bytes when Write returns.
    m_scratch.assign(it->second.begin(), it->second.end());
    m_scratch[std::size_t(subtypeOffset)] = subtype;
    writer.Write(reinterpret_cast<const VDPHeader*>(m_scratch.data()));
  }
  return bytes;
}

// SummaryOffset, the summaries, and a closing SummaryOffset that holds the
// bytes written before it, where a KV2 reader finds the summary's start.
std::uint64_t StateCollector::WriteSummaries(DataWriter& writer, bool framed) {
  std::uint64_t bytes = 0;
  alignas(VDPHeader) std::array<std::uint8_t, vdp_layout::kHeaderBytes> offset{};
  offset[vdp_layout::kType] = VDPTYPE_SUMMARYOFFSET;
  if (framed) {
    writer.Write(reinterpret_cast<const VDPHeader*>(offset.data()));
    bytes += offset.size();
  }
  bytes += WriteKind(writer, VDPTYPE_SUMMARY, kNoSubtype, 0);
  if (framed) {
    // At this point bytes covers the opening header and the summaries but not the closing header.
    // With headers of H bytes and 100 bytes of summaries, the field holds H + 100 and the method
    // returns 2H + 100.
    byteorder::storeLe64(offset.data() + vdp_layout::kTimestamp, bytes);
    writer.Write(reinterpret_cast<const VDPHeader*>(offset.data()));
    bytes += offset.size();
  }
  return bytes;
}

double StateCollector::GetSourceSamplingFreq(std::uint8_t source) const {
  const VDPHeader* cfg = GetCfg(source, vdp_param::SAMPLING_FREQ);
  // Without a stored value the rate is taken as 40000, so callers cannot tell a default from a
  // stored 40000.
  if (cfg == nullptr) return 40000.0;
  return std::bit_cast<double>(byteorder::loadLe64(bytesOf(cfg) + vdp_layout::cfg::kValue));
}

std::string StateCollector::GetChannelName(std::uint8_t source, std::uint16_t channel) const {
  static constexpr param_lookup::Spec kName{vdp_param::CHANNEL_NAME, 4, param_lookup::Kind::Text};
  const auto found = param_lookup::AtSource(*this, kName, source, channel);
  if (!found) return FormatChannelName("Ch. %d", channel);
  const auto text = found->value;
  // A stored name passes through the same formatting as the default, with the channel number at
  // hand, so it is treated as a pattern and not as finished text.
  return FormatChannelName({reinterpret_cast<const char*>(text.data()), text.size()}, channel);
}

const VDPHeader* StateCollector::FindUnitSortTolerance(std::uint8_t source, std::uint16_t channel,
                                                       std::uint8_t unit) const {
  // Goes from the narrowest setting to the widest: for channel 5, unit 2 it tries (5, 2), then (5,
  // 0), then (0, 0). The tests for nonzero skip lookups that would repeat an earlier one. Unit 2
  // on channel 0 is not tried, the source stays the same throughout, and the result is null when
  // none of them is stored.
  const VDPHeader* cmd = GetCmd(source, channel, vdp_param::UNIT_SORT_TOLERANCE, unit);
  if (cmd == nullptr && unit != 0) cmd = GetCmd(source, channel, vdp_param::UNIT_SORT_TOLERANCE, 0);
  if (cmd == nullptr && channel != 0) cmd = GetCmd(source, 0, vdp_param::UNIT_SORT_TOLERANCE, 0);
  return cmd;
}
