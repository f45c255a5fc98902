// A recording as this client writes it: Start Recording names the files and
// opens the KV2 and KVX writers before it asks the server to record; the
// data tick passes them the recording's packets and closes them when the
// server announces the end.

#include "vorncontrol/core/CVornControlApp.h"

#include "kv2libs/kv2writer/KV2WriteManagerAxn.h"
#include "vorncontrol/core/RecordingFiles.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/files/VornOutputFile.h"
#include "vornlib/kvx/KVXOutputFileWriter.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/DeviceTypeTable.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int kMsgWriterError = 1065;
constexpr std::size_t kMaxKvxComment = 127;

// Creating a file in a folder needs both write and search permission, hence W_OK together with
// X_OK. An empty path or a failed lookup counts as not writable, and the error_code overload keeps
// a file system error from throwing.
bool isWritableFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// The folder and the name joined; a relative folder is taken from the
// current directory once, here.
std::string joinPath(const std::string& folder, const std::string& name) {
  // If the absolute path can't be worked out, the folder is used as given. Normalising works on
  // the text alone, without looking at the disk: "/data/../rec" and "a.kvx" give "/rec/a.kvx". The
  // result is stored in a member, so a later change of the current directory doesn't move the
  // recording.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(folder, ec);
  if (ec) dir = folder;
  return (dir.lexically_normal() / name).string();
}

// The length test comes first because s.size() - n would wrap for a string shorter than the
// suffix. The comparison is case-sensitive, so "run.KVX" does not end with ".kvx".
bool endsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::char_traits<char>::length(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A path that can't be examined counts as absent, so no overwrite question is asked for it;
// opening the file then decides.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

recording_files::Date today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2 and leaves as
  // 2024 and 3.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The u16 an event VDP carries at bytes 6-7.
std::uint32_t eventWord(const VDPHeader& vdp) {
  // Copied with memcpy because reading a u16 through a cast pointer would break the aliasing
  // rules. The bytes are taken in the machine's own order.
  std::uint16_t w;
  std::memcpy(&w, reinterpret_cast<const std::uint8_t*>(&vdp) + 6, 2);
  return w;
}

bool writesKvx(int types) { return types == VornControlVrcOptions::kFilesKvxOnly || types == VornControlVrcOptions::kFilesKvxAndKv2; }
bool writesKv2(int types) { return types == VornControlVrcOptions::kFilesKvxAndKv2 || types == VornControlVrcOptions::kFilesKv2Only; }

}  // namespace

// Settles names, folder and comment for OnStartRecording, without opening a file. With m_iImmedRec
// at 1 the names are generated and no dialog appears; otherwise the operator picks them. False
// means the operator cancelled or the folder is not writable, and the caller must stop there.
bool CVornControlApp::ChooseRecordingFiles() {
  VornControlVrcOptions& vrc = m_frame.VrcOptions();
  const int types = vrc.m_FileTypesToSave2;
  if (vrc.m_iImmedRec == 1) {
    if (!isWritableFolder(vrc.DataDir)) {
      m_frame.Ask({FormatText("Invalid recording directory %s", vrc.DataDir.c_str())});
      return false;
    }
    const std::string base = recording_files::FileBase(vrc.m_strDataFilePrefix, vrc.m_iDatePrefix, today());
    // Left empty, this lets the generator pick the sequence number itself; it is filled when the
    // user has asked to set the next one.
    std::optional<std::uint32_t> given;
    if (m_frame.SpecifyNextSequenceNumber()) given = std::uint32_t(vrc.m_nextFileSeqNum);
    const recording_files::GeneratedNames names = recording_files::GenerateFileNames(base, types, vrc.DataDir, given);
    m_strKvxFileName = names.kvx;
    m_strKv2FileName = names.kv2;
    // The number the generator hands back is kept in the options, where the next start can take it
    // up as the given one.
    vrc.m_nextFileSeqNum = decltype(vrc.m_nextFileSeqNum)(names.nextSequence);
  } else {
    // Last time's names, folder and comment are the dialog's starting values. They are replaced
    // after it is accepted, so a cancel leaves them as they were.
    DataFileChoice choice{m_strKvxFileName, m_strKv2FileName, vrc.DataDir, m_strFileComment, types};
    if (!m_frame.AskDataFileOptions(choice)) {
      VORN_LOG(0, "%s", "Start Recording cancelled: no data file was chosen");
      return false;
    }
    // A typed name gets its extension if it lacks it: "run1" becomes "run1.kvx", while "run1.kvx"
    // stays. Both names are completed whatever the file type, and OpenKvxWriters relies on the
    // four-character ending.
    m_strKvxFileName = endsWith(choice.kvxName, ".kvx") ? choice.kvxName : choice.kvxName + ".kvx";
    m_strKv2FileName = endsWith(choice.kv2Name, ".kv2") ? choice.kv2Name : choice.kv2Name + ".kv2";
    vrc.DataDir = choice.directory;
    if (!isWritableFolder(vrc.DataDir)) {
      m_frame.Ask({FormatText("Invalid recording directory %s", vrc.DataDir.c_str())});
      return false;
    }
    m_strFileComment = choice.comment;
    // The limit belongs to KVX, so a recording that writes KV2 alone keeps a longer comment whole.
    // With KVX, a comment of 200 characters is cut to 127 after the warning.
    if (writesKvx(types) && m_strFileComment.size() > kMaxKvxComment) {
      m_frame.Ask({"Warning: File comment length exceeds 127 character maximum - truncating to first 127 "
                   "characters."});
      m_strFileComment.resize(kMaxKvxComment);
    }
  }
  // Both paths are built even if one format is not wanted; writesKvx and writesKv2 later decide
  // which are used.
  m_strKvxPath = joinPath(vrc.DataDir, m_strKvxFileName);
  m_strKv2Path = joinPath(vrc.DataDir, m_strKv2FileName);
  return true;
}

// Runs its checks from cheap to costly and returns at the first that fails. The order matters:
// names are chosen before files are opened, the writers are ready before the server is told to
// record, and the first packets therefore find somewhere to go. The rest of the recording is
// driven by HandleRecordingAnnouncement and WriteMainToRecorders.
void CVornControlApp::OnStartRecording() {
  VornControlVrcOptions& vrc = m_frame.VrcOptions();
  const VornControlOptions& options = m_frame.Options();
  if (!m_bConnected) {
    m_frame.Ask({"Connect first"});
    return;
  }
  if (options.m_bAutoSaveVRC && vrc.m_bAllowRestart) {
    m_frame.Ask({"Error: You cannot auto-save vrc/vrs while using timed multiple file recording. Please disable "
                 "auto-save in both VornControl and Server."});
    return;
  }
  // A manual start replaces any restart still pending, even if one of the checks below then turns
  // this start down.
  m_bRestartAfterStop = false;
  const std::uint64_t free = GetFreeDiskSpace();
  // The limit is in units of 1,000,000 bytes: a setting of 500 demands 500,000,000 free bytes. A
  // result of exactly 1 skips the comparison.
  if (free != 1 && free < std::uint64_t(std::int64_t(options.m_minFreeDiskSpaceMB)) * 1000000u) {
    m_frame.Ask({"Not enough free disk space to start recording."});
    return;
  }
  m_frame.NotifyPanes(vorn_notify::kEnablesChanged, 0, 0);
  if (GetAcquisitionChannelCount() > 256 && vrc.m_FileTypesToSave2 != VornControlVrcOptions::kFilesKv2Only) {
    const vornui::PromptRequest ask{
        "KVX recording is not supported at this channel count - changing recording type to KV2.  Continue?",
        vornui::PromptButtons::YesNo, vornui::PromptIcon::Question, vornui::PromptAnswer::No};
    if (m_frame.Ask(ask) != vornui::PromptAnswer::Yes) return;
    // The change is made in the options themselves, before ChooseRecordingFiles and the types
    // below read them, and it stays in force for later starts.
    vrc.m_FileTypesToSave2 = VornControlVrcOptions::kFilesKv2Only;
  }
  // In this server state the command resumes the existing recording, so no names are chosen and
  // the open writers are left alone.
  if (m_iServerState == 9) {
    int result;
    {
      std::lock_guard guard(m_csRequests);
      result = m_configApi.ResumeRecording();
    }
    if (result != 0) m_frame.Ask({"Resume Recording failed!"});
    RequestServerState();
    return;
  }
  if (!ChooseRecordingFiles()) return;
  // Writers still held from an earlier recording are closed before the overwrite check and the
  // opening below, which may concern the same path. An operator who then answers No has still
  // ended them.
  DeleteRecordingWriters();
  const int types = vrc.m_FileTypesToSave2;
  // The pairs join each format with its path, so one loop asks about both files. A file of an
  // unwanted format is passed over, even if it exists.
  for (const auto& [wanted, path] : {std::pair{writesKvx(types), m_strKvxPath}, {writesKv2(types), m_strKv2Path}}) {
    if (!wanted || !fileExists(path)) continue;
    const vornui::PromptRequest ask{
        FormatText("Data file %s already exists.\nDo you want to overwrite this file?", path.c_str()),
        vornui::PromptButtons::YesNo, vornui::PromptIcon::Question, vornui::PromptAnswer::No};
    if (m_frame.Ask(ask) != vornui::PromptAnswer::Yes) return;
  }
  // The KVX file is opened here but its writer is made later in OpenKvxWriters, which takes this
  // object by reference. The KV2 manager opens its own file in OpenKv2Writer.
  if (writesKvx(types)) {
    m_pKvxFile = std::make_unique<VornOutputFile>();
    if (!m_pKvxFile->Open(m_strKvxPath)) {
      m_frame.Ask({"Unable to open file for writing!"});
      m_pKvxFile.reset();
      return;
    }
  }
  {
    std::lock_guard guard(m_csRequests);
    // The server is told one file name even when two formats are written: the KVX name has
    // precedence, and the KV2 name is sent when KVX is off.
    m_configApi.SendCmdString(vdp_param::RECORDING_FILENAME, 0, 0,
                              (writesKvx(types) ? m_strKvxFileName : m_strKv2FileName).c_str(), 0);
  }
  {
    std::lock_guard guard(m_csRequests);
    m_configApi.SendCmdString(vdp_param::RECORDING_PATHANDFILENAME, 0, 0,
                              (types == VornControlVrcOptions::kFilesKv2Only ? m_strKv2Path : m_strKvxPath).c_str(), 0);
  }
  StoreCreatorInfo(*m_pStateMachine);

  // A writer that fails here shows why, and nothing is recorded: a server
  // that records while nothing is written would mislead the operator.
  m_pWriterReports->BeginStart();
  // A format that isn't wanted counts as opened, so the result is true if everything asked for
  // succeeded.
  bool opened = !writesKv2(types) || OpenKv2Writer();
  if (writesKv2(types)) {
    // Recording protection measures its interval from here, so the first checkpoint comes one full
    // interval after the start. The comment source and its flag are reset because the channel
    // description has to be written anew into this file.
    m_dLastCheckpoint = GetSeconds();
    m_idCommentSrc = 0;
    m_bCommentChansNamed = false;
    if (opened && options.m_bAutoShowComments && !m_frame.IsCommentsWindowOpen()) m_frame.OpenCommentsWindow();
  }
  // After a KV2 failure the KVX writers are not tried at all.
  opened = opened && (!writesKvx(types) || OpenKvxWriters());
  const std::string error = m_pWriterReports->EndStart();
  if (!opened) {
    // The text can be empty because OpenKvxWriters has shown some failures to the operator itself;
    // asking again would bring up an empty box.
    if (!error.empty()) m_frame.Ask({error, vornui::PromptButtons::Ok, vornui::PromptIcon::Error});
    // Nothing was recorded: the KVX files this start made go unclosed,
    // which removes them.
    m_pKvxWriter.reset();
    m_pKvxTrodalWriter.reset();
    m_pKvxFile.reset();
    m_pKvxTrodalFile.reset();
    DeleteRecordingWriters();
    return;
  }
  // WriteMainToRecorders routes packets by this table, so it is filled before recording begins.
  // The clamp keeps a value within one byte and off 0: a trodality of 0 is stored as 1.
  for (const auto& [id, source] : GetTopology().Sources())
    m_recordTrodality[id] = std::uint8_t(std::clamp(GetTrodality(id), 1, 255));

  // HandleRecordingAnnouncement ignores a state equal to this one. Without the reset, a 1 left
  // from before would hide the new start and its log line, timing and offset file.
  m_iRecordingState = 0;
  WaitForDataTick();
  int result;
  {
    std::lock_guard guard(m_csRequests);
    result = m_configApi.StartRecording();
  }
  if (result != 0) m_frame.Ask({"Start Recording failed!"});
  RequestStateDump(true);
  if (vrc.m_bStartPaused) {
    // Paused from the outset, the frame count stays 0; otherwise it begins at 1.
    m_uiRecordingFrames = 0;
    OnPauseRecording();
  } else {
    m_uiRecordingFrames = 1;
  }
}

// Leaves m_pKv2Manager either fully initialised or null. The other methods take a non-null pointer
// to mean that a KV2 file is being written, so each failure drops the manager before returning.
bool CVornControlApp::OpenKv2Writer() {
  m_pKv2Manager = std::make_unique<KV2WriteManagerAxn>(kMsgWriterError, m_pWriterReports.get());
  if (!m_pKv2Manager->OpenFile(m_strKv2Path.c_str())) {
    m_pKv2Manager.reset();
    return false;
  }
  const std::string folder = std::filesystem::path(m_strKv2Path).parent_path().string();
  if (!m_pKv2Manager->InitFile(*m_pStateMachine, folder)) {
    m_pKv2Manager.reset();
    return false;
  }
  const VornControlVrcOptions& vrc = m_frame.VrcOptions();
  // The last two arguments tell the two formats apart: false, true here and true, false in
  // OpenKvxWriters. A recording in both formats makes both calls.
  SetupTimeOriginEvent(vrc.m_timeOriginEvent, std::uint32_t(vrc.m_timeOriginWordValue), false, true);
  return true;
}

// Decides from the sources' trodalities whether one or two KVX files are needed, then creates
// writers and headers. Trodalities 1 and 4 together give two files, 4 alone gives one file of
// trodality 4, and 2 with 4 is refused because one file can hold a single trodality above 1. On
// false, OnStartRecording discards whatever was created so far.
bool CVornControlApp::OpenKvxWriters() {
  const VornControlVrcOptions& vrc = m_frame.VrcOptions();
  const VornTopology& topology = GetTopology();
  int trodality = 0;
  bool single = false;
  for (const auto& [id, source] : topology.Sources()) {
    if (!m_poolSources.Contains(id)) continue;
    const int kind = GetSourceKind(id);
    // Other kinds of source carry no trodality that matters for the files, so events don't
    // influence the choice.
    if (kind != VDPCATEGORY_SPIKE && kind != VDPCATEGORY_ANALOG) continue;
    const DeviceTypeInfo* type = m_poolSources.GetDeviceType(id);
    if (type == nullptr || (type->code >= 530 && type->code <= 533)) continue;  // auxiliary analog inputs
    const int t = GetTrodality(id);
    if (t == 1) {
      single = true;
    } else if (trodality == 0) {
      trodality = t;
    } else if (t != trodality) {
      m_frame.Ask({"Could not create KVX file - too many trodalities!"});
      return false;
    }
  }
  const bool both = single && trodality != 0;
  if (both) {
    // The last four characters are the extension: "/data/run.kvx" becomes "/data/run-trodal.kvx".
    m_strKvxTrodalPath = m_strKvxPath.substr(0, m_strKvxPath.size() - 4) + "-trodal.kvx";
    m_pKvxTrodalFile = std::make_unique<VornOutputFile>();
    if (!m_pKvxTrodalFile->Open(m_strKvxTrodalPath)) {
      m_frame.Ask({"Unable to open trodal file for writing!"});
      return false;
    }
  }
  // Start and Stop blocks of an event source's pause and resume channels.
  auto eventFlag = [&](const ActionTrigger& t, std::uint16_t channel) {
    // True if the trigger waits for events from this very channel of a known source with exactly
    // three channels. Pausing is tested against channel 3 and resuming against channel 2; a source
    // ID of 0 means none is set.
    if (t.m_eRangeMode != ActionTrigger::kAfterEvents || t.m_idEventSrc == 0) return false;
    const auto it = topology.Sources().find(t.m_idEventSrc);
    return it != topology.Sources().end() && it->second->numChannels == 3 && t.m_idEventChan == channel;
  };
  const bool pauseEvents = eventFlag(vrc.m_pauseTrigger, 3);
  const bool resumeEvents = eventFlag(vrc.m_resumeTrigger, 2);
  const bool trodalOnly = !single && trodality != 0;
  m_pKvxWriter = std::make_unique<KVXOutputFileWriter>(*m_pStateMachine, *m_pKvxFile, trodalOnly ? trodality : 1,
                                                       both, resumeEvents, pauseEvents);
  // Tested before the writer is used at all, since a writer without a header can't produce the
  // file.
  if (!m_pKvxWriter->HasFileHeader()) {
    m_frame.Ask({"Could not create .KVX file header; unable to write a .kvx file."});
    return false;
  }
  // Set before WriteHeader so that a failure there reaches the report OnStartRecording collects;
  // the false return below shows no message of its own.
  m_pKvxWriter->SetErrorReporter(m_pWriterReports.get());
  SetupTimeOriginEvent(vrc.m_timeOriginEvent, std::uint32_t(vrc.m_timeOriginWordValue), true, false);
  if (!m_pKvxWriter->WriteHeader()) return false;
  if (both) {
    m_pKvxTrodalWriter = std::make_unique<KVXOutputFileWriter>(*m_pStateMachine, *m_pKvxTrodalFile, trodality, true,
                                                               resumeEvents, pauseEvents);
    if (!m_pKvxTrodalWriter->HasFileHeader()) {
      m_frame.Ask({"Could not create trodal .KVX file header; unable to write a .kvx file."});
      return false;
    }
    m_pKvxTrodalWriter->SetErrorReporter(m_pWriterReports.get());
    if (!m_pKvxTrodalWriter->WriteHeader()) return false;
  }
  return true;
}

void CVornControlApp::DeleteRecordingWriters() {
  // A file the writers leave unfinished is closed, not removed: what it
  // holds may be all there is of a recording.
  for (auto* file : {&m_pKvxFile, &m_pKvxTrodalFile})
    if (*file) (*file)->Close();
  // The writers were built on references to the files, so they go first and the file objects after
  // them.
  m_pKvxWriter.reset();
  m_pKvxTrodalWriter.reset();
  m_pKvxFile.reset();
  m_pKvxTrodalFile.reset();
  CloseKV2File();
}

// Finalize must run while the manager still exists. With no manager the call does nothing, so it
// can be repeated.
void CVornControlApp::CloseKV2File() {
  if (!m_pKv2Manager) return;
  m_pKv2Manager->Finalize();
  m_pKv2Manager.reset();
}

// With both formats in use the KV2 size is the one returned, and the trodal KVX file is not
// counted. Without any writer the size is 0.
std::uint64_t CVornControlApp::GetRecordingFileSize() {
  if (m_pKv2Manager) return m_pKv2Manager->GetFileSize();
  if (m_pKvxFile) return m_pKvxFile->GetBytesWritten();
  return 0;
}

std::string CVornControlApp::RecordingFilePath() const {
  return m_frame.VrcOptions().m_FileTypesToSave2 == VornControlVrcOptions::kFilesKv2Only ? m_strKv2Path : m_strKvxPath;
}

// Both the writing at the start and the later append use this path, so they meet in the same file.
// "/data/run.kvx" gives "/data/run.txt"; a path without a dot four characters from its end gets
// ".txt" added.
std::string CVornControlApp::TimeOffsetFilePath() const {
  std::string path = RecordingFilePath();
  if (path.size() >= 4 && path[path.size() - 4] == '.')
    path.replace(path.size() - 3, 3, "txt");
  else
    path += ".txt";
  return path;
}

void CVornControlApp::WriteTimeOffsetFile(const std::string& startedLine) {
  // Mode "w" empties a file left by an earlier recording of the same name. If it can't be opened,
  // the recording goes on without it.
  std::FILE* f = std::fopen(TimeOffsetFilePath().c_str(), "w");
  if (!f) {
    VORN_LOG(0, "%s", "ERROR: Could not open recording time offset log file for writing!\n");
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::fprintf(f, "Date: %02d-%02d-%02d %02d:%02d:%02d\n", t.tm_mon + 1, t.tm_mday, t.tm_year % 100, t.tm_hour,
               t.tm_min, t.tm_sec);
  std::fputs(startedLine.c_str(), f);
  std::fclose(f);
}

// Called for the server's recording packets. The packet goes to the writers before its state is
// acted on, so the stop announcement is itself in the files before they are closed. A repeated
// state is still written but has no further effect.
void CVornControlApp::HandleRecordingAnnouncement(const VDPHeader& vdp) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&vdp);
  if (m_pKv2Manager) m_pKv2Manager->WriteVDP(&vdp);
  if (m_pKvxWriter) m_pKvxWriter->Write(&vdp);
  if (m_pKvxTrodalWriter) m_pKvxTrodalWriter->Write(&vdp);
  const int state = b[7];
  if (state == m_iRecordingState) return;
  const double now = GetSeconds();
  const VornControlVrcOptions& vrc = m_frame.VrcOptions();
  switch (state) {
    case 0:
      // The header is written once more after the last packet, which has to happen before Close
      // and before the writer is dropped.
      if (m_pKvxWriter) m_pKvxWriter->WriteHeader();
      if (m_pKvxTrodalWriter) m_pKvxTrodalWriter->WriteHeader();
      CloseKV2File();
      // A failed close is logged and the stop carries on, so that the writers and files are
      // released in any case.
      for (auto* file : {&m_pKvxFile, &m_pKvxTrodalFile})
        if (*file && !(*file)->Close()) VORN_LOG(0, "ERROR: Could not close %s", (*file)->GetName().c_str());
      m_pKvxWriter.reset();
      m_pKvxTrodalWriter.reset();
      m_pKvxFile.reset();
      m_pKvxTrodalFile.reset();
      m_bReArmAfterStop = vrc.m_bAutoReArm;
      VORN_LOG(0, "%s", "Recording stopped; data file closed");
      m_frame.NotifyPropertiesSpreadsheet(135);
      // The flag is cleared once the command is posted, so one request leads to one restart.
      if (m_bRestartAfterStop) {
        m_dRestartTime = now;
        m_frame.PostCommand(32790);
        m_bRestartAfterStop = false;
      }
      break;
    case 1: {
      m_frame.NotifyPropertiesSpreadsheet(134);
      // Time is added up per segment: started at 10 s and paused at 25 s, m_dRecordedSecs becomes
      // 15; resumed at 40 s and paused at 50 s, it becomes 25. The pause between doesn't count.
      m_dSegmentStart = m_dRecordingStart = now;
      m_dRecordedSecs = 0;
      const std::string name = GetRecordingFileName();
      std::string line;
      // With a time origin event chosen, the offset isn't known yet. This line goes out without
      // it, and WriteMainToRecorders adds the event's time when it arrives.
      if (vrc.m_timeOriginEvent != 0) {
        line = FormatText("Recording started: filename = %s\n", name.c_str());
        VORN_LOG(0, "%s", line.c_str());
        VORN_LOG(0, "%s", "Waiting for timestamp time origin event...\n");
      } else if (m_frame.Options().m_bAutoSaveTimestampOffsetFile) {
        const std::uint64_t ts = vdp.m_ts;
        // At 40000 ticks per second a timestamp of 80000 is shown as 2.000000 secs. An unknown
        // frequency gives 0 instead of a division by zero.
        line = FormatText("Recording started: filename = %s, timestamp offset = %" PRIu64 " (%.6f secs)\n",
                          name.c_str(), ts, m_fTimestampFreq > 0 ? double(ts) / m_fTimestampFreq : 0.0);
        VORN_LOG(0, "%s", line.c_str());
      } else {
        line = FormatText("Recording started: filename = %s\n", name.c_str());
        VORN_LOG(0, "%s", line.c_str());
      }
      if (m_frame.Options().m_bAutoSaveTimestampOffsetFile) WriteTimeOffsetFile(line);
      break;
    }
    case 2:
      VORN_LOG(0, "%s", "Recording paused");
      m_dRecordedSecs += now - m_dSegmentStart;
      break;
    case 3:
      VORN_LOG(0, "%s", "Recording resumed");
      m_dSegmentStart = now;
      break;
    default:
      break;
  }
  // Stored last, because the cases above run on the change from the old state to this one. States
  // without a case are remembered too.
  m_iRecordingState = state;
}

void CVornControlApp::WriteConfigToRecorders(const VDPHeader& vdp) {
  // Packets are kept while recording (1) or resumed (3), and dropped while stopped or paused.
  if (m_iRecordingState != 1 && m_iRecordingState != 3) return;
  if (m_pKv2Manager) m_pKv2Manager->WriteVDP(&vdp);
  if (m_pKvxWriter) m_pKvxWriter->Write(&vdp);
  if (m_pKvxTrodalWriter) m_pKvxTrodalWriter->Write(&vdp);
}

// Sends a data packet to the files it belongs in. With two KVX writers, a spike or continuous
// packet of trodality 4 goes to the trodal file and one of trodality 1 to the main file, while any
// other type goes to both. With one KVX writer everything goes there, and KV2 takes every packet.
void CVornControlApp::WriteMainToRecorders(const VDPHeader& vdp) {
  if (m_iRecordingState != 1 && m_iRecordingState != 3) return;
  const VornControlOptions& options = m_frame.Options();
  if (m_pKv2Manager) {
    m_pKv2Manager->WriteVDP(&vdp);
    if (options.m_bEnableRecordingProtection) {
      const double now = GetSeconds();
      // One minute and 30 seconds make 90. An interval under 30 seconds brings no checkpoints at
      // all.
      const double interval = options.m_recProtectMinutes * 60.0 + options.m_recProtectSecs;
      if (m_dLastCheckpoint == 0) {
        m_dLastCheckpoint = now;
      } else if (interval >= 30 && now - m_dLastCheckpoint >= interval) {
        m_pKv2Manager->Checkpoint();
        m_dLastCheckpoint = now;
      }
    }
  }
  const bool data = vdp.m_cType == VDPTYPE_SPIKE || vdp.m_cType == VDPTYPE_ANALOG_DEMUX_CONT;
  // A source without an entry in the table counts as trodality 1, so its data lands in the main
  // file.
  const int trodality = m_recordTrodality[vdp.m_cSourceId] ? m_recordTrodality[vdp.m_cSourceId] : 1;
  if (m_pKvxWriter && (!m_pKvxTrodalWriter || !data || trodality == 1)) m_pKvxWriter->Write(&vdp);
  if (m_pKvxTrodalWriter && (!data || trodality > 1)) m_pKvxTrodalWriter->Write(&vdp);
  // A source ID of 0 means no event is awaited. Otherwise type, source and channel must match, and
  // the event word too if matching was asked for.
  if (m_idTimeOriginSrc != 0 && vdp.m_cType == VDPTYPE_DIGITALBIT && vdp.m_cSourceId == m_idTimeOriginSrc &&
      vdp.m_wChannel == m_wTimeOriginChan &&
      (!m_bTimeOriginMatchWord || eventWord(vdp) == m_uiTimeOriginWord)) {
    const std::string line =
        FormatText("Timestamp time origin event received at t = %" PRIu64 " (%.6f secs)", std::uint64_t(vdp.m_ts),
                   m_fTimestampFreq > 0 ? double(vdp.m_ts) / m_fTimestampFreq : 0.0);
    VORN_LOG(0, "%s", line.c_str());
    // Append mode keeps the line written at the start, and creates the file if there is none yet.
    if (std::FILE* f = std::fopen(TimeOffsetFilePath().c_str(), "a")) {
      std::fputs(line.c_str(), f);
      std::fclose(f);
    }
    // Ends the waiting, so later events of the same kind are not taken for the origin.
    m_idTimeOriginSrc = 0;
  }
}

void CVornControlApp::InitCommentChannels() {
  if (m_bCommentChansNamed) return;
  if (FindCommentSource() != 0) WriteCommentChannelDescription();
  // Set even when no comment source was found: there is one attempt per recording, until
  // OnStartRecording clears the flag for a KV2 recording.
  m_bCommentChansNamed = true;
}

bool CVornControlApp::WriteCommentChannelDescription() {
  // Needs an open KV2 file and a known comment source; false means nothing was written.
  if (!m_pKv2Manager || m_idCommentSrc == 0) return false;
  const VdpBuffer description = recording_files::BuildCommentChannelDescription(m_idCommentSrc);
  m_pKv2Manager->WriteVDP(reinterpret_cast<const VDPHeader*>(description.data()));
  return true;
}
