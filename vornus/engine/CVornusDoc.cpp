/*
 * Moves definitions between files, the document's own state and the live system. Opening parses
 * records into m_state, tests the pools they ask for and only then calls the application's Define;
 * a failure before that point empties m_state again. Saving runs the other way: live definitions
 * are copied into m_state, written after a version record and committed as one file. Title, path
 * and modified flag are kept together through SetTitle, which the other setters call.
 */
#include "vornus/engine/CVornusDoc.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/state/KV2StateMachine.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/state/SettingsRecords.h"
#include "vornlib/state/StateCollector.h"
#include "vornlib/files/AtomicFileWriter.h"
#include "vornlib/packets/Kv2Layout.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/os/AtomicFile.h"
#include "vornlib/os/Namespace.h"
#include "vornlib/os/PresenceLock.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/VornusHost.h"
#include "vornus/engine/VornusOptions.h"

#include <fstream>
#include <map>
#include <vector>

namespace {

constexpr const char* kRestartText =
    "Please shut down and restart Synaptra, then load a valid vrs file or use the Topology Wizard to create a new "
    "topology.";
// A settings file is a few definitions; anything larger is not one.
constexpr std::uint64_t kMaxSettingsBytes = 64ull << 20;

using Bytes = std::vector<std::uint8_t>;

// The size is compared first because the subtraction is unsigned and would wrap for a string
// shorter than the tail.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads bytes [offset, offset + count) of a file; false when they are not
// all there.
bool readRange(std::ifstream& in, std::uint64_t offset, std::uint64_t count, Bytes& out) {
  // The buffer is allocated before anything is read, so callers must check count against the file
  // size or a limit first.
  out.resize(count);
  // An earlier short read leaves the stream in a failed state, in which the read below would fail
  // too.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
  return in.gcount() == static_cast<std::streamsize>(count);
}

}  // namespace

// "/data/a.kvx" gives "/data/a.vrs", and "/data/a.bin" gives "/data/a.bin.vrs". Whole components
// are compared, so "/data/../a.kvx" is refused while "/data/a..b.kvx" passes.
std::string AutosavePathFor(const std::string& recordingPath) {
  if (recordingPath.empty() || recordingPath[0] != '/') return {};
  // The last component has no slash after it, so end becomes the size and start moves to size + 1,
  // which ends the loop. A trailing slash gives one empty component with start equal to the size,
  // still a valid position for compare; one further would throw.
  for (std::size_t start = 0; start <= recordingPath.size();) {
    const std::size_t slash = recordingPath.find('/', start);
    const std::size_t end = slash == std::string::npos ? recordingPath.size() : slash;
    if (recordingPath.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  std::string path = recordingPath;
  if (endsWith(path, ".kvx")) path.resize(path.size() - 4);
  return path + ".vrs";
}

CVornusDoc::CVornusDoc(CVornusApp& app) : m_app(app) {}

bool CVornusDoc::OnNewDocument() {
  m_state.Clear();
  m_path.clear();
  m_app.DeletePlayback();
  m_app.Define(true);
  SetTitle("Untitled");
  SetModifiedFlag(false);
  return true;
}

void CVornusDoc::ShowNotValid(const std::string& path) {
  m_app.ShowMessage(path + " is not a valid vrs file.");
  m_app.ShowMessage(kRestartText);
}

// Tells the kind from the first two 16-byte records, then reads the rest accordingly. On failure
// m_state may hold some of the records and kind means nothing; OnOpenDocument clears the state.
bool CVornusDoc::Load(const std::string& path, Kind& kind) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    m_app.ShowMessage("File " + path + " not found.");
    m_app.ShowMessage(kRestartText);
    return false;
  }
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  Bytes head;
  // The tests run left to right: the size first, then the read, and only then a look at the bytes.
  // An empty file stops at the first.
  if (size < 16 || !readRange(in, 0, 16, head) || head[0] != VDPTYPE_VERSION || vdp::sizeBytes(head.data()) != 16) {
    ShowNotValid(path);
    return false;
  }
  // A recording starts with its file index right after the version.
  Bytes second;
  // A file of exactly 16 bytes has no second record and is treated as settings with an empty
  // record area.
  if (size >= 32 && readRange(in, 16, 16, second) && second[0] == VDPTYPE_FILEINDEX) {
    kind = Kind::Recording;
    return LoadRecordingHead(in, size, path);
  }
  kind = Kind::Settings;
  // Checked before the read because settings are taken into memory in one piece; the limit is
  // 67108864 bytes.
  if (size > kMaxSettingsBytes) {
    ShowNotValid(path);
    return false;
  }
  Bytes all;
  if (!readRange(in, 16, size - 16, all)) {
    m_app.ShowMessage("Error reading file!");
    return false;
  }
  vdp::Walker walk(all);
  // Held until the last record is in, so nobody who acquires the document sees part of the load.
  const auto hold = m_state.Acquire();
  // A file cut at a record boundary reads whole; only its open dump shows the cut.
  bool dumpOpen = false;
  while (auto record = walk.next()) {
    const std::uint8_t type = (*record)[0];
    // Each record is tested against the topology built by the records before it, so it must be
    // written before the next one is tested.
    if (!settings_records::Fits(*record, m_state.GetTopology())) {
      m_app.ShowMessage("Error reading file!");
      return false;
    }
    // A begin marker opens the dump and an end marker closes it; other configuration records leave
    // the flag alone.
    if (type == VDPTYPE_CFG)
      if (auto cfg = vdp::CfgReader::read(*record); cfg && cfg->isStateDumpMarker()) dumpOpen = cfg->marksDumpBegin();
    m_state.Write(reinterpret_cast<const VDPHeader*>(record->data()));
  }
  // Two kinds of cut are caught here: inside a record, where the walker does not reach a proper
  // end, and between records, where the dump stays open.
  if (walk.status() != vdp::Walker::Status::End || dumpOpen) {
    m_app.ShowMessage("Error reading file!");
    return false;
  }
  return true;
}

// Starts again at offset 0, so the order check also sees the version and the file index. The only
// way to succeed is to reach the data area; the end of the file, a bad record or a wrong order all
// end in the message below.
bool CVornusDoc::LoadRecordingHead(std::ifstream& in, std::uint64_t size, const std::string& path) {
  // The head of a recording, record by record in the order a recording lays
  // it out, up to its data: the state dump among it fills the document.
  KV2StateMachine order;
  const auto hold = m_state.Acquire();
  Bytes header;
  Bytes record;
  for (std::uint64_t at = 0; at < size;) {
    // The first 16 bytes tell the record's length, after which the whole record is read from the
    // same offset. The limit applies to the head alone, so a recording itself may be far larger.
    if (at > kMaxSettingsBytes || !readRange(in, at, 16, header)) break;
    const std::size_t bytes = vdp::sizeBytes(header.data());
    // The data's first page may be longer than any pool VDP.
    const bool fits = IsValidVDP(header.data()) || kv2_layout::isPageType(header[vdp_layout::kType]);
    // The length comes from the file, so it is held against the file size before a buffer of that
    // length is allocated.
    if (!fits || at + bytes > size || !readRange(in, at, bytes, record)) break;
    const auto* vdp = reinterpret_cast<const VDPHeader*>(record.data());
    order.Write(vdp);
    // Tested before the comparison below, so a violated order is not mistaken for the data area,
    // whatever its value.
    if (order.GetState() == KV2StateMachine::kViolated) break;
    // Returns before the write below, so the first data record does not enter the document.
    if (order.GetState() >= KV2StateMachine::kInDataArea) return true;
    m_state.Write(vdp);
    at += bytes;
  }
  ShowNotValid(path);
  return false;
}

// Names are checked in every network mode, memory only when the server makes the pools itself. The
// state lock covers just the inner block and is released before the memory question goes to the
// application.
bool CVornusDoc::PoolsCanBeMade(const std::string& path) {
  std::uint64_t asked = 0;
  const VornusOptions& options = m_app.GetHost().GetOptions();
  {
    const auto hold = m_state.Acquire();
    const auto& pools = m_state.GetTopology().DataPools();
    std::map<std::string, std::uint8_t> names;
    for (const auto& [id, pool] : pools) {
      // For a name already taken, emplace adds nothing and returns the earlier entry. If pool 1 is
      // "Main" and pool 3 then asks for "Main", other->second is 1 and the message names 1 and 3.
      const auto [other, fresh] = names.emplace(pool->name, id);
      if (!fresh || IsReservedPoolName(id, pool->name)) {
        m_app.ShowMessage(fresh ? FormatText("Data pool %d may not be named '%s'.", id, pool->name.c_str())
                                : FormatText("Data pools %d and %d are both named '%s'.", other->second, id,
                                             pool->name.c_str()));
        ShowNotValid(path);
        return false;
      }
      // Adds the size of the whole mapping, not the bare pool size, so that it can be compared
      // with the memory the machine must back.
      asked += pool_layout::mappingSize(DataPoolUnits(options, pool->size));
    }
    // Without definitions Define asks for "Main" of the default size.
    if (pools.empty()) asked = pool_layout::mappingSize(DataPoolUnits(options, 0));
  }
  // A client's pools are the remote server's.
  if (m_app.GetNetworkMode() == 2) return true;
  // The pools held now go before the file's are made.
  const std::string refusal = m_app.PoolMemoryRefusal(asked, m_app.HeldPoolBytes());
  if (refusal.empty()) return true;
  m_app.ShowMessage(path + ": " + refusal + ".");
  m_app.ShowMessage(kRestartText);
  return false;
}

// Everything that can refuse the file comes before playback or Define is touched. Once Define has
// been called the result is true.
bool CVornusDoc::OnOpenDocument(const std::string& path, bool autoLoad) {
  if (!FileExists(path)) {
    m_app.ShowMessage("File " + path + " not found.");
    m_app.ShowMessage(kRestartText);
    return false;
  }
  // The client holds its single-instance lock while it runs.
  if (!autoLoad && os::PresenceLock::exists("VornusIsRunning") && os::PresenceLock::exists("VornControl")) {
    m_app.ShowMessage(
        "Please shut down VornControl before loading a new vrs file. If VornControl does not appear to be running, "
        "wait for it to display an error message and exit, then start Server, then VornControl.");
    return false;
  }
  // The file is read into an empty document: nothing of an earlier one mixes in.
  m_state.Clear();
  Kind kind = Kind::Settings;
  // The pools are looked at only after a complete load. Clearing on failure keeps half a file from
  // being taken for a document.
  if (!Load(path, kind) || !PoolsCanBeMade(path)) {
    m_state.Clear();
    return false;
  }
  SetModifiedFlag(false);
  // Playback is opened or dropped before Define, so Define already finds the server in the right
  // role.
  if (kind == Kind::Recording)
    m_app.OpenPlaybackFile(path);
  else
    m_app.DeletePlayback();
  m_app.Define(true);
  // A mapping belongs to the topology it was loaded for, so one left from before is dropped when
  // the user opens another file.
  if (!autoLoad && m_app.HasChannelMapping()) {
    m_app.ClearChannelMapping();
    m_app.ShowMessage(
        "Note: The current channel mapping has been disabled for the new topology. Reload the cmf file (see Global "
        "Options) to re-enable it.");
  }
  return true;
}

// Takes the document's lock first and the live one second. Code that needs both must keep this
// order, or two threads can block each other. The old contents are cleared first, so a device or
// pool removed from the live system does not stay in the document.
void CVornusDoc::CopyLiveDefinitions() {
  VDPStateMachine& live = *m_app.GetStateMachine();
  m_state.Clear();
  const auto docHold = m_state.Acquire();
  const auto hold = live.Acquire();
  live.GetCollector().WriteState(m_state,
                                 StateCollector::kDevices | StateCollector::kSources | StateCollector::kDataPools |
                                     StateCollector::kDisplayInfo,
                                 true, VDPSUBTYPE_ACK);
}


// The device settings are collected before the copy, so that they are in the live state when it is
// taken. The document holds the live definitions from then on, even when writing the file fails.
bool CVornusDoc::OnSaveDocument(const std::string& path) {
  m_app.LogMessage(("Saving configuration to file: " + path).c_str());
  m_app.CollectDevSettings();
  CopyLiveDefinitions();
  auto file = os::AtomicFile::create(path);
  if (!file) {
    m_app.ShowMessage("Unable to open file for writing!");
    m_app.LogWarning(file.error().c_str());
    return false;
  }
  // Must be the first record: Load refuses a file that does not begin with it.
  const VdpBuffer version = vdp::buildVersion();
  if (!file->write(version.data(), version.size())) {
    m_app.ShowMessage("Unable to write version VDP to file!");
    return false;
  }
  AtomicFileWriter writer(*file);
  {
    const auto hold = m_state.Acquire();
    m_state.GetCollector().WriteState(writer,
                                      StateCollector::kDevices | StateCollector::kSources |
                                          StateCollector::kDataPools | StateCollector::kDisplayInfo,
                                      true, VDPSUBTYPE_ACK);
  }
  // Nothing counts as saved until the whole file is on disk under its name.
  if (auto committed = file->commit(); !committed) {
    m_app.ShowMessage("The settings could not be saved: " + committed.error());
    return false;
  }
  SetModifiedFlag(false);
  return true;
}

// The document stays empty here because a client's definitions come from the remote server.
void CVornusDoc::OpenClientMode() {
  m_state.Clear();
  m_path.clear();
  m_app.DeletePlayback();
  SetModifiedFlag(false);
  SetTitle("Client Mode");
}

void CVornusDoc::TakeServerState() { CopyLiveDefinitions(); }

// Returns false without a message when no recording is named. After success the saved file becomes
// the document's path, so the title and the recent files follow it.
bool CVornusDoc::AutosaveVrs() {
  const std::string recording = m_app.GetRecordingPath();
  if (recording.empty()) return false;
  const std::string path = AutosavePathFor(recording);
  if (path.empty()) {
    m_app.LogWarning(("Not saving settings beside the recording " + recording + ": the path must be absolute").c_str());
    return false;
  }
  if (!OnSaveDocument(path)) return false;
  SetPathName(path);
  m_app.LogMessage(("Autosaved " + path).c_str());
  return true;
}

// Passing the present title through SetTitle again is what adds or removes the star.
void CVornusDoc::SetModifiedFlag(bool modified) {
  m_modified = modified;
  SetTitle(m_title);
}

// Removes all trailing stars before adding one, so "rig.vrs*" set again while modified does not
// grow to "rig.vrs**". A name that really ends in a star loses it.
void CVornusDoc::SetTitle(const std::string& title) {
  std::string t = title;
  while (!t.empty() && t.back() == '*') t.pop_back();
  if (m_modified) t += '*';
  m_title = t;
}

// The full path is kept, but the title shows the last component: "/data/rig.vrs" becomes
// "rig.vrs".
void CVornusDoc::SetPathName(const std::string& path) {
  m_path = path;
  const auto slash = path.rfind('/');
  SetTitle(slash == std::string::npos ? path : path.substr(slash + 1));
  m_app.AddRecentFile(path);
}
