// The recording commands' own rules: the creator records that go into the
// state a recording file copies; against the real server, what stops and
// resumes a recording, what refuses to start one, and the names it gets.

#include "vorncontrol/core/CVornControlApp.h"

#include "ClientFixture.h"
#include "LiveRecordingFixture.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

using namespace clienttest;

namespace {

// The records go into a state machine of the fixture's own, so a test can store twice and see what
// the second call replaced or took away.
class CreatorInfo : public ClientFixture {
 protected:
  // Null when no such record is stored, which the tests use to check for absence.
  const VDPHeader* Record(std::uint16_t parameter) { return m_machine.GetCollector().GetCfg(0, parameter); }
  std::string Text(std::uint16_t parameter) {
    const VDPHeader* v = Record(parameter);
    return v ? std::string(reinterpret_cast<const char*>(v) + sizeof(VDPHeader)) : std::string("<none>");
  }
  VDPStateMachine m_machine;
};

}  // namespace

TEST_F(CreatorInfo, RecordsNameTheProgramTheCommentTheTimeAndTheOptions) {
  m_app->SetFileComment("rat 7, left hemisphere");
  m_app->StoreCreatorInfo(m_machine);
  EXPECT_EQ(Text(vdp_param::CREATOR_COMMENT), "rat 7, left hemisphere");
  ASSERT_NE(Record(vdp_param::CREATOR_SOFTWARE_NAME), nullptr);
  ASSERT_NE(Record(vdp_param::CREATOR_SOFTWARE_VERSION), nullptr);
  const VDPHeader* time = Record(vdp_param::CREATOR_DATETIME);
  ASSERT_NE(time, nullptr);
  // The length counts 16-bit words: 20 words are 40 bytes, the ten 32-bit fields copied below.
  EXPECT_EQ(time->m_wLength, 20);
  std::int32_t fields[10];
  std::memcpy(fields, reinterpret_cast<const std::uint8_t*>(time) + sizeof(VDPHeader), sizeof fields);
  // The fields are in the order of struct tm, with the month at 4 and the year at 5. 126 stands
  // for 2026, so a machine whose clock is set earlier fails here.
  EXPECT_GE(fields[5], 126) << "years since 1900";
  EXPECT_LT(fields[4], 12) << "month 0-11";
  EXPECT_EQ(fields[9], 0);
  const std::string options = Text(vdp_param::VRC_OPTIONS);
  EXPECT_NE(options.find("<Settings"), std::string::npos) << options.substr(0, 200);
  EXPECT_NE(options.find("VornControl"), std::string::npos);
  EXPECT_NE(options.find("m_FileTypesToSave2"), std::string::npos);
  EXPECT_NE(Record(vdp_param::VRC_LAYOUT), nullptr);

  // Without the layout option the options and layout records go.
  m_frame.Options().m_bPersistLayoutToVrc = false;
  // The same state machine still holds the records of the first call. Leaving the two out is
  // therefore not enough: the call has to remove what is already there.
  m_app->StoreCreatorInfo(m_machine);
  EXPECT_EQ(Record(vdp_param::VRC_OPTIONS), nullptr);
  EXPECT_EQ(Record(vdp_param::VRC_LAYOUT), nullptr);
  EXPECT_NE(Record(vdp_param::CREATOR_COMMENT), nullptr);
}

// The recording commands against the real server on the demo.
namespace {

class RecordingCommands : public LiveRecording {
 protected:
  // The server announces its state again; true once a tick took it, so
  // that every reply to what was asked before has been read.
  bool ServerStateReadAgain() {
    m_app->RequestServerState();
    return TickUntil([] { return true; });
  }
  // Refused before the start request: no writers, the server still at 7.
  void ExpectNotStarted() {
    EXPECT_FALSE(m_app->HasKv2Writer());
    EXPECT_FALSE(m_app->HasKvxWriter());
    // A start request sent by mistake would show up in a later reply, so the state is fetched
    // afresh before it is compared. The ASSERT leaves just this helper, which is why callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(ServerStateReadAgain());
    EXPECT_EQ(m_app->GetServerState(), 7);
    EXPECT_EQ(m_app->GetRecordingState(), 0);
  }
};

}  // namespace

TEST_F(RecordingCommands, StopDataWhileRecordingStopsTheRecordingAndNoRestartFollows) {
  // A timed stop with restart may have asked the server to stop already,
  // its reply not yet read.
  for (const bool restartAsked : {false, true}) {
    SCOPED_TRACE(restartAsked ? "with a restart asked" : "recording");
    // The first pass ends with the data stopped, the server at 6, so the second has to start it
    // again before it can record.
    if (restartAsked) {
      ASSERT_NO_FATAL_FAILURE(StartData());
    }
    m_app->OnStartRecording();
    ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
    if (restartAsked) {
      m_app->StopRecordingAndRestart(true);
      ASSERT_TRUE(m_app->IsRestartAfterStop());
      // No tick has run since the stop was asked, so the client still sees 8. This is the moment
      // the case is about: OnStopData has to drop the pending restart before the server's reply is
      // read.
      ASSERT_EQ(m_app->GetServerState(), 8);
    }
    m_app->OnStopData();
    EXPECT_FALSE(m_app->IsRestartAfterStop());
    // Both are awaited together, so the test doesn't depend on whether the state change or the
    // closing of the files comes first.
    ASSERT_TRUE(TickUntil([&] { return m_app->GetServerState() == 6 && !m_app->HasKv2Writer(); })) << m_lines.Tail();
    EXPECT_FALSE(m_app->HasKvxWriter());
    EXPECT_TRUE(m_frame.commands.empty()) << "no new recording";
  }
  // One pair of files for each pass; a restart that slipped through would have left a dat003 pair.
  EXPECT_EQ(Files(), (std::vector<std::string>{"dat001.kv2", "dat001.kvx", "dat002.kv2", "dat002.kvx"}));
  // The streamed text is evaluated when the check fails, and then there is a prompt, so front()
  // isn't called on an empty list.
  EXPECT_TRUE(m_frame.prompts.empty()) << m_frame.prompts.front();
}

TEST_F(RecordingCommands, StartWhilePausedResumesTheSameRecording) {
  m_app->OnStartRecording();
  ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
  m_app->OnPauseRecording();
  ASSERT_TRUE(WaitForServerState(9));
  // The client's recording state is awaited apart from the server's, as it may follow in a later
  // tick: 2 while paused, 3 once recording again, 0 with no recording.
  ASSERT_TRUE(TickUntil([&] { return m_app->GetRecordingState() == 2; }));
  // Taken while paused, as the mark the file has to grow past after the resume.
  const std::uint64_t pausedSize = std::filesystem::file_size(DataFile("dat001.kvx"));

  m_app->OnStartRecording();
  ASSERT_TRUE(WaitForServerState(8));
  ASSERT_TRUE(TickUntil([&] { return m_app->GetRecordingState() == 3; }));
  EXPECT_EQ(m_app->GetKv2Path(), DataFile("dat001.kv2"));
  // Number 1 went to dat001. Had the second start made new names, this would be 3.
  EXPECT_EQ(m_frame.VrcOptions().m_nextFileSeqNum, 2);
  // The 1 comes from the first start. A recording that starts paused differs: there the first
  // resume does the counting, as StartedPausedCountsNoFrameUntilTheFirstResume shows.
  EXPECT_EQ(m_app->GetRecordingFrames(), 1u) << "this path counts no frame";
  EXPECT_TRUE(m_app->HasKv2Writer());
  ASSERT_TRUE(TickUntil([&] { return std::filesystem::file_size(DataFile("dat001.kvx")) > pausedSize; }))
      << "the same writer goes on";
  ASSERT_NO_FATAL_FAILURE(StopAndClose());
  EXPECT_EQ(Files(), (std::vector<std::string>{"dat001.kv2", "dat001.kvx"}));
  EXPECT_TRUE(m_frame.prompts.empty()) << m_frame.prompts.front();
}

TEST_F(RecordingCommands, AKv2FileThatCannotBeOpenedShowsWhyAndNothingStarts) {
  VornControlVrcOptions& vrc = m_frame.VrcOptions();
  // With 0 the start asks for names through the data file sheet; otherwise it generates them and
  // the handler below isn't reached.
  vrc.m_iImmedRec = 0;
  // With one type there is one file to open, so one failure and one prompt.
  vrc.m_FileTypesToSave2 = VornControlVrcOptions::kFilesKv2Only;
  // A folder that does not exist, typed into the name.
  m_frame.dataFileSheet = [](DataFileChoice& choice) {
    choice.kv2Name = "session2/rec";
    return true;
  };
  m_app->OnStartRecording();
  ASSERT_EQ(m_frame.prompts.size(), 1u);
  // rfind from position 0 tests for a prefix; the reason that follows in the message is left open.
  EXPECT_EQ(m_frame.prompts[0].rfind("Unable to open file", 0), 0u) << m_frame.prompts[0];
  ASSERT_NO_FATAL_FAILURE(ExpectNotStarted());
  EXPECT_TRUE(Files().empty());
}

TEST_F(RecordingCommands, FreeSpaceOfTheMinimumIsEnoughAndOneByteLessIsNot) {
  struct Case {
    const char* name;
    std::uint64_t free;
    bool starts;
  };
  // The minimum is 256 MB of 10^6 bytes; 1 stands for unknown.
  const Case cases[] = {
      {"the minimum", 256000000, true},
      {"a byte less", 255999999, false},
      {"unknown", 1, true},
      {"none", 0, false},
  };
  // The byte counts in the table hold for this setting alone: 256 * 1000000 = 256000000. With a
  // megabyte of 2^20 bytes the minimum would be 268435456 and the first row would be refused.
  ASSERT_EQ(m_frame.Options().m_minFreeDiskSpaceMB, 256);
  std::vector<std::string> asked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_app->SetFreeSpaceProbe([&](const std::string& folder) {
      asked.push_back(folder);
      return c.free;
    });
    m_frame.prompts.clear();
    m_app->OnStartRecording();
    EXPECT_EQ(asked.back(), m_data.path()) << "the data folder's disk";
    // A refused start leaves nothing to stop, so the pass ends here. The others stop and close, so
    // that the next row again begins with no recording.
    if (!c.starts) {
      EXPECT_EQ(m_frame.prompts, std::vector<std::string>{"Not enough free disk space to start recording."});
      ASSERT_NO_FATAL_FAILURE(ExpectNotStarted());
      continue;
    }
    EXPECT_TRUE(m_frame.prompts.empty()) << m_frame.prompts.front();
    ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
    ASSERT_NO_FATAL_FAILURE(StopAndClose());
  }
  // The refused row between the two starts used up no number: the "unknown" row gets dat002, not
  // dat003.
  EXPECT_EQ(Files(), (std::vector<std::string>{"dat001.kv2", "dat001.kvx", "dat002.kv2", "dat002.kvx"}));
}

TEST_F(RecordingCommands, TypedNamesGetTheirExtensionUnlessTheyEndInIt) {
  struct Case {
    const char* kvxTyped;
    const char* kv2Typed;
    const char* kvx;
    const char* kv2;
  };
  // The comparison is case-sensitive.
  const Case cases[] = {
      {"rec.KVX", "rec.KV2", "rec.KVX.kvx", "rec.KV2.kv2"},
      {"rec", "rec", "rec.kvx", "rec.kv2"},
      {"take2.kvx", "take2.kv2", "take2.kvx", "take2.kv2"},
  };
  VornControlVrcOptions& vrc = m_frame.VrcOptions();
  vrc.m_iImmedRec = 0;
  const std::string folder = m_data.path() + "/session";
  // The folder has to be there before the start, which doesn't create a missing one, as the test
  // of the KV2 file that cannot be opened shows.
  std::filesystem::create_directory(folder);
  DataFileChoice offered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kvxTyped);
    m_frame.dataFileSheet = [&](DataFileChoice& choice) {
      // Copied before the names are changed, so it holds what the sheet was offered. After the
      // loop that is the offer of the third pass, filled from the second row: "rec" has become
      // "rec.kvx". Reordering the rows changes what is expected below.
      offered = choice;
      choice.kvxName = c.kvxTyped;
      choice.kv2Name = c.kv2Typed;
      choice.directory = folder;
      return true;
    };
    m_app->OnStartRecording();
    ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
    EXPECT_EQ(m_app->GetKvxPath(), folder + "/" + c.kvx);
    EXPECT_EQ(m_app->GetKv2Path(), folder + "/" + c.kv2);
    ASSERT_NO_FATAL_FAILURE(StopAndClose());
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + c.kvx));
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + c.kv2));
  }
  // The sheet shows what the last start chose.
  EXPECT_EQ(offered.kvxName, "rec.kvx");
  EXPECT_EQ(offered.kv2Name, "rec.kv2");
  EXPECT_EQ(offered.directory, folder);
  EXPECT_EQ(vrc.DataDir, folder);
  EXPECT_EQ(offered.fileTypes, VornControlVrcOptions::kFilesKvxAndKv2);
  EXPECT_TRUE(m_frame.prompts.empty()) << m_frame.prompts.front();
}

TEST_F(RecordingCommands, StartedPausedCountsNoFrameUntilTheFirstResume) {
  m_frame.VrcOptions().m_bStartPaused = true;
  m_app->OnStartRecording();
  ASSERT_TRUE(WaitForServerState(9)) << m_lines.Tail();
  EXPECT_EQ(m_app->GetRecordingFrames(), 0u);
  ASSERT_TRUE(TickUntil([&] { return m_app->GetRecordingState() == 2; }));
  EXPECT_EQ(m_app->GetRecordingFrames(), 0u);
  // The same command pauses and resumes; here the server is at 9, so it resumes and the state goes
  // to 8.
  m_app->OnPauseRecording();
  ASSERT_TRUE(WaitForServerState(8));
  EXPECT_EQ(m_app->GetRecordingFrames(), 1u);
  ASSERT_NO_FATAL_FAILURE(StopAndClose());
  // Closing the recording sets the count back to 0.
  EXPECT_EQ(m_app->GetRecordingFrames(), 0u);
}

// Tetrodes in one lane, stereotrodes in the other: the server announces both
// trodalities, and the start's dump brings them into the mirror.
class MixedTrodeRecordingCommands : public RecordingCommands {
 protected:
  // Takes the place of the base SetUp, since the topology has to be settled before the client and
  // its server start.
  void SetUp() override {
    enginetest::DemoTopology demo;
    demo.channels = 16;
    demo.sourcesPerStage = 2;
    demo.trodality = 4;
    demo.stereotrodeLanes = 1;
    demo.templateUnits = false;
    ASSERT_NO_FATAL_FAILURE(StartRecordingClient(demo));
  }
};

TEST_F(MixedTrodeRecordingCommands, SourcesOfTrodalitiesTwoAndFourMakeNoKvxFile) {
  // Makes sure that both trodalities have reached the client; without them the refusal below would
  // not be put to the test.
  ASSERT_EQ(m_app->GetTrodality(m_demo.Source(enginetest::DemoTopology::kSorted, 0)), 4);
  ASSERT_EQ(m_app->GetTrodality(m_demo.Source(enginetest::DemoTopology::kSorted, 1)), 2);
  m_frame.VrcOptions().m_FileTypesToSave2 = VornControlVrcOptions::kFilesKvxOnly;
  m_app->OnStartRecording();
  EXPECT_EQ(m_frame.prompts, std::vector<std::string>{"Could not create KVX file - too many trodalities!"});
  ASSERT_NO_FATAL_FAILURE(ExpectNotStarted());
  EXPECT_TRUE(Files().empty()) << "the file opened for it is removed";
}

// The acquisition stand-in at the head of 257 channels: more than a KVX file
// takes.
class WideRecordingCommands : public RecordingCommands {
 protected:
  void SetUp() override {
    enginetest::DemoTopology demo;
    demo.head = enginetest::DemoTopology::kHardwareHead;
    // One more than the 256 channels a KVX file takes, the smallest count that brings up the
    // question.
    demo.channels = 257;
    demo.templateUnits = false;
    // A few seconds of the flow are enough here.
    demo.mainPoolBlocks = 8192;
    ASSERT_NO_FATAL_FAILURE(StartRecordingClient(demo));
  }
};

TEST_F(WideRecordingCommands, MoreThan256ChannelsAskToRecordKv2AloneAndYesKeepsIt) {
  ASSERT_EQ(m_app->GetAcquisitionChannelCount(), 257);
  VornControlVrcOptions& vrc = m_frame.VrcOptions();
  const std::string question =
      "KVX recording is not supported at this channel count - changing recording type to KV2.  Continue?";
  // No answer is queued, so the prompt takes its default, No. The start is dropped and the file
  // types stay as they were.
  m_app->OnStartRecording();
  EXPECT_EQ(m_frame.prompts, std::vector<std::string>{question}) << "No, the default";
  EXPECT_EQ(vrc.m_FileTypesToSave2, VornControlVrcOptions::kFilesKvxAndKv2);
  ASSERT_NO_FATAL_FAILURE(ExpectNotStarted());
  EXPECT_TRUE(Files().empty());

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    // Prompts pile up in the frame, so they are cleared before each start to tell whether that
    // start asked.
    m_frame.prompts.clear();
    m_frame.answers = {vornui::PromptAnswer::Yes};
    m_app->OnStartRecording();
    // Asked the first time only: the option changed for good.
    EXPECT_EQ(m_frame.prompts, start == 0 ? std::vector<std::string>{question} : std::vector<std::string>{});
    EXPECT_EQ(vrc.m_FileTypesToSave2, VornControlVrcOptions::kFilesKv2Only);
    ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
    EXPECT_TRUE(m_app->HasKv2Writer());
    EXPECT_FALSE(m_app->HasKvxWriter());
    ASSERT_NO_FATAL_FAILURE(StopAndClose());
  }
  // The start answered with No took no number, so the first recording made is dat001.
  EXPECT_EQ(Files(), (std::vector<std::string>{"dat001.kv2", "dat002.kv2"}));
}
