/*
 * Judges each record of a stream by its place in the file: classify reduces the header to one
 * Input, and kTable, indexed by the current state and that input, gives the next state. NextState
 * depends on its two arguments alone, so a reader can run it over a state of its own, while Write
 * applies it to the one the object keeps. Records must come in file order, since that number is
 * the sole memory of what went before.
 */
#include "vornlib/state/KV2StateMachine.h"

#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpParams.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

using State = KV2StateMachine::State;

// The values index the columns of a Row, so kInputCount has to stay last to size it. No row lists
// kNever, which makes it a violation from every state that has a row.
enum Input : std::size_t {
  kVersion,
  kFileIndex,
  kFileHeader,
  kSpikeHdr,
  kAnalogHdr,
  kDigitalHdr,
  kMarker,
  kDumpRecord,
  kPage,
  kIndex,
  kNever,
  kOther,
  kInputCount
};

const std::uint8_t* bytesOf(const VDPHeader& vdp) { return reinterpret_cast<const std::uint8_t*>(&vdp); }

bool hasKorvanMagic(const VDPHeader& vdp) {
  return std::memcmp(bytesOf(vdp) + vdp_layout::version::kMagic, vdp::kKorvanMagic.data(),
                     vdp_layout::version::kMagicBytes) == 0;
}

// A fixed header record of another length would move every record after it.
Input fixedRecord(const VDPHeader& vdp, Input input, std::uint16_t lengthWords) {
  return vdp.m_wLength == lengthWords ? input : kNever;
}

Input classifyCfg(const VDPHeader& vdp) {
  const std::uint16_t id = byteorder::loadLe16(bytesOf(vdp) + vdp_layout::cfg::kParameterId);
  return id == vdp::kStateDumpMarkerParam ? kMarker : kDumpRecord;
}

Input classify(const VDPHeader& vdp) {
  namespace l = kv2_layout;
  // A full page holds up to 65535 words, more than a pool VDP may: pages are
  // file records only, so their length is bounded by its 16 bits alone.
  if (kv2_layout::isPageType(vdp.m_cType)) return kPage;
  if (!IsValidVDP(&vdp)) return kNever;
  switch (vdp.m_cType) {
    case VDPTYPE_VERSION:
      return vdp.m_wLength == l::kVersionLengthWords && hasKorvanMagic(vdp) ? kVersion : kNever;
    case VDPTYPE_FILEINDEX: return fixedRecord(vdp, kFileIndex, l::kFileIndexLengthWords);
    case VDPTYPE_FILEHEADER: return fixedRecord(vdp, kFileHeader, l::kFileHeaderLengthWords);
    case VDPTYPE_SPIKECHANNELHEADER: return fixedRecord(vdp, kSpikeHdr, l::kSpikeChannelHeaderLengthWords);
    case VDPTYPE_ANALOGCHANNELHEADER: return fixedRecord(vdp, kAnalogHdr, l::kAnalogChannelHeaderLengthWords);
    case VDPTYPE_DIGITALCHANNELHEADER: return fixedRecord(vdp, kDigitalHdr, l::kDigitalChannelHeaderLengthWords);
    case VDPTYPE_CFG: return classifyCfg(vdp);
    case VDPTYPE_DEVDEF:
    case VDPTYPE_SRCDEF:
    case VDPTYPE_DATAPOOLDEF:
    case VDPTYPE_SRCCXNDEF:
    case VDPTYPE_DATAPOOLCXNDEF:
    case VDPTYPE_DEVSETTINGS:
    case VDPTYPE_CMD: return kDumpRecord;
    case VDPTYPE_ANALOGCHANNELINDEX:
    case VDPTYPE_SPIKECHANNELINDEX:
    case VDPTYPE_DIGITALCHANNELINDEX:
    case VDPTYPE_STARTSTOPDIGITALCHANNELINDEX:
    case VDPTYPE_NONSYNAPTRACHANNELINDEX: return kIndex;
    // The writer turns these into pages and writes no summary, so a file
    // holding one was written by something else.
    case VDPTYPE_SUMMARYOFFSET:
    case VDPTYPE_SUMMARY:
    case VDPTYPE_RECORDINGSTARTSTOP:
    case VDPTYPE_SPIKE:
    case VDPTYPE_ANALOG_DEMUX_CONT:
    case VDPTYPE_DIGITAL:
    case VDPTYPE_DIGITALBIT:
    case VDPTYPE_NONSYNAPTRAVALUES: return kNever;
    default: return kOther;
  }
}

using Row = std::array<State, kInputCount>;
constexpr State V = KV2StateMachine::kViolated;

// The fill is what refuses unlisted inputs: a zeroed entry would mean kNothingRead and restart the
// check. With {kVersion, 1} the row holds 1 in column 0 and 11 in the other eleven.
constexpr Row row(std::initializer_list<std::pair<Input, State>> moves) {
  Row r{};
  r.fill(V);
  for (const auto& [input, next] : moves) r[input] = next;
  return r;
}

// Same order and content as the table in the header.
constexpr Row kBody = row({{kPage, 8}, {kDumpRecord, 9}, {kMarker, 9}, {kOther, 9}, {kIndex, 10}});
// The row number is the state, 0 to 10; kViolated sizes the array and so has no row. From state 6
// a marker gives 7, then a page gives 8 and a Cmd 9, after which another page gives 11 because row
// 9 has no kPage.
constexpr std::array<Row, KV2StateMachine::kViolated> kTable{
    row({{kVersion, 1}}),
    row({{kFileIndex, 2}}),
    row({{kFileHeader, 3}}),
    row({{kSpikeHdr, 3}, {kAnalogHdr, 4}, {kDigitalHdr, 5}, {kMarker, 6}}),
    row({{kAnalogHdr, 4}, {kDigitalHdr, 5}, {kMarker, 6}}),
    row({{kDigitalHdr, 5}, {kMarker, 6}}),
    row({{kDumpRecord, 6}, {kMarker, 7}}),
    kBody,
    kBody,
    row({{kDumpRecord, 9}, {kMarker, 9}, {kOther, 9}, {kIndex, 10}}),
    row({{kIndex, 10}}),
};

}  // namespace

KV2StateMachine::State KV2StateMachine::NextState(State state, const VDPHeader& vdp) {
  // Keeps the index inside the table and makes kViolated final: 11 equals the table size and
  // returns itself, before the record is even classified.
  if (state < 0 || state >= State(kTable.size())) return state;
  return kTable[std::size_t(state)][classify(vdp)];
}

bool KV2StateMachine::Write(const VDPHeader* vdp) {
  if (vdp != nullptr) m_state = NextState(m_state, *vdp);
  return true;
}
