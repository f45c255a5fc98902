#pragma once
// The client's main window: the library frame with the client's option
// records, its status bar and blink timer, the display state every display
// reads (Display Pause, Show Snapshot, the spike filter), the cursor
// readouts, the pane catalogue, the close rule and the window placement.
// It is the windowed ClientFrame of the application object. GUI thread,
// except PostNotify and PostCommand.

#include "vorncontrol/core/ClientFrame.h"
#include "vorncontrol/core/WriterReports.h"
#include "vorncontrol/frame/StatusTexts.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/frame/VornMainFrame.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class CAutoConfigingDlg;
class CContinuousPane;
class CVornControlApp;
class CVornControlMessagesPane;
class QAction;
class QComboBox;
class QLabel;
class QTimer;

class CMainFrame : public CVornMainFrame, public ClientFrame {
 public:
  static constexpr int kResource = 128;
  static constexpr int kBlinkTimerId = 60000;
  static constexpr int kBlinkPeriodMs = 200;
  // Hints of the display state.
  static constexpr int kShowSnapshotToggled = 111;
  // Commands.
  enum : int {
    kViewOptions = 32791,
    kDisplayPause = 32996,
    kShowSnapshot = 32997,
    kShowCombo = 32950,
    kPrevSource = 32907,
    kNextSource = 32908,
    kPrevChannel = 33133,
    kNextChannel = 33116,
    kPrevUnit = 32998,
    kNextUnit = 33002,
    kViewMessages = 46063,
    kPropertiesSpreadsheet = 33042,
    kViewMultiVorn = 33216,
  };
  // Posted messages.
  static constexpr int kMsgWriterError = 1065;
  // Status bar indicators, left to right after the message pane.
  static constexpr std::array<int, 12> kIndicators = {59209, 59210, 59211, 59206, 59201, 59202,
                                                      59207, 59204, 59203, 59208, 59205, 59200};
  // The profile the placement is kept in.
  static constexpr const char* kProfileName = "VornControl";

  CMainFrame();
  ~CMainFrame() override;

  // The application object the frame serves; its locked ranges are read
  // from the options now. Null detaches it, writing the ranges back.
  void SetApp(CVornControlApp* app);
  CVornControlApp* GetApp() const { return m_pApp; }

  // ClientFrame.
  VornControlOptions& Options() override { return m_options; }
  VornControlVrcOptions& VrcOptions() override { return m_vrcOptions; }
  VornControlColorOptions& ColorOptions() override { return m_colorOptions; }
  void NotifyPanesExcept(int code, const void* sender, std::uint32_t argument) override;
  void NotifyPanesExcept(int code, CVornPane* sender, std::uintptr_t argument) override;
  void PostNotify(int code, std::uint8_t source, std::uint16_t channel) override;
  void PostCommand(int commandId) override;
  void StartDataTimer(unsigned periodMs, std::function<void()> onTick) override;
  using CVornMainFrame::StartDataTimer;
  void PumpMessages() override;
  void RemoveInvalidPanes() override;
  using CVornMainFrame::RemoveInvalidPanes;
  bool HasSavedLayout() const override { return m_bLayoutLoaded; }
  void CreateViewLayout() override;
  void ShowMainWindow() override;
  using CVornMainFrame::ShowMainWindow;
  bool OpenSettingsFile(const std::string& path) override;
  vornui::PromptAnswer Ask(const vornui::PromptRequest& request) override;
  VdpLogOptions GetVdpLogOptions() const override;
  void SetStatusText(int paneId, const std::string& text) override;
  void PostToFrame(int message) override { PostFrameMessage(message, 0, 0); }
  bool AskDataFileOptions(DataFileChoice& choice) override;
  bool SpecifyNextSequenceNumber() const override { return m_bSpecifyNextSeqNum; }
  void ReportWriterError(const std::string& text) override;
  void NotifyPropertiesSpreadsheet(int code) override;
  void ShowWaitCursor(bool show) override;
  // Null while no such pane is open (its catalogue row comes with the
  // property views).
  CVornPane* FindPropertiesSpreadsheetPane() const { return FindPaneByCommand(kPropertiesSpreadsheet); }
  // Until the data-file sheet exists, whoever can answer it (tests).
  void SetDataFileSheet(std::function<bool(DataFileChoice&)> sheet) { m_dataFileSheet = std::move(sheet); }
  void SetSpecifyNextSequenceNumber(bool specify) { m_bSpecifyNextSeqNum = specify; }
  std::string LayoutAsXml() override {
    std::string text;
    SaveLayoutToString(text);
    return text;
  }
  void LoadLayoutFromXml(const std::string& xml) override { LoadLayoutFromString(xml); }
  // Auto-configure's progress window (null while none is open) and the
  // snapshot display it may switch off.
  void ShowAutoConfigProgress(const std::string& text) override;
  void SetAutoConfigProgressText(const std::string& text) override;
  bool IsAutoConfigProgressOpen() const override { return m_pAutoConfigDlg != nullptr; }
  bool CloseAutoConfigProgress() override;
  CAutoConfigingDlg* GetAutoConfigDlg() const { return m_pAutoConfigDlg; }
  bool IsShowingSnapshot() const override { return m_bShowSnapshot; }
  void ShowLiveData() override {
    if (m_bShowSnapshot) OnShowSnapshot();
  }
  // The about box, modal; its build line the program file's date.
  void ShowAboutBox() override;
  std::string AskOpenSettingsFile() override;
  std::string AskSaveSettingsFile() override;

  // Display state the displays read.
  bool IsDisplayPaused() const { return m_bDisplayPaused; }
  bool IsShowSnapshot() const { return m_bShowSnapshot; }
  int GetSpikeFilter() const { return m_iSpikeFilter; }
  void OnShowSnapshot();
  void OnViewOptions();
  void ToggleActivePaneToolbar();

  // Readouts the displays write; -1e100 is blank.
  void SetCursorReadout(double time, int timeUnit, double voltage, int voltageUnit);
  void SetFrequencyReadout(double frequency);
  static std::string FormatVoltage(double value, int unit) { return status_texts::FormatVoltage(value, unit); }

  // Catalogue.
  CVornControlMessagesPane* FindMessagesPane() const;
  void SetActivePane(CVornPane* pane) override;
  // Continuous panes: the View command opens a new one each time on the
  // current continuous source; the creator returns it without a source.
  static constexpr int kViewContinuous = 32826;
  CContinuousPane* CreateContinuousPane(bool standalone, int direction, CVornPane* neighbour);
  CContinuousPane* FindContinuousPane(std::uint8_t source) const;
  void OnViewContinuous();
  // The first MultiVorn pane in registry order, or null.
  ClientMultiVornPane* FindMultiVornPane() const override;
  // A layout file brings no MultiVorn channels.
  bool LoadLayoutFile(const std::string& path) override;

  // The saved placement of the profile's "Window" section, when usable.
  void RestoreWindowPlacement();
  void SaveWindowPlacement();

  // The status bar's pane of an indicator id; null before the status bar.
  QLabel* StatusPane(int id) const;
  QComboBox* ShowCombo() const { return m_pShowCombo; }
  // Runs the status bar's update handlers now (the blink timer does too).
  void UpdateStatusBar();

 protected:
  void CreateToolbars() override;
  void CreateDefaultLayout(bool flag) override;
  CVornPane* CreatePane(int commandId, std::uint32_t dockingPaneId) override;
  void AddDefaultTools() override;
  void LoadAppSettings(SettingsExchange& root) override;
  void SaveAppSettings(SettingsExchange& root) override;
  std::string GetActiveFilePath() override;
  bool LoadMenuBar() override;
  bool OnPostedMessage(int id, std::uintptr_t wParam, std::intptr_t lParam) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void RegisterClientCommands();
  // The application's rule for its command, on that command's action.
  void ApplyAppRule(int id, QAction& action);
  void SetupStatusBar();
  void OnBlink();
  void OnDisplayPause();
  void OnViewMessages();
  void OnViewMultiVorn();
  void SetPane(int id, const status_texts::Pane& pane);
  void SetPaneColour(int id, std::uint32_t colour);
  void UpdateDropsPane();
  void WatchDiskSpace();
  void OnWriterError();
  status_texts::Recording RecordingNow() const;
  int ServerState() const;

  VornControlOptions m_options;
  VornControlVrcOptions m_vrcOptions;
  VornControlColorOptions m_colorOptions;
  CVornControlApp* m_pApp = nullptr;
  // The sample-set sections ("SpikeSS", "ContSS" in "VornControl") while no
  // application holds the sets: as loaded before one came, or as the last
  // one left them.
  SettingsDocument m_sampleSetOptions;

  bool m_bDisplayPaused = false;
  bool m_bShowSnapshot = false;
  int m_iSpikeFilter = 0;

  std::map<int, QLabel*> m_statusPanes;
  QLabel* m_pMessagePane = nullptr;
  std::uint32_t m_normalColour = 0;
  double m_dropsPhase = 1.0, m_pausedPhase = 1.0, m_snapshotPhase = 1.0;
  status_texts::DropsPane m_dropsPane;
  QTimer* m_pBlinkTimer = nullptr;
  QComboBox* m_pShowCombo = nullptr;

  double m_dTime = status_texts::kBlank;
  int m_iTimeUnit = 0;
  double m_dVoltage = status_texts::kBlank;
  int m_iVoltageUnit = 0;
  double m_dFrequency = status_texts::kBlank;

  std::function<bool(DataFileChoice&)> m_dataFileSheet;
  bool m_bSpecifyNextSeqNum = false;
  WriterErrorQueue m_writerErrors;
  bool m_bDiskStopPosted = false;
  CAutoConfigingDlg* m_pAutoConfigDlg = nullptr;
};
