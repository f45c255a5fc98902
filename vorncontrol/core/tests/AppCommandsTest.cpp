// The application's menu commands on the test's own pools with a responder
// answering the requests: the entry that runs them and the one that reads
// their rules from the application's state, the last-used .vrc file, the
// channel-mapping dialog's outcome, Rename Channels, Reset Drop Count and a
// state dump that outlasts its wait.

#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/os/PresenceLock.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/pools/ClientCxn.h"

#include "ClientFixture.h"
#include "support/TestEnv.h"

#include <cstring>
#include <fstream>
#include <optional>

using namespace clienttest;
using namespace vdp_param;

namespace {

// The same builder makes both ends of a dump; only the begin flag tells the opening marker from
// the closing one.
Bytes marker(bool begin) { return testsupport::bytesOf(vdp::buildStateDumpMarker({.begin = begin})); }

// Subtype ACK makes this the server's announcement of the map file in use, not a request to change
// it. The channel-mapping test feeds it to the application so that the dialog has a file to open
// on.
Bytes chanMapFileName(const std::string& path) {
  return testsupport::bytesOf(
      vdp::buildCmdText({.sourceId = 0, .parameterId = CHANMAP_FILENAME, .subtype = VDPSUBTYPE_ACK}, path.c_str()));
}

// Builds the report by hand: a 16-byte header and 16 bytes of payload, of which only the first
// four, the drop count at offset 16, are set. The rest stays zero, so two reports differ in their
// count alone.
Bytes dropReport(std::uint32_t drops) {
  Bytes b(32, 0);
  b[0] = VDPTYPE_ERRVAR;
  b[1] = kSPKT;
  const std::uint16_t words = 2, parameter = DROP_COUNT;
  std::memcpy(&b[2], &words, 2);
  std::memcpy(&b[4], &parameter, 2);
  std::memcpy(&b[16], &drops, 4);
  return b;
}

// Answers the dialogs as a user would: the channel map with the choice
// queued (none: Cancel), Rename Channels with OK or Cancel.
class CommandFrame : public RecordingFrame {
 public:
  void ShowAboutBox() override { ++aboutShown; }
  bool ShowRenameChannelsDialog() override { return renameOk; }
  bool ShowChannelMapDialog(ChannelMapChoice& choice) override {
    // The choice is recorded before it is answered, because the assignment below overwrites what
    // the application opened the dialog with. A cancelled dialog is recorded too, and its choice
    // is left untouched.
    mapOpenedWith.push_back(choice);
    if (!mapAnswer) return false;
    choice = *mapAnswer;
    return true;
  }
  int aboutShown = 0;
  bool renameOk = false;
  std::optional<ChannelMapChoice> mapAnswer;
  std::vector<ChannelMapChoice> mapOpenedWith;
};

// The application reading the test's own "Main" and "Config" (a server
// counts as running), the responder answering its requests.
class AppCommands : public testsupport::NamespacedTest {
 protected:
  // The order matters: the pools must be open before the responder and the connections use them,
  // and the connections before the application is attached. A full dump and one tick then fill the
  // mirror, so each test starts with a valid topology.
  void SetUp() override {
    m_log.AddSubscriber(&m_lines);
    ASSERT_TRUE(m_config.Open("Config", 1 << 16, true, true));
    ASSERT_TRUE(m_main.Open("Main", 1 << 16, true, true));
    m_responder = std::make_unique<Responder>(m_config);
    bool existed = false;
    auto lock = os::PresenceLock::create("VornusIsRunning", existed);
    ASSERT_TRUE(lock.ok());
    // The lock moves into a member so that it outlives SetUp; held in the local alone, it would
    // end with this function and the server would no longer count as running.
    m_serverRunning = std::move(lock.value());
    m_app = std::make_unique<CVornControlApp>(m_frame, 5000);
    ASSERT_EQ(m_mainCxn.Open("Main", true, true), 0);
    ASSERT_EQ(m_configCxn.Open("Config", false, true), 0);
    m_app->AttachPools(m_mainCxn, m_configCxn);
    WriteConfig(Dump(demoTopology(deviceCodes())));
    m_app->ProcessDataPools();
    ASSERT_TRUE(m_app->IsTopologyValid());
    ASSERT_EQ(m_app->SyncWithTopology(), 0);
    // Requests and hints caused by the set-up itself are dropped, so a test sees only what its own
    // commands cause.
    m_responder->Clear();
    m_frame.hints.clear();
  }
  // The application goes first, while the responder, connections, pools and frame it works with
  // still exist. The log lines must be unsubscribed here: members are destroyed in reverse order,
  // so m_lines would be gone before m_log.
  void TearDown() override {
    m_app.reset();
    m_responder.reset();
    m_log.RemoveSubscriber(&m_lines);
  }
  // A failed write ends only this helper, since ASSERT returns from the function it stands in; the
  // test is marked as failed but runs on.
  void WriteConfig(const std::vector<Bytes>& vdps) {
    for (const Bytes& b : vdps) ASSERT_TRUE(m_config.WriteVDP(b.data()));
  }
  // Puts the state between a begin and an end marker, which is what turns loose state blocks into
  // a complete dump.
  static std::vector<Bytes> Dump(const std::vector<Bytes>& state) {
    std::vector<Bytes> v{marker(true)};
    v.insert(v.end(), state.begin(), state.end());
    v.push_back(marker(false));
    return v;
  }
  std::vector<Bytes> Requests() { return m_responder->Seen(m_config); }
  // Binary mode keeps the "\r\n" of the map files as written on every platform. The temporary
  // stream closes at the end of its statement, so the file is complete before its path is
  // returned.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = m_folders.data() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  testsupport::UserFoldersForTest m_folders;
  VornLog m_log;
  testsupport::LogLines m_lines;
  DataPool m_config;
  DataPool m_main;
  std::unique_ptr<Responder> m_responder;
  os::PresenceLock m_serverRunning;
  CommandFrame m_frame;
  ClientCxn m_mainCxn;
  ClientCxn m_configCxn;
  // Declared last, so that it would also be destroyed first if TearDown had not already reset it.
  std::unique_ptr<CVornControlApp> m_app;
};

// Copies the bytes instead of casting the pointer, so the offset need not be aligned for an int32.
std::int32_t int32At(const Bytes& b, std::size_t offset) {
  std::int32_t v;
  std::memcpy(&v, &b[offset], 4);
  return v;
}

// The zero-based inputs of the outputs an ADC_REMAPPING request carries.
std::vector<std::int32_t> remapping(const Bytes& request) {
  // The count stands at offset 16 and the inputs follow from 20, four bytes each, so the third
  // input is read at 28. The count is taken from the request as it is, and a count of 0 gives an
  // empty list.
  std::vector<std::int32_t> inputs(std::size_t(int32At(request, 16)));
  for (std::size_t k = 0; k < inputs.size(); ++k) inputs[k] = int32At(request, 20 + 4 * k);
  return inputs;
}

// Reads up to the first zero byte, so the request must carry its terminator.
std::string textOf(const Bytes& request) { return std::string(reinterpret_cast<const char*>(&request[16])); }

}  // namespace

// The answer of OnCommand says whether the application owns the id. An unknown id gives false from
// both entries and an empty optional from UpdateCommand, which differs from a known command that
// is disabled.
TEST_F(AppCommands, TheCommandEntryRunsWhatTheApplicationHandlesAndAnswersNoForTheRest) {
  EXPECT_TRUE(m_app->OnCommand(app_cmd::kAbout));
  EXPECT_EQ(m_frame.aboutShown, 1);
  // Ids the application does not own.
  for (const int id : {app_cmd::kHelp, 57665, 32791})
    EXPECT_FALSE(m_app->OnCommand(id)) << id;
  EXPECT_FALSE(CVornControlApp::OnCmdMsg(app_cmd::kHelp));
  EXPECT_TRUE(CVornControlApp::OnCmdMsg(app_cmd::kAbout));
  EXPECT_TRUE(CVornControlApp::OnCmdMsg(app_cmd::kDeleteUnit));
  EXPECT_FALSE(m_app->UpdateCommand(app_cmd::kHelp).has_value());
  EXPECT_FALSE(m_app->UpdateCommand(32791).has_value());
  // Still 1 although OnCmdMsg was asked about kAbout above: the static entry only answers whether
  // the id is handled and does not run the command.
  EXPECT_EQ(m_frame.aboutShown, 1);
}

// Each step changes one piece of state and asks the rules again. What comes from the server is
// written to "Config" and needs a tick before the rules can see it; what the application holds
// itself counts at once.
TEST_F(AppCommands, TheRulesReadTheApplicationsState) {
  using namespace app_cmd;
  // An id without a rule makes value() throw, so a missing rule fails the test instead of passing
  // for a disabled command.
  auto enabled = [&](int id) { return m_app->UpdateCommand(id).value().enabled; };
  WriteConfig({testsupport::cfg(0, vdp::kVornusStateParam, 6)});
  m_app->ProcessDataPools();
  EXPECT_TRUE(enabled(kStartData));
  EXPECT_FALSE(enabled(kStopData));
  EXPECT_TRUE(enabled(kFileOpen));
  EXPECT_FALSE(enabled(kAutoConfigure));

  // Going from state 6 to 7 turns all four rules round: starting data and opening a file go off,
  // stopping data and auto-configuration come on.
  WriteConfig({testsupport::cfg(0, vdp::kVornusStateParam, 7)});
  m_app->ProcessDataPools();
  ASSERT_EQ(m_app->GetServerState(), 7);
  EXPECT_TRUE(enabled(kStopData));
  EXPECT_FALSE(enabled(kStartData));
  EXPECT_TRUE(enabled(kAutoConfigure));
  EXPECT_FALSE(enabled(kFileOpen));

  // Units of the current spike source's current channel, and its lock.
  const std::uint8_t spike = m_app->GetCurrentSourceOfKind(1);
  ASSERT_EQ(spike, kSPK);
  const std::uint16_t channel = m_app->GetCurrentChannel(spike);
  // The unit count and the lock below are written for this channel, so without a current channel
  // the remaining checks would test nothing.
  ASSERT_NE(channel, 0);
  const CommandInputs in = m_app->GetCommandInputs();
  EXPECT_EQ(in.spikeSource, kSPK);
  EXPECT_EQ(in.spikeChannel, channel);
  // Data start collects a spike snapshot on every spike source.
  EXPECT_TRUE(in.spikeSourceHasSet);
  EXPECT_EQ(in.unitFindingMethod, 100);
  EXPECT_EQ(in.sortMethod, 0);
  EXPECT_FALSE(enabled(kAutoSortChannel));
  // Channel 0 addresses the whole source. Only the sort method changes here, from 0 to 3, so it
  // alone is what makes the automatic sort available; the snapshot was already there.
  WriteConfig({testsupport::cmdOf(kSPK, 0, SORT_METHOD, std::int32_t(3))});
  m_app->ProcessDataPools();
  EXPECT_TRUE(enabled(kAutoSortChannel));
  EXPECT_TRUE(enabled(kAddNewUnit));
  // With 26 units in the channel no more can be added; going back to 2 below makes room again.
  WriteConfig({testsupport::cmdOf(kSPK, channel, SORT_MAX_UNITS, std::int32_t(26))});
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetCommandInputs().unitCount, 26);
  EXPECT_FALSE(enabled(kAddNewUnit));
  WriteConfig({testsupport::cmdOf(kSPK, channel, SORT_MAX_UNITS, std::int32_t(2))});
  m_app->ProcessDataPools();
  EXPECT_TRUE(enabled(kAddNewUnit));
  // Set directly in the application, so no tick is needed before the rule follows.
  m_app->LockedChannels()[kSPK] = {channel, channel};
  EXPECT_FALSE(enabled(kAddNewUnit));
  EXPECT_FALSE(enabled(kDeleteUnit));
  // The lock is still in place here. Deleting a unit waits only for a current unit, while adding
  // one is what the lock holds back.
  m_app->SetCurrentUnit(1);
  EXPECT_TRUE(enabled(kDeleteUnit));
  EXPECT_TRUE(enabled(kDeleteAllUnits));

  // The start trigger and its armed flag.
  EXPECT_EQ(m_app->UpdateCommand(kArmRecording), (CommandState{false, false}));
  // Range mode 1 gives the trigger something to test, which makes the command available; running
  // it then sets the second flag, armed.
  m_frame.m_vrcOptions.m_startTrigger.m_eRangeMode = 1;
  m_app->OnCommand(kArmRecording);
  EXPECT_EQ(m_app->UpdateCommand(kArmRecording), (CommandState{true, true}));
}

TEST_F(AppCommands, TheLastUsedVrcFileOpensTheNewestRecentEntryOrSaysThereIsNone) {
  ASSERT_TRUE(m_app->GetRecentDocuments().empty());
  EXPECT_FALSE(m_app->UpdateCommand(app_cmd::kOpenLastUsedVrc).value().enabled);
  // True although nothing was opened: the answer means that the command was handled, not that it
  // succeeded. The missing entry goes to the log, without a prompt.
  EXPECT_TRUE(m_app->OnCommand(app_cmd::kOpenLastUsedVrc));
  EXPECT_EQ(m_lines.Count("Last-used VRC file not available"), 1);
  EXPECT_TRUE(m_frame.prompts.empty());

  // The newest entry is a file that is gone: the open's own message, then
  // the command's.
  const std::string older = WriteFile("older.vrc", "");
  // This path is never written to disk. It is added after the older file, which makes it the
  // newest entry.
  const std::string gone = m_folders.data() + "/gone.vrc";
  m_app->AddRecentDocument(older);
  m_app->AddRecentDocument(gone);
  EXPECT_TRUE(m_app->UpdateCommand(app_cmd::kOpenLastUsedVrc).value().enabled);
  EXPECT_TRUE(m_app->OnCommand(app_cmd::kOpenLastUsedVrc));
  EXPECT_EQ(m_lines.Count("Last-used VRC file: " + gone), 1);
  // The older file does exist, but it is not tried as a fallback when the newest one cannot be
  // opened.
  EXPECT_EQ(m_lines.Count("Last-used VRC file: " + older), 0);
  const std::vector<std::string> expected = {"File " + gone + " not found!", "Could not open the latest .vrc file"};
  EXPECT_EQ(m_frame.prompts, expected);
  EXPECT_EQ(m_app->GetDocument(), nullptr);
}

TEST_F(AppCommands, ChannelMappingSendsWhatTheDialogLeftInPlace) {
  // The cases compare the inputs of the first four outputs, so the mapping must have at least
  // four.
  ASSERT_GT(m_app->GetAcquisitionChannelCount(), 3);
  const std::string inUse = WriteFile("in-use.cmf", "1=2\r\n2=1\r\n");
  const std::string chosen = WriteFile("chosen.cmf", "3=4\r\n4=3\r\n");
  const std::string broken = WriteFile("broken.cmf", "3=4\r\nnot a map\r\n");
  // The name reaches the application the way the server would report it, and from then on this
  // file is the map in use.
  WriteConfig({chanMapFileName(inUse)});
  m_app->ProcessDataPools();

  using Choice = ClientFrame::ChannelMapChoice;
  struct Case {
    const char* what;
    std::optional<Choice> answer;
    std::vector<std::uint16_t> sent;  // parameters, in order
    std::string sentPath;
    std::vector<std::int32_t> firstInputs;  // of outputs 1 to 4
    const char* message;
  };
  // Lines are output=input, counted from 1, while the request counts inputs from 0. "3=4" and
  // "4=3" thus give {0, 1, 3, 2}: outputs the file does not name keep their own input. Choosing
  // the file already in use sends it again.
  const Case cases[] = {
      {"another file chosen", Choice{true, chosen}, {ADC_REMAPPING, CHANMAP_FILENAME}, chosen, {0, 1, 3, 2}, nullptr},
      {"the map cleared", Choice{false, ""}, {}, "", {}, nullptr},
      {"cancelled", std::nullopt, {}, "", {}, nullptr},
      {"kept", Choice{true, inUse}, {ADC_REMAPPING, CHANMAP_FILENAME}, inUse, {1, 0, 2, 3}, nullptr},
      {"a file that does not parse", Choice{true, broken}, {ADC_REMAPPING, CHANMAP_FILENAME}, "", {}, "notamap"},
  };
  for (const Case& c : cases) {
    m_responder->Clear();
    m_frame.prompts.clear();
    m_frame.mapOpenedWith.clear();
    m_frame.mapAnswer = c.answer;
    EXPECT_TRUE(m_app->OnCommand(app_cmd::kDefineChannelMapping)) << c.what;
    // The dialog opens on the map in use.
    ASSERT_EQ(m_frame.mapOpenedWith.size(), 1u) << c.what;
    EXPECT_TRUE(m_frame.mapOpenedWith[0].apply) << c.what;
    // This is still the first file in every case, even after a case that has sent another path:
    // sending a name does not by itself change the map the dialog opens on.
    EXPECT_EQ(m_frame.mapOpenedWith[0].path, inUse) << c.what;

    const std::vector<Bytes> requests = Requests();
    std::vector<std::uint16_t> parameters;
    for (const Bytes& r : requests) parameters.push_back(sentOf(r).parameter);
    EXPECT_EQ(parameters, c.sent) << c.what;
    // Cases that send nothing end here. This also guards the indexing below if the number of
    // requests is wrong.
    if (parameters.size() != 2) continue;
    EXPECT_EQ(textOf(requests[1]), c.sentPath) << c.what;
    const std::vector<std::int32_t> inputs = remapping(requests[0]);
    if (c.firstInputs.empty()) {
      // The map removed: an empty one.
      EXPECT_TRUE(inputs.empty()) << c.what;
    } else {
      // A map that is sent covers every acquisition channel, not just the outputs its file names.
      ASSERT_EQ(inputs.size(), std::size_t(m_app->GetAcquisitionChannelCount())) << c.what;
      EXPECT_EQ(std::vector<std::int32_t>(inputs.begin(), inputs.begin() + 4), c.firstInputs) << c.what;
    }
    if (c.message) {
      ASSERT_EQ(m_frame.prompts.size(), 1u) << c.what;
      // The prompt quotes the offending line with its blanks removed, so "not a map" is looked for
      // as "notamap".
      EXPECT_NE(m_frame.prompts[0].find(c.message), std::string::npos) << m_frame.prompts[0];
    } else {
      EXPECT_TRUE(m_frame.prompts.empty()) << c.what;
    }
  }
}

// Cancel runs first and must leave the count of hint 20 at zero. Both outcomes answer true,
// because the command was handled either way, and neither sends the server a request.
TEST_F(AppCommands, RenameChannelsTellsThePanesOnlyAfterOk) {
  for (const bool ok : {false, true}) {
    m_frame.hints.clear();
    m_frame.renameOk = ok;
    EXPECT_TRUE(m_app->OnCommand(app_cmd::kRenameChannels));
    EXPECT_EQ(m_frame.Count(20), ok ? 1 : 0) << ok;
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(AppCommands, ResetDropCountZeroesTheReportsAndTheTotal) {
  // Drop reports arrive through "Main", unlike the state in the other tests. The counts are added
  // up, 7 + 5 = 12, and not replaced by the latest.
  for (const Bytes& b : {dropReport(7), dropReport(5)}) ASSERT_TRUE(m_main.WriteVDP(b.data()));
  m_app->ProcessDataPools();
  ASSERT_EQ(m_app->GetErrVarMgr().m_uiTotalDrops, 12u);
  EXPECT_TRUE(m_app->OnCommand(app_cmd::kResetDropCount));
  EXPECT_EQ(m_app->GetErrVarMgr().m_uiTotalDrops, 0u);
  EXPECT_EQ(m_app->GetErrVarMgr().m_uiReports, 0u);
  // Counting goes on from there.
  ASSERT_TRUE(m_main.WriteVDP(dropReport(3).data()));
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetErrVarMgr().m_uiTotalDrops, 3u);
}

TEST_F(AppCommands, AStateDumpLongerThanTheWaitLogsItsTimeOutAndStillArrives) {
  // A short wait keeps the test quick, since it has to run out in full.
  m_app->SetStateDumpWait(300);
  // The server begins the dump at once and sends the rest after the wait.
  ASSERT_EQ(m_app->RequestStateDump(true), 0);
  EXPECT_EQ(m_lines.Count("WARNING: Wait for state dump completion timed out!"), 1);
  // The request has emptied the mirror, and the time-out does not bring the old topology back.
  EXPECT_FALSE(m_app->IsTopologyValid());
  EXPECT_TRUE(m_app->GetTopology().Devices().empty());
  const std::vector<Bytes> state = demoTopology(deviceCodes());
  WriteConfig(state);
  // Only the end marker is written, because the dump was already begun before the wait. The tick
  // completes that same dump, so a time-out must not discard it.
  WriteConfig({marker(false)});
  m_app->ProcessDataPools();
  EXPECT_TRUE(m_app->IsTopologyValid());
  EXPECT_EQ(m_app->GetTopology().Devices().size(), 5u);
  EXPECT_EQ(m_app->GetSourceChannelCount(kSPK), kChannels);
}

TEST_F(AppCommands, RefreshAsksForTheStateWithoutWaitingAndTheTickRefillsTheMirror) {
  EXPECT_TRUE(m_app->OnCommand(app_cmd::kRefresh));
  // Not waited for: the mirror is empty until the tick reads the dump.
  EXPECT_FALSE(m_app->IsTopologyValid());
  std::vector<std::uint16_t> asked;
  for (const Bytes& r : Requests()) asked.push_back(sentOf(r).parameter);
  // The refresh asks for the server's state first and for the dump second.
  EXPECT_EQ(asked, (std::vector<std::uint16_t>{vdp::kVornusStateParam, vdp::kStateDumpMarkerParam}));
  // Cleared so that the notification counted below can only come from the tick that reads the
  // dump.
  m_frame.hints.clear();
  WriteConfig(demoTopology(deviceCodes()));
  WriteConfig({marker(false)});
  m_app->ProcessDataPools();
  EXPECT_TRUE(m_app->IsTopologyValid());
  EXPECT_GE(m_frame.Count(vorn_notify::kEnablesChanged), 1);
  // No warning at all, which shows that the refresh never entered the timed wait.
  EXPECT_EQ(m_lines.Count("WARNING"), 0) << m_lines.Tail();
}
