// The collector operations that only the server uses: single look-ups, the
// editor's removals and selections, and renumbering of pools and sources.

#include "vornlib/state/StateCollector.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"

#include <array>
#include <cassert>

namespace {

using Key = StateCollector::Key;
using Position = StateCollector::Position;

// Lets a visit, which takes an Inspector, show its positions to a
// ConstInspector.
class PrivateInspector : public StateCollector::Inspector {
 public:
  // Held by reference, so the wrapped inspector must outlive the visit this object is passed to.
  explicit PrivateInspector(StateCollector::ConstInspector& inner) : m_inner(inner) {}
  // The range goes on whole, because a ConstInspector may override VisitRange; forwarding single
  // positions alone would bypass that override.
  void VisitRange(Position first, Position last) override { m_inner.VisitRange(first, last); }
  void Visit(Position p) override { m_inner.Visit(p); }

 private:
  StateCollector::ConstInspector& m_inner;
};

// Collects the stored VDPs a visit selects.
class SelectInspector : public StateCollector::ConstInspector {
 public:
  explicit SelectInspector(std::vector<const VDPHeader*>& out) : m_out(out) {}
  // The inherited VisitRange calls this for each position in turn, so the vector fills in key
  // order. The pointers lead into the collector's own records and last no longer than those do.
  void Visit(Position p) override { m_out.push_back(StateCollector::VdpAt(p)); }

 private:
  std::vector<const VDPHeader*>& m_out;
};

// Where a stored VDP holds ids of one kind: byte fields, or the 16-bit ids
// of DispInfo records.
struct IdField {
  std::size_t offset;
  bool wide;
};
struct IdFields {
  std::array<IdField, 2> at{};
  std::size_t count = 0;
};

constexpr IdField kDispFirst{vdp_layout::disp_info::kFirstKey, true};
constexpr IdField kDispSecond{vdp_layout::disp_info::kSecondKey, true};

// Picks the fields by the type byte and, for DispInfo, by the object kind as well. A record
// without a source id yields count 0, which rewriteIds passes through unchanged. A pool connection
// holds ids of both kinds; only its source end is listed here.
IdFields sourceFields(const std::uint8_t* b) {
  switch (b[vdp_layout::kType]) {
    case VDPTYPE_SRCDEF:
    case VDPTYPE_CFG:
    case VDPTYPE_CMD:
    case VDPTYPE_VAR:
    case VDPTYPE_SUMMARY: return {{{{vdp_layout::kSourceId, false}}}, 1};
    case VDPTYPE_SRCCXNDEF:
      return {{{{vdp_layout::src_cxn_def::kStartSourceId, false}, {vdp_layout::src_cxn_def::kEndSourceId, false}}}, 2};
    case VDPTYPE_DATAPOOLCXNDEF: return {{{{vdp_layout::data_pool_cxn_def::kStartSourceId, false}}}, 1};
    case VDPTYPE_DISPINFO:
      switch (b[vdp_layout::disp_info::kObjectKind]) {
        case vdp::kDispInfoSource:
        case vdp::kDispInfoDataPoolConnection: return {{{kDispFirst}}, 1};
        case vdp::kDispInfoSourceConnection: return {{{kDispFirst, kDispSecond}}, 2};
        default: return {};
      }
    default: return {};
  }
}

IdFields poolFields(const std::uint8_t* b) {
  switch (b[vdp_layout::kType]) {
    case VDPTYPE_DATAPOOLDEF: return {{{{vdp_layout::data_pool_def::kDataPoolId, false}}}, 1};
    case VDPTYPE_DATAPOOLCXNDEF: return {{{{vdp_layout::data_pool_cxn_def::kEndDataPoolId, false}}}, 1};
    case VDPTYPE_DISPINFO:
      switch (b[vdp_layout::disp_info::kObjectKind]) {
        case vdp::kDispInfoDataPool: return {{{kDispFirst}}, 1};
        // This DispInfo kind has the source as its first key and the pool as its second, so each
        // renumbering rewrites its own half.
        case vdp::kDispInfoDataPoolConnection: return {{{kDispSecond}}, 1};
        default: return {};
      }
    default: return {};
  }
}

// False when the record names an id the table does not map: it describes
// an object that is not defined and is dropped.
bool rewriteIds(std::uint8_t* b, const IdFields& fields, const id_renumbering::Table& table) {
  for (std::size_t i = 0; i < fields.count; ++i) {
    const IdField f = fields.at[i];
    const std::uint16_t old = f.wide ? byteorder::loadLe16(b + f.offset) : b[f.offset];
    const std::uint16_t renumbered = id_renumbering::Renumbered(table, old);
    // An earlier field may already be rewritten here: with a table that maps 3 to 1 but lacks 5, a
    // connection from 3 to 5 now starts at 1. The caller must therefore discard a refused record.
    // Id 0 is exempt because it stays 0.
    if (old != 0 && renumbered == 0) return false;
    if (f.wide) byteorder::storeLe16(b + f.offset, renumbered);
    else b[f.offset] = std::uint8_t(renumbered);
  }
  return true;
}

}  // namespace

const VDPHeader* StateCollector::FindDevSettings(std::uint16_t device) const {
  // The fields left out of the braces are 0, as Key requires for unused ones, so this is an exact
  // look-up.
  const auto it = m_index.find({VDPTYPE_DEVSETTINGS, {device}});
  return it == m_index.end() ? nullptr : VdpAt(it);
}

const VDPHeader* StateCollector::FindDevDef(std::uint16_t device) const {
  const auto it = m_index.find({VDPTYPE_DEVDEF, {device}});
  return it == m_index.end() ? nullptr : VdpAt(it);
}

void StateCollector::ErasePosition(Position p) {
  // Erasing end() is undefined for a std::map, and a search without a match yields just that.
  if (p != m_index.end()) m_index.erase(p);
}

void StateCollector::ApplyRemoval(const VDPHeader* vdp) {
  if (vdp == nullptr) return;
  // RemoveDefinition handles a definition with its cascade and returns false for other kinds; only
  // then is the single record of the same key erased.
  if (!RemoveDefinition(reinterpret_cast<const std::uint8_t*>(vdp))) ErasePosition(Find(vdp));
}

void StateCollector::InspectDispInfoConst(ConstInspector& in, std::uint8_t kind, std::uint16_t first,
                                          std::uint16_t second) const {
  PrivateInspector wrapped(in);
  Select(wrapped, {VDPTYPE_DISPINFO, {{ByteField(kind), WordField(first), WordField(second)}}, 3, false});
}

void StateCollector::SelectDispInfo(std::vector<const VDPHeader*>& out, std::uint8_t kind, std::uint16_t first,
                                    std::uint16_t second) const {
  out.clear();
  SelectInspector select(out);
  InspectDispInfoConst(select, kind, first, second);
}

std::vector<std::uint8_t> StateCollector::KeysOf(std::uint8_t type) const {
  std::vector<std::uint8_t> ids;
  // The two bounds enclose every possible key of the type, and map order makes the list ascending.
  // Only the low byte of the first key field is kept, so this suits kinds identified by one byte
  // id.
  const auto end = m_index.upper_bound({type, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}});
  for (auto it = m_index.lower_bound({type, {}}); it != end; ++it) ids.push_back(std::uint8_t(it->first.fields[0]));
  return ids;
}

std::vector<std::uint8_t> StateCollector::DefinedSourceIds() const { return KeysOf(VDPTYPE_SRCDEF); }
std::vector<std::uint8_t> StateCollector::DefinedPoolIds() const { return KeysOf(VDPTYPE_DATAPOOLDEF); }

int StateCollector::Renumber(const id_renumbering::Table& table, bool pools) {
  // Refusing comes before the first byte changes, so the index stays as it was. A table sending
  // both 3 and 5 to 1 could give two records the same key and lose one.
  if (table.empty() || !id_renumbering::IsInjective(table)) return 0;
  // Rewritten ids change keys, and a free renumbering changes their order:
  // the index is built anew from the rewritten records.
  Index renumbered;
  for (auto& [key, stored] : m_index) {
    std::uint8_t* b = stored.data();
    if (!rewriteIds(b, pools ? poolFields(b) : sourceFields(b), table)) continue;
    // The key must come from the rewritten bytes; the old one still names the old ids.
    const Key newKey = KeyOf(reinterpret_cast<const VDPHeader*>(b));
    [[maybe_unused]] const bool inserted = renumbered.emplace(newKey, std::move(stored)).second;
    assert(inserted && "an injective table cannot make two keys equal");
  }
  // The old nodes, dropped records included, die with the local map on return, so a Position taken
  // before the renumbering is invalid after it.
  m_index.swap(renumbered);
  ++m_renumbered;
  return int(table.size());
}

int StateCollector::RemapPoolIds(const id_renumbering::Table& table) { return Renumber(table, true); }

int StateCollector::CompactPoolIds() { return RemapPoolIds(id_renumbering::Compact(DefinedPoolIds())); }

int StateCollector::ApplySourceIdMap(const id_renumbering::Table& table) { return Renumber(table, false); }

int StateCollector::RemapSourceIds(std::span<const id_renumbering::Pair> pairs) {
  // The pairs are completed against the ids defined now, and Renumber still checks the resulting
  // table.
  return ApplySourceIdMap(id_renumbering::FromPairs(DefinedSourceIds(), pairs));
}

int StateCollector::CompactSourceIds() { return ApplySourceIdMap(id_renumbering::Compact(DefinedSourceIds())); }
