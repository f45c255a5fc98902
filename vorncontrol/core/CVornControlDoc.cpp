/*
 * Loads .vrc settings files into the server and saves the server's settings to such files. Opening
 * runs in a fixed order: defaults are sent, the file's records are read into m_state, timestamp
 * frequency and topology are compared with those of the application's state machine, and then the
 * file's options are applied and its settings replayed as requests. Saving does not use m_state:
 * it asks for a state dump and writes out the application's state machine. The two states have a
 * lock each, and the application's is taken first where both are held.
 */
#include "vorncontrol/core/CVornControlDoc.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/DPHandleWriter.h"
#include "vorncontrol/core/RequestBuilders.h"
#include "vorncontrol/core/SettingsReplay.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/files/AtomicFileWriter.h"
#include "vornlib/os/AtomicFile.h"
#include "vornlib/os/PresenceLock.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/state/SettingsRecords.h"
#include "vornlib/state/StateCollector.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <vector>

namespace {

constexpr const char* kServerPresence = "VornusIsRunning";
// Far above any system's settings; a larger file is not one.
constexpr std::uint64_t kMaxVrcBytes = 256ull << 20;
// Parameters below this of source 0 are the server's own (state, arming,
// creator records): nothing answers them, or the server acts on them.
constexpr std::uint16_t kFirstSourceZeroSetting = 100;

constexpr const char* kTimestampText =
    "This vrc file cannot be loaded because it was saved with a different timestamp resolution (25 vs 1 "
    "microsecond) than the current setting in Server. Please shut down VornControl and change the timestamp "
    "resolution in Server before restarting VornControl and loading this vrc file.";
constexpr const char* kTopologyText =
    "This vrc file cannot be loaded because it was created with a different topology (vrs) than the one currently "
    "loaded in Server. Please shut down VornControl and load or create a compatible vrs in Server before "
    "proceeding.";

// The size test comes first, so the subtraction cannot wrap for a string shorter than the tail.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Collects the requests a replay sends.
class RequestList : public DataWriter {
 public:
  explicit RequestList(std::function<bool(std::uint8_t)> served) : m_served(std::move(served)) {}
  // Returns true for the records it leaves out as well, so that filtering one does not look like a
  // failed write to whoever feeds the list.
  bool Write(const VDPHeader* vdp) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
    // Byte 0 is the record type and byte 1 the source. Records dropped here are not added to
    // unserved, so the log line in Replay speaks only of settings whose source has no client.
    if (b[0] == VDPTYPE_CFG && b[1] == 0 && vdp->m_wChannel < kFirstSourceZeroSetting) return true;
    // A passive device's source (electrodes) has no device client to
    // answer; the server states its values from the definitions.
    if (b[1] != 0 && !m_served(b[1])) {
      ++unserved;
      return true;
    }
    // The list is used after Replay has released the state's lock, so it keeps its own copy of the
    // bytes instead of the pointer.
    VdpBuffer copy(vdp::sizeBytes(vdp));
    std::memcpy(copy.data(), b, copy.size());
    requests.push_back(std::move(copy));
    return true;
  }
  std::vector<VdpBuffer> requests;
  std::size_t unserved = 0;

 private:
  std::function<bool(std::uint8_t)> m_served;
};

// The file's axis requests carry the axes the server had when it was saved;
// the loaded options may name others. The server's echo of whatever is sent
// last becomes the client's axes, so the options' axes go out in place of
// the file's. True when the list held a request of the parameter.
bool SendAxesInstead(std::vector<VdpBuffer>& requests, std::uint16_t parameterId, const FeatureSpace& axes) {
  // Each matching request is replaced where it stands, so the order of the replay does not change.
  // If none matches, the list is left as it was and the caller sends the axes separately.
  bool held = false;
  for (VdpBuffer& request : requests) {
    const std::uint8_t* b = request.data();
    if (b[0] != VDPTYPE_CMD || byteorder::loadLe16(b + 4) != parameterId) continue;
    VdpBuffer replaced = BuildFeatureSpaceRequest(parameterId, b[1], axes);
    // Unit, channel and time as the file has them.
    std::memcpy(replaced.data() + 7, b + 7, sizeof(VDPHeader) - 7);
    // This has to follow the copy above, because b points into the buffer that the assignment
    // replaces.
    request = std::move(replaced);
    held = true;
  }
  return held;
}

}  // namespace

// "run1.kvx" has 8 characters, is cut to 4 and becomes "run1.vrc". Another ending is kept, so
// "run1.dat" gives "run1.dat.vrc"; the comparison minds case, so "run1.KVX" gives "run1.KVX.vrc".
// An empty path stays empty, which AutoSave takes as nothing to save.
std::string AutoSavePathFor(const std::string& kvxPath) {
  if (kvxPath.empty()) return {};
  std::string path = kvxPath;
  if (endsWith(path, ".kvx")) path.resize(path.size() - 4);
  return path + ".vrc";
}

CVornControlDoc::CVornControlDoc(CVornControlApp& app) : m_app(app) {}

// Empties the document alone; nothing is sent to the server here.
bool CVornControlDoc::OnNewDocument() {
  m_state.Clear();
  m_path.clear();
  m_modified = false;
  return true;
}

void CVornControlDoc::SetPathName(const std::string& path) {
  m_path = path;
  m_app.AddRecentDocument(path);
}

// Adds the file's records to m_state, so the caller must clear it first. Once records are being
// read, a refusal empties m_state again, so that no half-read file is left behind.
bool CVornControlDoc::ReadFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  try {
    std::ifstream in(path, std::ios::binary);
    // With badbit alone, a device error throws into the handlers below, while a failed open or a
    // short read sets failbit and is tested by hand.
    in.exceptions(std::ios::badbit);
    if (!in) throw std::runtime_error(FormatText("Cannot open %s", path.c_str()));
    in.seekg(0, std::ios::end);
    // A failed seek makes tellg return -1, which turns into the largest 64-bit value here and is
    // stopped by the limit before the resize.
    const auto size = std::uint64_t(in.tellg());
    if (size > kMaxVrcBytes) throw std::runtime_error(FormatText("%s is too large for a .vrc file", path.c_str()));
    bytes.resize(size);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    if (std::uint64_t(in.gcount()) != size) throw std::runtime_error(FormatText("Cannot read %s", path.c_str()));
  } catch (const std::exception& e) {
    m_app.m_frame.Ask({e.what()});
    return false;
  } catch (...) {
    m_app.m_frame.Ask({"Unable to open configuration file"});
    return false;
  }
  // The length is tested first, so the record header is examined only when at least 16 bytes are
  // there. An empty file gets through the reading above and is turned away here.
  if (bytes.size() < 16 || bytes[0] != VDPTYPE_VERSION || vdp::sizeBytes(bytes.data()) != 16) {
    VORN_LOG(0, "%s is not a .vrc file: it does not begin with a version record", path.c_str());
    return false;
  }
  VORN_LOG(0, "Loading configuration from file: %s", path.c_str());
  const auto refuse = [&](const char* why) {
    m_app.m_frame.Ask({FormatText("%s %s: it is not loaded.", path.c_str(), why)});
    VORN_LOG(0, "Configuration not loaded from %s: %s", path.c_str(), why);
    m_state.Clear();
    return false;
  };
  auto lock = m_state.Acquire();
  vdp::Walker walk(bytes);
  // Tells a stop at a recording marker from a walk that broke off: after the marker, the walker's
  // end status is not asked for. An open state dump is refused in both cases.
  bool stopped = false;
  bool dumpOpen = false;
  bool first = true;
  while (auto record = walk.next()) {
    const std::uint8_t type = (*record)[0];
    // A recording that follows the state is not part of it.
    if (type == VDPTYPE_RECORDINGSTARTSTOP) {
      stopped = true;
      break;
    }
    // The version record was checked above and is exempt. Every later record is judged against the
    // topology built from the records before it, so the check and the Write below must alternate
    // record by record.
    if (!first && !settings_records::Fits(*record, m_state.GetTopology()))
      return refuse("holds a record that no .vrc file holds");
    first = false;
    // The latest marker decides: a begin opens the dump and an end closes it. A file without
    // markers never opens one and passes the test after the loop.
    if (type == VDPTYPE_CFG)
      if (auto cfg = vdp::CfgReader::read(*record); cfg && cfg->isStateDumpMarker()) dumpOpen = cfg->marksDumpBegin();
    m_state.Write(reinterpret_cast<const VDPHeader*>(record->data()));
  }
  // A damaged file must not load as whole: the records end inside one, or
  // the state they frame never closes.
  if (!stopped && walk.status() != vdp::Walker::Status::End) return refuse("ends inside a record");
  if (dumpOpen) return refuse("ends before the state it holds is complete");
  return true;
}

// Returns true only when the file's options have set the axes in the application. A layout alone
// does not count, since the result decides whether Replay puts those axes in place of the file's
// own.
bool CVornControlDoc::ApplyVrcOptions() {
  VornControlOptions& options = m_app.m_frame.Options();
  if (!options.m_bPersistLayoutToVrc) return false;
  std::string optionsText, layoutText;
  bool hasOptions = false, optionsReadable = false, hasLayout = false, axesApplied = false;
  {
    // The texts are copied out under the lock, so that the calls into the frame and the
    // application below run without it.
    auto lock = m_state.Acquire();
    const auto textOf = [&](std::uint16_t id, std::string& text) {
      const VDPHeader* cfg = m_state.GetCollector().GetCfg(0, id);
      if (!cfg) return false;
      const auto* b = reinterpret_cast<const std::uint8_t*>(cfg);
      const std::size_t size = vdp::sizeBytes(cfg);
      const auto payload = vdp::textIn({b + sizeof(VDPHeader), size - sizeof(VDPHeader)});
      text = payload ? std::string(*payload) : std::string();
      return bool(payload);
    };
    // Kept apart from optionsReadable so that options which are present but unreadable are logged,
    // while a file without options passes in silence.
    hasOptions = m_state.GetCollector().GetCfg(0, vdp_param::VRC_OPTIONS) != nullptr;
    optionsReadable = textOf(vdp_param::VRC_OPTIONS, optionsText);
    hasLayout = textOf(vdp_param::VRC_LAYOUT, layoutText);
  }
  if (hasOptions) {
    SettingsDocument document;
    if (optionsReadable &&
        document.FromXml(QByteArray::fromStdString(optionsText)) == SettingsDocument::LoadResult::Loaded &&
        document.Root().Name() == "Settings") {
      VornControlVrcOptions& vrc = m_app.m_frame.VrcOptions();
      SettingsExchange section = SettingsExchange::ForLoading(document).Section("VornControl");
      vrc.DoPropExchange(section);
      m_app.SetFeatureAxes(std::uint16_t(vrc.m_xFeature), std::uint16_t(vrc.m_yFeature), std::uint16_t(vrc.m_zFeature));
      m_app.SetTrodalFeatureAxes(std::uint16_t(vrc.m_trodalFeatureX), std::uint16_t(vrc.m_trodalFeatureY), 4);
      axesApplied = true;
    } else {
      VORN_LOG(0, "Failed to load PRM_VRC_OPTIONS from the .vrc file - skipping");
    }
  }
  if (hasLayout) m_app.m_frame.LoadLayoutFromXml(layoutText);
  return axesApplied;
}

// False means that the replay did not run for want of a connection, and replyCursor is then
// unchanged. Settings that the server refuses or leaves unanswered are reported to the user, but
// the result is still true.
bool CVornControlDoc::Replay(const std::string& path, bool optionsNameAxes, std::uint64_t& replyCursor) {
  // Asked before the file's state is locked: the application's lock comes
  // first wherever both are held.
  std::array<bool, 256> served{};
  // Entry 0 stays false and is never looked up, because RequestList asks only about sources other
  // than 0.
  for (int source = 1; source < 256; ++source) served[std::size_t(source)] = m_app.ProducesData(std::uint8_t(source));
  RequestList list([&served](std::uint8_t source) { return served[source]; });
  {
    auto lock = m_state.Acquire();
    // The state's values are turned into requests here and merely collected. Sending waits until
    // the lock is released, as the replay pumps the frame's messages while it runs.
    m_state.GetCollector().WriteState(list, StateCollector::kCfgValues | StateCollector::kCmdValues, false,
                                      VDPSUBTYPE_REQ);
  }
  if (list.unserved != 0)
    VORN_LOG(0, "%zu settings of sources that no device client serves are not sent", list.unserved);
  // Both start as true, so that without axes from the options no extra definitions are sent after
  // the replay.
  bool axesHeld = true, trodalAxesHeld = true;
  if (optionsNameAxes) {
    axesHeld = SendAxesInstead(list.requests, vdp_param::SORT_FEATURESPACE_DEF, m_app.CopyFeatureSpace());
    trodalAxesHeld =
        SendAxesInstead(list.requests, vdp_param::SORT_TRODAL_FEATURESPACE_DEF, m_app.CopyTrodalFeatureSpace());
  }
  // Opened before the first request goes out, so a failed connection means that none of the file's
  // settings has been sent.
  ClientCxn replies;
  if (m_app.m_pConfigCxn == nullptr || replies.Open("Config", true, true) != 0) {
    m_app.m_frame.Ask({"The settings cannot be sent: there is no connection to the server."});
    VORN_LOG(0, "Configuration not loaded from %s: not connected", path.c_str());
    return false;
  }
  DPHandleWriter writer(*m_app.m_pConfigCxn);
  SettingsReplay replay(writer, replies, [this] { m_app.m_frame.PumpMessages(); }, m_app.m_iReplayWindow,
                        m_app.m_iReplayTimeoutMs);
  const SettingsReplay::Outcome outcome = replay.Run(list.requests);
  // Taken before the axis definitions below are sent. OnOpenDocument uses it to limit how long the
  // option axes are held and to renew the analysed marks.
  replyCursor = replies.GetCursor();
  // A file without axis requests: sent as at connection, unexamined.
  if (!axesHeld) m_app.SendFeatureSpaceDef(0);
  if (!trodalAxesHeld) m_app.SendTrodalFeatureSpaceDef(0);
  for (const std::string& problem : outcome.problems) VORN_LOG(0, "WARNING: %s", problem.c_str());
  VORN_LOG(0, "Loaded configuration from %s: %zu settings sent, %zu acknowledged, %zu not applicable, %zu refused, "
           "%zu unanswered", path.c_str(), outcome.sent, outcome.acknowledged, outcome.notApplicable, outcome.refused,
           outcome.unanswered);
  if (!outcome.Clean()) {
    // With 2 refused and 3 unanswered the text says 5; settings that are not applicable are
    // counted only in the log.
    std::string text = FormatText("The server did not take %zu of the settings in %s:", outcome.refused + outcome.unanswered,
                                  path.c_str());
    constexpr std::size_t kShown = 20;
    // At most 20 problems are listed: with 23, the text shows 20 and ends with "... and 3 more".
    // The log has them all.
    for (std::size_t i = 0; i < outcome.problems.size() && i < kShown; ++i) text += "\n" + outcome.problems[i];
    if (outcome.problems.size() > kShown)
      text += FormatText("\n... and %zu more (see the log)", outcome.problems.size() - kShown);
    m_app.m_frame.Ask({text});
  }
  return true;
}

// The first two checks come before anything is changed. From the resets on, nothing is rolled
// back: a load that fails later leaves the defaults that were sent, not the earlier settings.
bool CVornControlDoc::OnOpenDocument(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    m_app.m_frame.Ask({FormatText("File %s not found!", path.c_str())});
    return false;
  }
  if (m_app.m_iServerState >= 7) {
    m_app.m_frame.Ask({"Please stop data acquisition before loading a vrc file."});
    return false;
  }
  // The client and the server start from the defaults, so that a setting
  // the file does not hold does not survive from before.
  m_app.ResetShownSnapshots();
  m_app.ResetSpikeSampleSets();
  m_app.ClearEnableCache();
  m_app.SendDefaultSettings();
  // The file's layout brings the overview's channels; none stay from before.
  if (ClientMultiVornPane* multiVorn = m_app.m_frame.FindMultiVornPane()) {
    multiVorn->ClearSavedChannelList();
    multiVorn->RemoveChannel(0, 0);
  }
  m_app.m_frame.CreateViewLayout();

  m_state.Clear();
  if (!ReadFile(path)) return false;
  double ours, theirs;
  {
    // Plain numbers are copied out, so the two locks can be taken one after the other. The
    // topologies further down are compared in place and need both at once.
    auto lock = m_app.m_pStateMachine->Acquire();
    ours = m_app.m_pStateMachine->GetTimestampFreq(0, 0);
  }
  {
    auto lock = m_state.Acquire();
    theirs = m_state.GetTimestampFreq(0, 0);
  }
  const auto refuse = [&](const char* text, const char* why) {
    m_app.m_frame.Ask({text});
    // Unlike a file that cannot be read, a mismatch with the server also turns this option off.
    m_app.m_frame.Options().m_bAutoLoadVrc2 = false;
    VORN_LOG(0, "Configuration not loaded from %s: %s", path.c_str(), why);
    return false;
  };
  // The comparison is exact. It comes before the topology, so a file that differs in both is
  // refused with the timestamp text.
  if (ours != theirs) return refuse(kTimestampText, "another timestamp resolution");
  bool same;
  {
    auto lock = m_app.m_pStateMachine->Acquire();
    auto docLock = m_state.Acquire();
    same = CompareTopologies(m_app.m_pStateMachine->GetTopology(), m_state.GetTopology());
  }
  if (!same) return refuse(kTopologyText, "another topology");
  // The snapshots that follow must not set gains, thresholds, PCA and units
  // over the ones just loaded.
  const bool disableAuto = m_app.m_frame.Options().m_bDisableAutoAfterLoadingVRC;
  // Done here for the replay, during which messages are pumped, and once more after it.
  if (disableAuto) m_app.SetAllSnapshotsAnalysed(false);
  const bool optionsNameAxes = ApplyVrcOptions();
  // Where the replies will end is not known yet, so the axes are held without limit. After the
  // replay the limit is lowered to replyCursor; if the replay fails, the hold is released.
  if (optionsNameAxes) m_app.HoldOptionAxesUntil(std::numeric_limits<std::uint64_t>::max());
  std::uint64_t replyCursor = 0;
  if (!Replay(path, optionsNameAxes, replyCursor)) {
    m_app.ReleaseOptionAxes();
    return false;
  }
  if (optionsNameAxes) m_app.HoldOptionAxesUntil(replyCursor);
  // The replies restart the collections they touch, in the ticks that read
  // them (some during the replay, the rest after it).
  if (disableAuto) {
    m_app.SetAllSnapshotsAnalysed(false);
    m_app.RenewAnalysedMarksAt(replyCursor);
  }
  m_modified = false;
  return true;
}

// Writes the state of the server as the application knows it, not the document's m_state. The
// path, the recent list and m_state are left alone, and m_modified is cleared only after the
// commit has succeeded.
bool CVornControlDoc::OnSaveDocument(const std::string& path) {
  if (!os::PresenceLock::exists(kServerPresence)) {
    m_app.m_frame.Ask({"Server isn't running - can't save vrc!"});
    return false;
  }
  // The validity test that follows relies on this request: it tells whether the dump has arrived.
  m_app.RequestStateDump(true);
  // A partial state must not be saved as whole.
  if (!m_app.IsTopologyValid()) {
    m_app.m_frame.Ask({FormatText("The state of the server did not arrive: %s is not saved.", path.c_str())});
    VORN_LOG(0, "Configuration not saved to %s: the state dump did not complete", path.c_str());
    return false;
  }
  auto file = os::AtomicFile::create(path);
  if (!file) {
    m_app.m_frame.Ask({"Unable to open file for writing!"});
    VORN_LOG(0, "%s", file.error().c_str());
    return false;
  }
  // Must be the first record, since ReadFile rejects a file that does not begin with a version
  // record of 16 bytes.
  const VdpBuffer version = vdp::buildVersion();
  if (!file->write(version.data(), version.size())) {
    m_app.m_frame.Ask({"Unable to write version VDP to file!"});
    return false;
  }
  // Has to come before WriteState, so that the creator's records are in the state when it is
  // written.
  m_app.StoreCreatorInfo(*m_app.m_pStateMachine);
  AtomicFileWriter writer(*file);
  {
    auto lock = m_app.m_pStateMachine->Acquire();
    // Devices, sources and data pools are written besides the values, because OnOpenDocument
    // compares the file's topology before it loads anything. The records go out as
    // acknowledgements; Replay later turns the values into requests.
    m_app.m_pStateMachine->GetCollector().WriteState(
        writer,
        StateCollector::kDevices | StateCollector::kSources | StateCollector::kDataPools |
            StateCollector::kCfgValues | StateCollector::kCmdValues,
        true, VDPSUBTYPE_ACK);
  }
  if (auto committed = file->commit(); !committed) {
    m_app.m_frame.Ask({"The settings could not be saved: " + committed.error()});
    VORN_LOG(0, "Configuration not saved to %s: %s", path.c_str(), committed.error().c_str());
    return false;
  }
  VORN_LOG(0, "Saved configuration to file: %s", path.c_str());
  m_modified = false;
  return true;
}

// The path follows the recording's. The document takes it, and the recent list gets it, only after
// the save has succeeded.
void CVornControlDoc::AutoSave() {
  const std::string path = AutoSavePathFor(m_app.GetKvxPath());
  if (path.empty()) return;
  if (!OnSaveDocument(path)) return;
  SetPathName(path);
}
