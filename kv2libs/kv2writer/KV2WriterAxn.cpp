/*
 * Sorts a packet stream into a recording. InitFile writes headers and a state dump and opens the
 * temporary file; WriteVDP then sends data packets to the page builders and other records to that
 * file. Both paths depend on m_origin: until a start action or the configured event sets it,
 * spikes, samples and events are discarded, while timed records are kept with time 0. Checkpoint
 * leaves the output where the pages end, so that recording can continue there. Finalize writes the
 * remaining pages, the temporary file's records, the indexes and the totals, in that order.
 */
#include "kv2libs/kv2writer/KV2WriterAxn.h"

#include "kv2libs/kv2writer/DataWriterFromIWriter.h"
#include "kv2libs/kv2writer/FILELog.h"
#include "kv2libs/kv2writer/KV2FileException.h"
#include "kv2libs/kv2writer/KV2HeadersFromStateMachine.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/OperationException.h"
#include "vornlib/os/FileWrite.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t kCopyPieceBytes = 1048576;
constexpr std::uint32_t kDumpKinds = StateCollector::kDevices | StateCollector::kSources |
                                     StateCollector::kDataPools | StateCollector::kCfgValues |
                                     StateCollector::kCmdValues;

const std::uint8_t* bytesOf(const VDPHeader* vdp) { return reinterpret_cast<const std::uint8_t*>(vdp); }
const float* floatsOf(const VDPHeader* vdp) {
  // A VDPHeader is 8-byte aligned, so its payload is aligned for floats.
  return reinterpret_cast<const float*>(bytesOf(vdp) + vdp_layout::kPayload);
}
// One header word with a meaning for each packet type: samples per channel in a continuous block,
// the value of an event.
std::uint16_t word6(const VDPHeader* vdp) { return byteorder::loadLe16(bytesOf(vdp) + vdp_layout::kCount); }

}  // namespace

KV2WriterAxn::KV2WriterAxn(IWriter* output)
    : KV2Writer(output), m_rebased(new std::uint8_t[vdp_layout::kHeaderBytes + kv2_layout::kPageBufferPayloadBytes]) {}

// Cleans up after a recording that was never finalised; once Finalize has removed the file there
// is nothing left to do.
KV2WriterAxn::~KV2WriterAxn() {
  try {
    RemoveTemporary();
  } catch (...) {
    FILE_LOG(logERROR) << "unable to remove the temporary file '" << m_tempPath << "'";
  }
}

void KV2WriterAxn::RemoveTemporary() {
  if (!m_temp.valid()) return;
  const std::string path = std::move(m_tempPath);
  m_tempPath.clear();
  m_tempBytes = 0;
  // Both steps are tried before either error is thrown, so a failed close does not keep the file
  // from being deleted. If both fail, the close error is the one thrown.
  auto closed = os::closeFile(m_temp);
  auto removed = os::removeFile(path);
  if (!closed) {
    FILE_LOG(logERROR) << "unable to close temp file '" << path << "',  error " << closed.error();
    KV2FileException::ThrowOsError(closed.error(), path);
  }
  if (!removed) {
    FILE_LOG(logERROR) << "unable to delete temp file '" << path << "',  error " << removed.error();
    KV2FileException::ThrowOsError(removed.error(), path);
  }
}

bool KV2WriterAxn::InitFile(VDPStateMachine& machine, const std::string& folder) {
  FILE_LOG(logDEBUG) << "init file start";
  // A repeated call must not leave the previous temporary file behind.
  RemoveTemporary();
  // The margin leaves room for the 10 characters of "/kv2XXXXXX" and the terminator. Where
  // PATH_MAX is 4096, a folder of 4079 characters is accepted and one of 4080 refused.
  if (folder.empty() || folder.size() + 16 >= std::size_t(PATH_MAX)) {
    const int error = folder.empty() ? ENOENT : ENAMETOOLONG;
    FILE_LOG(logERROR) << "Unable to get temp file path" << "  last error " << error;
    throw COperationException("Unable to get temporary file path");
  }
  auto temp = os::createTemporaryFile(folder, "kv2");
  if (!temp) {
    FILE_LOG(logERROR) << "Unable to open temp file '" << folder << "/kv2XXXXXX',  last error " << temp.error();
    KV2FileException::ThrowOsError(temp.error(), folder);
    return false;
  }
  m_temp = std::move(temp.value().fd);
  m_tempPath = std::move(temp.value().path);
  m_tempBytes = 0;

  m_info.SetTimestampFrequency(machine.GetTimestampFreq(0, 0));
  Version version{};
  FileHeader fileHeader{};
  KV2ChannelHeaders headers;
  KV2HeadersFromStateMachine(machine).BuildAll(version, fileHeader, headers, m_info);
  WriteHeaders(version, fileHeader, headers);

  FILE_LOG(logDEBUG) << "write dump";
  SetTotal(kv2_page::kTotalsStateDump, m_output.Tell());
  {
    // Held for the whole dump, so that the state cannot change between its parts.
    const auto hold = machine.Acquire();
    DataWriterFromIWriter dump(m_output);
    machine.GetCollector().WriteState(dump, kDumpKinds, true, VDPSUBTYPE_ACK);
  }
  // The data area starts where the dump ends. Like the other totals, this reaches the file only at
  // the first checkpoint or at Finalize.
  SetTotal(kv2_page::kTotalsDataArea, m_output.Tell());
  FILE_LOG(logDEBUG) << "done init";
  return true;
}

void KV2WriterAxn::SetTimeOriginEvent(std::uint8_t source, std::uint16_t channel, bool useValue, std::int32_t value) {
  m_originSource = source;
  m_originChannel = channel;
  m_originUseValue = useValue;
  m_originValue = useValue ? value : 0;
}

// A packet exactly at the origin counts and gets time 0. Without an origin nothing passes, which
// also keeps callers from subtracting kNoOrigin.
bool KV2WriterAxn::IsAfterOrigin(const VDPHeader* vdp) const {
  return m_origin != kNoOrigin && std::int64_t(vdp->m_ts) >= m_origin;
}

bool KV2WriterAxn::WriteVDP(const VDPHeader* vdp) {
  switch (vdp->m_cType) {
    case VDPTYPE_RECORDINGSTARTSTOP:
      // Start/stop packets from other sources or with another subtype are accepted but stored
      // nowhere.
      if (vdp->m_cSourceId == 0 && vdp->m_cSubType == 0) RecordingAction(vdp);
      return true;
    case VDPTYPE_SPIKE: Spike(vdp); return true;
    case VDPTYPE_ANALOG_DEMUX_CONT: Continuous(vdp); return true;
    case VDPTYPE_DIGITAL:
    case VDPTYPE_DIGITALBIT: Event(vdp); return true;
    case VDPTYPE_NONSYNAPTRAVALUES: NonNative(vdp); return true;
    case VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION:
      // Not tested against the origin, so a description sent before recording starts still reaches
      // its builder.
      NonNativeBuilder(vdp->m_cSourceId, vdp->m_wChannel)->WriteDescription(vdp);
      return true;
    default: NonData(vdp); return true;
  }
}

void KV2WriterAxn::RecordingAction(const VDPHeader* vdp) {
  const std::uint8_t action = vdp->m_cExtra;
  const auto t = std::int64_t(vdp->m_ts);
  if (m_originSource != 0 && action == VDPSTARTSTOP_START) {
    // With an origin event the start only marks time 0, once.
    if (m_origin == kNoOrigin) m_startStop.AddEvent(0, VDPSTARTSTOP_START);
    return;
  }
  // Only the first start sets the origin; later ones are events on the same time line. A start at
  // 5000, a stop at 9000 and a start at 12000 are stored as 0, 4000 and 7000.
  if (action == VDPSTARTSTOP_START && m_origin == kNoOrigin) m_origin = t;
  if (m_origin == kNoOrigin || t < m_origin) return;
  if (action == VDPSTARTSTOP_STOP) m_lastStop = t - m_origin;
  m_startStop.AddEvent(t - m_origin, action);
}

// The first matching event fixes the origin for good. The event word is unsigned, so only
// configured values from 0 to 65535 can match.
void KV2WriterAxn::OriginEventTest(const VDPHeader* vdp) {
  if (m_origin != kNoOrigin || m_originSource == 0) return;
  if (vdp->m_cSourceId != m_originSource || vdp->m_wChannel != m_originChannel) return;
  if (m_originUseValue && std::int32_t(word6(vdp)) != m_originValue) return;
  m_origin = std::int64_t(vdp->m_ts);
}

void KV2WriterAxn::Spike(const VDPHeader* vdp) {
  if (!IsAfterOrigin(vdp) || !m_info.IsRecorded(vdp->m_cSourceId, vdp->m_wChannel)) return;
  // The length counts 16-bit words and a sample is a 4-byte float, so 96 words hold 48 samples.
  const auto samples = std::uint16_t(vdp->m_wLength / 2);
  KV2SpikeConsolidator* builder = SpikeBuilder(vdp->m_cSourceId, vdp->m_wChannel, samples);
  builder->AddSpike(std::int64_t(vdp->m_ts) - m_origin, vdp->m_cSubType, floatsOf(vdp), samples);
}

void KV2WriterAxn::Continuous(const VDPHeader* vdp) {
  const std::uint16_t channels = vdp->m_wChannel;
  if (!IsAfterOrigin(vdp) || channels == 0) return;
  const std::uint16_t perChannel = word6(vdp);
  // The counts come from the sender: a block claiming more samples than
  // its payload holds would be read past its end.
  if (std::uint64_t(channels) * perChannel * 4 > std::uint64_t(vdp->m_wLength) * 2) {
    Drop(vdp, "more samples than its payload holds");
    return;
  }
  const float* samples = floatsOf(vdp);
  const std::int64_t t = std::int64_t(vdp->m_ts) - m_origin;
  // With 65535 channels the counter wraps to 0 instead of passing the limit, and the second
  // condition ends the loop.
  for (std::uint16_t i = 1; i <= channels && i != 0; ++i) {
    if (!m_info.IsRecorded(vdp->m_cSourceId, i)) continue;
    KV2AnalogConsolidator* builder = AnalogBuilder(vdp->m_cSourceId, i);
    // Samples lie channel after channel: with 10 per channel, channel 3 starts at sample 20.
    if (builder != nullptr) builder->AddSamples(t, samples + std::size_t(i - 1) * perChannel, perChannel);
  }
}

void KV2WriterAxn::Event(const VDPHeader* vdp) {
  // Tested first, so that the event that sets the origin is itself stored, at time 0.
  OriginEventTest(vdp);
  if (!IsAfterOrigin(vdp)) return;
  DigitalBuilder(vdp->m_cSourceId, vdp->m_wChannel)->AddEvent(std::int64_t(vdp->m_ts) - m_origin, word6(vdp));
}

void KV2WriterAxn::NonNative(const VDPHeader* vdp) {
  if (!IsAfterOrigin(vdp)) return;
  if (vdp->m_wLength > KV2NonSynaptraConsolidator::kMaxBlockWords) {
    Drop(vdp, "a block longer than a page holds");
    return;
  }
  NonNativeBuilder(vdp->m_cSourceId, vdp->m_wChannel)
      ->AddBlock(std::int64_t(vdp->m_ts) - m_origin, bytesOf(vdp) + vdp_layout::kPayload, vdp->m_wLength,
                 word6(vdp));
}

void KV2WriterAxn::Drop(const VDPHeader* vdp, const char* why) {
  ++m_dropped;
  // The first and then every thousandth: a broken sender must not flood the log.
  if (m_dropped % 1000 != 1) return;
  FILE_LOG(logWARNING) << "dropped a packet of type " << unsigned(vdp->m_cType) << " from source "
                       << unsigned(vdp->m_cSourceId) << ": " << why << " (" << m_dropped << " dropped)";
}

void KV2WriterAxn::NonData(const VDPHeader* vdp) {
  const std::size_t bytes = vdp::sizeBytes(vdp);
  const std::uint8_t type = vdp->m_cType;
  // Commands and variables carry a 48-bit time in the payload, the next group a 64-bit timestamp
  // in the header. Other types are stored unchanged.
  const bool timed48 = type == VDPTYPE_CMD || type == VDPTYPE_VAR || type == VDPTYPE_ERRVAR;
  const bool timed64 = type == VDPTYPE_STARTSTOP || type == VDPTYPE_TRANSACTION;
  if (!timed48 && !timed64) {
    AppendToTemporary(bytesOf(vdp), bytes);
    return;
  }
  std::uint8_t* r = m_rebased.get();
  // Times are changed in a copy, since the packet is the caller's and const.
  std::memcpy(r, vdp, bytes);
  // Times before the origin become 0, so earlier settings apply from the recording's beginning.
  // With origin 5000, 4000 becomes 0 and 7000 becomes 2000.
  auto rebase = [this](std::int64_t t) {
    if (m_origin == kNoOrigin) return std::int64_t(0);
    return t - m_origin < 0 ? std::int64_t(0) : t - m_origin;
  };
  if (timed48) {
    const auto t = std::int64_t(byteorder::loadTime48(r + vdp_layout::kParamTime));
    byteorder::storeTime48(r + vdp_layout::kParamTime, std::uint64_t(rebase(t)));
  } else {
    byteorder::storeLe64(r + vdp_layout::kTimestamp, std::uint64_t(rebase(std::int64_t(vdp->m_ts))));
  }
  AppendToTemporary(r, bytes);
}

void KV2WriterAxn::AppendToTemporary(const std::uint8_t* record, std::size_t bytes) {
  if (!m_temp.valid()) return;
  // Written at an explicit offset that advances only after a complete write, so m_tempBytes stays
  // on a record boundary.
  auto written = os::writeFullyAt(m_temp.get(), m_tempBytes, record, bytes);
  if (written && written.value() == bytes) {
    m_tempBytes += bytes;
    return;
  }
  // A short write without an error code is treated as a full disk.
  const int error = written ? 0 : written.error();
  FILE_LOG(logERROR) << "unable to write to temp file '" << m_tempPath << "',  error " << error;
  // Only whole records stay, so the records after this one still line up.
  if (auto cut = os::truncateFile(m_temp.get(), m_tempBytes); !cut) {
    FILE_LOG(logERROR) << "unable to cut temp file '" << m_tempPath << "',  error " << cut.error();
  }
  if (error != 0) throw KV2FileException(KV2FileException::Cause::OsError, error, m_tempPath);
  throw KV2FileException(KV2FileException::Cause::DiskFull, 0, m_tempPath);
}

void KV2WriterAxn::SetEndTotals() {
  SetTotal(kv2_page::kTotalsTimeOrigin, std::uint64_t(m_origin));
  // The later of the last stop and the newest stored time: a stop at 9000 after data up to 8990
  // gives 9000.
  SetTotal(kv2_page::kTotalsDuration, std::uint64_t(std::max(m_lastStop, GetLatestTimestamp())));
}

// The temporary file is left alone here; its records join the recording only in Finalize.
void KV2WriterAxn::Checkpoint() {
  WriteAllPages();
  const std::uint64_t end = m_output.Tell();
  SetTotal(kv2_page::kTotalsChannelIndexArea, end);
  WriteAllIndexes();
  SetEndTotals();
  RewriteHeaders();
  // RewriteHeaders left the position among the headers; the next page belongs where these indexes
  // begin.
  m_output.Seek(end);
  // Armed only after the indexes are written: armed earlier, their first write would use up the
  // cut and they would stay in the file.
  m_output.Arm(end);
}

void KV2WriterAxn::CopyNonData() {
  if (!m_temp.valid()) return;
  const std::uint64_t begin = m_output.Tell();
  std::optional<KV2FileException> failure;
  if (auto synced = os::syncFile(m_temp.get()); !synced) {
    FILE_LOG(logERROR) << "unable to flush temp file '" << m_tempPath << "',  error " << synced.error();
    failure.emplace(KV2FileException::Cause::OsError, synced.error(), m_tempPath);
  }
  // An empty temporary file gives an empty buffer, and the loop below does not run.
  std::vector<std::uint8_t> piece(std::size_t(std::min<std::uint64_t>(m_tempBytes, kCopyPieceBytes)));
  try {
    for (std::uint64_t at = 0; at < m_tempBytes && !failure;) {
      // A file of 2.5 MiB is copied in pieces of 1, 1 and 0.5 MiB.
      const auto n = std::size_t(std::min<std::uint64_t>(m_tempBytes - at, kCopyPieceBytes));
      auto read = os::readFullyAt(m_temp.get(), at, piece.data(), n);
      if (!read || read.value() != n) {
        // Fewer bytes than m_tempBytes promises count as an I/O error.
        const int error = read ? EIO : read.error();
        FILE_LOG(logERROR) << "unable to read temp file '" << m_tempPath << "',  error " << error;
        failure.emplace(KV2FileException::Cause::OsError, error, m_tempPath);
        break;
      }
      m_output.Write(piece.data(), std::uint32_t(n));
      at += n;
    }
  } catch (const KV2FileException& e) {
    failure.emplace(e);
  }
  if (failure) {
    // A piece of a record would hide the indexes behind it: no area at all.
    m_output.Seek(begin);
    m_output.SetEndOfFile();
  }
  try {
    RemoveTemporary();
  } catch (const KV2FileException& e) {
    // The first failure is the one reported; an error in removing the file does not replace it.
    if (!failure) failure.emplace(e);
  }
  if (failure) throw *failure;
}

void KV2WriterAxn::Finalize() {
  FILE_LOG(logINFO) << "write unfinished pages";
  WriteAllPages();
  FILE_LOG(logINFO) << "write non-data";
  // If the copy fails, the output is cut back to this position and the index area starts here too,
  // which marks the non-data area as empty.
  SetTotal(kv2_page::kTotalsNonDataArea, m_output.Tell());
  std::optional<KV2FileException> failure;
  try {
    CopyNonData();
  } catch (const KV2FileException& e) {
    // The indexes and totals are still written: the data stays readable.
    failure.emplace(e);
  }
  FILE_LOG(logINFO) << "write page info";
  SetTotal(kv2_page::kTotalsChannelIndexArea, m_output.Tell());
  WriteAllIndexes();
  FILE_LOG(logINFO) << "write index";
  SetEndTotals();
  // Comes last because the totals need the positions of all areas before it.
  RewriteHeaders();
  if (failure) throw *failure;
}

std::uint64_t KV2WriterAxn::GetSize() { return m_output.GetTotal() + GetPendingBytes(); }
