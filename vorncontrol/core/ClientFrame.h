#pragma once
// What the client core needs of its main frame: the option records it owns,
// the update hints to the panes, commands and hints posted through its
// message queue, the data timer, message boxes through the prompt service
// and the status texts. The windowed frame implements it, and so does any
// program or test that runs the core without a window.

#include "vorncontrol/core/MultiVornPanes.h"
#include "vorncontrol/core/SnapshotPanes.h"
#include "vorncontrol/core/VornControlColorOptions.h"
#include "vorncontrol/core/VornControlOptions.h"
#include "vorncontrol/core/VornControlVrcOptions.h"
#include "vornlib/base/VornLog.h"
#include "vornui/prompts/Prompts.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the "Start Recording Data" sheet edits.
struct DataFileChoice {
  std::string kvxName;
  std::string kv2Name;
  std::string directory;
  std::string comment;
  int fileTypes = 1;
};

// A hint's argument: (source << 16) | channel.
constexpr std::uint32_t PackHintArgument(std::uint8_t source, std::uint16_t channel) {
  return (std::uint32_t(source) << 16) | channel;
}

// What the Messages pane asks the data tick to log at debug level: every
// Config VDP, and at most maxData VDPs of "Main" a tick.
struct VdpLogOptions {
  bool config = true;
  bool data = false;
  int maxData = 3;
};

class ClientFrame {
 public:
  // The Data menu's commands; the core posts some of them (triggers, the
  // watchdog), and every frame runs them.
  enum DataCommand : int {
    kStartData = 32805,
    kStopData = 32804,
    kArmRecording = 33069,
    kStartRecording = 32790,
    kPauseRecording = 32788,
    kStopRecording = 32789,
  };

  virtual ~ClientFrame() = default;

  virtual VornControlOptions& Options() = 0;
  virtual VornControlVrcOptions& VrcOptions() = 0;
  virtual VornControlColorOptions& ColorOptions() = 0;

  // Synchronously to every pane but the sender (null: every pane). GUI thread.
  virtual void NotifyPanesExcept(int code, const void* sender, std::uint32_t argument) = 0;
  void NotifyPanes(int code, std::uint8_t source, std::uint16_t channel) {
    NotifyPanesExcept(code, nullptr, PackHintArgument(source, channel));
  }
  // Through the frame's queue, broadcast later on the GUI thread; any thread.
  virtual void PostNotify(int code, std::uint8_t source, std::uint16_t channel) = 0;
  // A menu command run later from the frame's queue; any thread.
  virtual void PostCommand(int commandId) = 0;

  // Calls onTick every periodMs on the GUI thread from now on, in place of
  // the previous callback.
  virtual void StartDataTimer(unsigned periodMs, std::function<void()> onTick) = 0;
  // Runs what is queued for the GUI thread (timers, posted events), once.
  virtual void PumpMessages() = 0;

  // Panes that no longer fit the topology are closed.
  virtual void RemoveInvalidPanes() = 0;
  // Whether a saved layout was loaded at start-up; else the core asks for
  // the default view layout of the sources.
  virtual bool HasSavedLayout() const = 0;
  virtual void CreateViewLayout() = 0;
  virtual void ShowMainWindow() = 0;
  // Opens a .vrc settings file as the document; false when it cannot.
  virtual bool OpenSettingsFile(const std::string& path) = 0;

  // A message box; headless runs and tests answer with the default.
  virtual vornui::PromptAnswer Ask(const vornui::PromptRequest& request) = 0;
  virtual VdpLogOptions GetVdpLogOptions() const { return {}; }
  // The modeless "Starting..." window while the server starts data.
  virtual void ShowStartingWindow(bool /*show*/) {}
  // A message to the frame's queue (1068: save the settings beside the
  // recording), handled later on the GUI thread.
  virtual void PostToFrame(int /*message*/) {}
  // The "Start Recording Data" sheet; false when cancelled (always, where
  // no window can show it).
  virtual bool AskDataFileOptions(DataFileChoice& /*choice*/) { return false; }
  // The recording-files page's "Specify next sequence number" box.
  virtual bool SpecifyNextSequenceNumber() const { return false; }
  // A recording writer's error, from any thread: the frame stops the
  // recording and shows it.
  virtual void ReportWriterError(const std::string& /*text*/) {}
  // The comments window ("Add Recording Comments..."), where there is one.
  virtual bool IsCommentsWindowOpen() const { return false; }
  virtual void OpenCommentsWindow() {}
  // A hint to the "Properties Spreadsheet" pane alone, when it is open.
  virtual void NotifyPropertiesSpreadsheet(int /*code*/) {}
  // The layout of the panes as XML text; empty where there is none.
  virtual std::string LayoutAsXml() { return {}; }
  // The "Show Snapshot" toggle: displays show the snapshot, not live data.
  virtual bool IsShowingSnapshot() const { return false; }
  // Where the live sort-quality updates go on (channel position).
  virtual void SetLiveSortQualityPosition(int /*channel*/) {}
  // The layout a settings file brought.
  virtual void LoadLayoutFromXml(const std::string& /*xml*/) {}
  // Whether the snapshot pane of that kind shows the source.
  enum SnapshotPane : int { kSpikeSnapshotPane = 1, kZeroThresholdPane = 2, kPeakHistogramPane = 3 };
  virtual bool IsSnapshotPaneOpen(SnapshotPane pane, std::uint8_t source) const {
    return FindSnapshotPane(pane, source) != nullptr;
  }
  // The status bar's pane of that id shows the text.
  virtual void SetStatusText(int paneId, const std::string& text) = 0;

  // --- Auto-configure: its progress window, the snapshot display ---------
  // The modeless "Auto-Configuring..." window, shown with the text; where no
  // window can show, nothing.
  virtual void ShowAutoConfigProgress(const std::string& /*text*/) {}
  virtual void SetAutoConfigProgressText(const std::string& /*text*/) {}
  virtual bool IsAutoConfigProgressOpen() const { return false; }
  // Destroys the window; whether "Do not show this dialog in the future"
  // was ticked.
  virtual bool CloseAutoConfigProgress() { return false; }
  // Switches the "Show Snapshot" toggle off: displays show live data.
  virtual void ShowLiveData() {}

  // --- The application's menu commands: the about box, dialogs and file
  // choices; where no window can show them they are logged and answer Cancel.
  virtual void ShowAboutBox() { Unanswered("About VornControl"); }
  // "Rename Channels..."; true on OK (channel names changed).
  virtual bool ShowRenameChannelsDialog() { return Unanswered("Rename Channels"); }
  // "Channel Mapping": opens on the map in use and gives back, on OK, the
  // file chosen in it (empty when the map was cleared).
  struct ChannelMapChoice {
    bool apply = false;
    std::string path;
  };
  virtual bool ShowChannelMapDialog(ChannelMapChoice& /*choice*/) { return Unanswered("Channel Mapping"); }
  // A .vrc file to open, or a name to save under; empty when cancelled.
  virtual std::string AskOpenSettingsFile() {
    Unanswered("Open");
    return {};
  }
  virtual std::string AskSaveSettingsFile() {
    Unanswered("Save As");
    return {};
  }

  // --- Snapshot panes, the source choice and the snapshot option sheets ---
  // A new snapshot pane of that kind, docked and shown, its source not yet
  // set; null where the frame makes none (the core then works on the sets
  // alone). The frame owns it.
  virtual ClientSnapshotPane* CreateSnapshotPane(SnapshotPane /*pane*/) { return nullptr; }
  // The first pane of that kind that shows the source, or null.
  virtual ClientSnapshotPane* FindSnapshotPane(SnapshotPane /*pane*/, std::uint8_t /*source*/) const {
    return nullptr;
  }
  // Shows and activates the pane.
  virtual void ShowSnapshotPane(ClientSnapshotPane& /*pane*/) {}
  // Unregisters and deletes the pane.
  virtual void CloseSnapshotPane(ClientSnapshotPane& /*pane*/) {}
  // The source-choice dialog over the candidates of a kind of sample set:
  // the chosen id, 0 for none, or kSourceChoiceCancelled (which a frame
  // that cannot ask answers).
  virtual int SelectSource(int /*kind*/, const std::vector<std::uint8_t>& /*candidates*/) {
    return kSourceChoiceCancelled;
  }
  // A modal snapshot option sheet; true when accepted (false where no
  // window can show it).
  virtual bool ShowSnapshotOptionsSheet(const SnapshotOptionsSheet& /*sheet*/) { return false; }

  // The wait cursor over the application while a long command runs, where
  // a window shows one.
  virtual void ShowWaitCursor(bool /*show*/) {}

  // --- The multi-channel overview ----------------------------------------
  // The one MultiVorn pane, or null while none is open.
  virtual ClientMultiVornPane* FindMultiVornPane() const { return nullptr; }

 protected:
  static bool Unanswered(const char* dialog) {
    VORN_LOG(0, "%s [answered Cancel]", dialog);
    return false;
  }
};
