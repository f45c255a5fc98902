#pragma once
// The latest announced value of every definition and parameter: a private
// copy of each VDP that describes state, indexed by the header fields that
// say what it is about. Fed from "Config", settings files and KV2 headers;
// asked by the parameter queries, the sorters, the file writers and the
// state dump. Takes no lock: its owner serialises every call, reads too.

#include "vornlib/packets/DataWriter.h"
#include "vornlib/state/IdRenumbering.h"

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

class StateCollector : public DataWriter {
 public:
  // The type code, then up to four identifying fields compared unsigned in
  // order; unused fields are 0, so kinds without key fields share one key.
  struct Key {
    std::uint8_t type = 0;
    std::array<std::uint16_t, 4> fields{};
    auto operator<=>(const Key&) const = default;
  };
  // One whole VDP, padding included, as it was written.
  using Stored = std::vector<std::uint8_t>;
  using Index = std::map<Key, Stored>;
  using Position = Index::const_iterator;

  // Shown the stored VDPs that a visit selects.
  class Inspector {
   public:
    virtual ~Inspector() = default;
    // first to last exclusive, in key order.
    virtual void VisitRange(Position first, Position last) {
      for (Position p = first; p != last; ++p) Visit(p);
    }
    virtual void Visit(Position) {}
  };
  // Shown stored VDPs by visits that leave the collector as it is.
  class ConstInspector {
   public:
    virtual ~ConstInspector() = default;
    virtual void VisitRange(Position first, Position last) {
      for (Position p = first; p != last; ++p) Visit(p);
    }
    virtual void Visit(Position) {}
  };

  // Kind bits of WriteState, written in the order devices, sources, pools,
  // display information, Cfg, Cmd, Var. kSummaryOnly alone is its own mode.
  static constexpr std::uint32_t kDevices = 0x01;
  static constexpr std::uint32_t kSources = 0x02;
  static constexpr std::uint32_t kDataPools = 0x04;
  static constexpr std::uint32_t kCfgValues = 0x08;
  static constexpr std::uint32_t kCmdValues = 0x10;
  static constexpr std::uint32_t kVarValues = 0x20;
  static constexpr std::uint32_t kSummaryOnly = 0x40;
  static constexpr std::uint32_t kDisplayInfo = 0x80;

  StateCollector() = default;
  StateCollector(const StateCollector&) = delete;
  StateCollector& operator=(const StateCollector&) = delete;
  // Moving keeps every stored record where it is, so references stay valid.
  StateCollector(StateCollector&&) = default;
  StateCollector& operator=(StateCollector&&) = default;

  // False for null, for a VDP whose length exceeds the largest valid one,
  // for a kind that is not kept and for a Cfg that is not an announcement.
  // The VDP must be whole as its own length says.
  bool Write(const VDPHeader* vdp) override;

  // Exact keys only; no fallback to channel 0 or to the source level. Valid
  // until the next call that changes the collector.
  const VDPHeader* GetCfg(std::uint8_t source, std::uint16_t parameterId) const;
  const VDPHeader* GetCmd(std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                          std::uint8_t unit) const;
  // The TIMESTAMP_FREQ Cfg of the object (0: the system); 1e6 without one.
  double GetRate(std::uint8_t objectId) const;
  // The source's SAMPLING_FREQ Cfg; 40000 without one.
  double GetSourceSamplingFreq(std::uint8_t source) const;
  // The channel's CHANNEL_NAME from its own Cmd, the channel-0 Cmd or the
  // source's Cfg, formatted with the channel; "Ch. <channel>" without one.
  std::string GetChannelName(std::uint8_t source, std::uint16_t channel) const;
  // The UNIT_SORT_TOLERANCE Cmd of (channel, unit), else of (channel, unit
  // 0), else of (channel 0, unit 0); never of (channel 0, unit).
  const VDPHeader* FindUnitSortTolerance(std::uint8_t source, std::uint16_t channel, std::uint8_t unit) const;

  // Only the key fields of the given header are read.
  Position Find(const VDPHeader* key) const;
  std::pair<Position, Position> EqualRange(const VDPHeader* low, const VDPHeader* high) const;
  Position Begin() const { return m_index.begin(); }
  Position End() const { return m_index.end(); }
  static const VDPHeader* VdpAt(Position p) { return reinterpret_cast<const VDPHeader*>(p->second.data()); }
  static Key KeyOf(const VDPHeader* vdp);
  std::size_t Size() const { return m_index.size(); }
  // Every non-null VDP handed to Write, kept or not.
  std::uint64_t GetVDPCount() const { return m_count; }

  // Visits; a byte field of 255 or a 16-bit field of 0xFFFF is any.
  void InspectDevDef(Inspector& in, std::uint16_t device);
  void InspectDevSettings(Inspector& in, std::uint16_t device);
  void InspectSrcDef(Inspector& in, std::uint8_t source);
  void InspectDataPoolDef(Inspector& in, std::uint8_t pool);
  void InspectSrcCxnDef(Inspector& in, std::uint8_t start, std::uint8_t end);
  void InspectDataPoolCxnDef(Inspector& in, std::uint8_t source, std::uint8_t pool);
  void InspectDispInfo(Inspector& in, std::uint8_t kind, std::uint16_t first, std::uint16_t second);
  void InspectCfg(Inspector& in, std::uint8_t source, std::uint16_t parameterId);
  void InspectCmd(Inspector& in, std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                  std::uint8_t unit);
  void InspectVar(Inspector& in, std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                  std::uint8_t unit);
  void InspectSummary(Inspector& in, std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId);

  // Removals, each with what depends on the removed object.
  void RemoveDevice(std::uint16_t device);
  void RemoveDevSettings(std::uint16_t device);
  void RemoveSource(std::uint8_t source);
  void RemoveDataPool(std::uint8_t pool);
  void RemoveSourceConnection(std::uint8_t start, std::uint8_t end);
  void RemoveDataPoolConnection(std::uint8_t source, std::uint8_t pool);
  void RemoveDispInfo(std::uint8_t kind, std::uint16_t first, std::uint16_t second);
  void RemoveCfg(std::uint8_t source, std::uint16_t parameterId);
  void RemoveCmd(std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId, std::uint8_t unit);
  void RemoveVar(std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId, std::uint8_t unit);
  void RemoveSummary(std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId);

  void Clear();

  // Server-side operations; pointers handed out stay valid while the owner's
  // lock is held and nothing writes to the collector.
  const VDPHeader* FindDevSettings(std::uint16_t device) const;
  const VDPHeader* FindDevDef(std::uint16_t device) const;
  // Nothing at End().
  void ErasePosition(Position p);
  // Removes what the VDP names, with the cascade its subtype-1 announcement
  // would have: the five definition kinds by their ids, any other kind the
  // stored VDP of the same key.
  void ApplyRemoval(const VDPHeader* vdp);
  void InspectDispInfoConst(ConstInspector& in, std::uint8_t kind, std::uint16_t first, std::uint16_t second) const;
  // Emptied, then every stored DispInfo selected, in key order.
  void SelectDispInfo(std::vector<const VDPHeader*>& out, std::uint8_t kind, std::uint16_t first,
                      std::uint16_t second) const;

  // Ids of the stored SrcDefs and DataPoolDefs, ascending.
  std::vector<std::uint8_t> DefinedSourceIds() const;
  std::vector<std::uint8_t> DefinedPoolIds() const;
  // Renumbering rewrites every stored id of the kind through the table and
  // re-keys the index. Records that name an id the table does not map (an
  // undefined source or pool) are dropped; id 0 stays 0. A table that would
  // merge two ids is refused. Each returns the table size, 0 when nothing
  // was renumbered.
  int RemapPoolIds(const id_renumbering::Table& table);
  int CompactPoolIds();
  int ApplySourceIdMap(const id_renumbering::Table& table);
  // Refused (0) for pairs that IdRenumbering::FromPairs calls unsound.
  int RemapSourceIds(std::span<const id_renumbering::Pair> pairs);
  int CompactSourceIds();
  // Grows with every renumbering: stored records changed keys without a Write.
  std::uint64_t GetRenumberCount() const { return m_renumbered; }
  // Grows with every Clear, which starts the VDP count again.
  std::uint64_t GetClearCount() const { return m_cleared; }

  // Replays copies of the stored VDPs of the kinds set in flags, each kind in
  // key order with its subtype byte set to subtype; framed adds the opening
  // and closing state-dump markers (byte 7 = markerTag). Returns the bytes
  // handed to the writer.
  std::uint64_t WriteState(DataWriter& writer, std::uint32_t flags, bool framed, std::uint8_t subtype,
                           std::uint8_t markerTag = 0);

 private:
  class RemoveInspector;
  struct Field {
    std::uint16_t value;
    bool any;
  };
  struct Selection {
    std::uint8_t type;
    std::array<Field, 4> fields;
    std::size_t count;
    bool unitRule;  // Cmd, Var: the unit counts only for unit parameters
  };
  static Field ByteField(std::uint8_t v) { return {v, v == vdp::kAnyByteId}; }
  static Field WordField(std::uint16_t v) { return {v, v == vdp::kAnyWordId}; }

  void Select(Inspector& in, const Selection& s) const;
  // False when the VDP is not one of the five definition kinds.
  bool RemoveDefinition(const std::uint8_t* vdp);
  // Pool ids when pools, else source ids.
  int Renumber(const id_renumbering::Table& table, bool pools);
  std::vector<std::uint8_t> KeysOf(std::uint8_t type) const;
  void Store(const std::uint8_t* vdp);
  void StoreCfg(const std::uint8_t* vdp);
  void StoreParameterValue(const std::uint8_t* vdp, std::size_t channelOffset);
  // Erases the VDPs of type with a source in [lowSource, highSource] whose
  // field paramField holds parameterId.
  void EraseParameter(std::uint8_t type, std::uint16_t lowSource, std::uint16_t highSource, std::size_t paramField,
                      std::uint16_t parameterId);
  std::uint64_t WriteKind(DataWriter& writer, std::uint8_t type, int subtypeOffset, std::uint8_t subtype);
  std::uint64_t WriteSummaries(DataWriter& writer, bool framed);

  Index m_index;
  std::uint64_t m_count = 0;
  std::uint64_t m_renumbered = 0;
  std::uint64_t m_cleared = 0;
  Stored m_scratch;  // the copy whose subtype WriteState rewrites
};
