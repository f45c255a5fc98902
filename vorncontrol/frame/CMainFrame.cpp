/*
 * Runs the main window: it registers the commands, builds the menus, toolbars and status bar,
 * opens panes, and stores the settings and the window's placement. Menu and toolbar actions go
 * through the command router to frame methods or to the application, which SetApp attaches and
 * detaches; without one, commands meant for it do nothing. Work put off to the event queue comes
 * back through OnPostedMessage. A timer drives OnBlink, which first refreshes the status bar from
 * the application's state and then lays the blinking colours over it. Commands must be registered
 * before menus and toolbars ask for their actions.
 */
#include "vorncontrol/frame/CMainFrame.h"

#include "vorncontrol/analysis/SampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/LockedChannels.h"
#include "vorncontrol/displays/CContinuousPane.h"
#include "vorncontrol/displays/MultiVornPane.h"
#include "vorncontrol/frame/CAutoConfigingDlg.h"
#include "vorncontrol/frame/CVornControlMessagesPane.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Profile.h"
#include "vornui/about/CKorvanAboutDlg.h"
#include "vornui/controls/ColorRef.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/tools/ToolsList.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <chrono>

namespace {

// A menu command posted through the frame's queue.
constexpr int kPostedCommand = 0x0111;
constexpr int kMsgAutoSaveSettings = 1068;
constexpr const char* kWindowSection = "Window";
// The section under which the options and the snapshot sets are both loaded and stored; SetApp and
// SaveAppSettings have to agree on it.
constexpr const char* kAppSection = "VornControl";

// The string table's text of each indicator, which sets its width.
const char* SampleText(int id) {
  // An id without a case of its own, 59200 among them, gets the drops text.
  switch (id) {
    case 59209: return "t: 12019.765 secs  ";
    case 59210: return "V: 1929.765 mV  ";
    case 59211: return "99.9 Hz";
    case 59206: return "** Display Is Paused **";
    case 59201: return " Recording  ";
    case 59202: return "12345678901234567890123";
    case 59207: return "99,999K";
    case 59204: return "HHH:MM:SS";
    case 59203: return "HHH:MM:SS";
    case 59208: return "Frame: 1999";
    case 59205: return "Collecting Continuous Snapshot : nn Secs";
    default: return " Drops : XXX ";
  }
}


// Taken from the steady clock, so differences between two readings cannot go negative when the
// system time is set. The value is no time of day.
std::uint64_t TickCountMs() {
  using namespace std::chrono;
  return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The order counts: the index in the combo box is what m_iSpikeFilter holds.
const char* const kSpikeFilters[] = {"All", "All Valid", "Unsorted", "Sorted", "Selected Unit", "Sel.Unit+Unsorted"};

}  // namespace

CMainFrame::CMainFrame() : CVornMainFrame(kResource) {
  // Where neither a layout nor the profile places the window.
  resize(1200, 800);
  // The standard colours go in before LoadSettings; set after it, they would replace loaded ones.
  m_colorOptions.ResetColors();
  m_colorOptions.SetStandardColors();
  LoadSettings();
  RegisterClientCommands();
}

CMainFrame::~CMainFrame() {
  // While an application is attached it holds the live locked channels, so they are turned back
  // into option text before the settings are written.
  if (m_pApp) m_options.m_strLockedChans = FormatLockedChannels(m_pApp->LockedChannels());
  SaveSettings();
  // While this frame is whole: the panes' windows go before its members.
  DestroyWindow();
}

// Swaps the application, or detaches it when app is null. What the settings need from the outgoing
// one is copied into the frame first, so the old application must still be alive during this call.
void CMainFrame::SetApp(CVornControlApp* app) {
  if (m_pApp) {
    m_options.m_strLockedChans = FormatLockedChannels(m_pApp->LockedChannels());
    // The settings saved later still see the count the application had.
    const int channels = m_pApp->GetAcquisitionChannelCount();
    // The count is captured by value, so a later save does not reach back to the application that
    // left.
    m_vrcOptions.SetAcquisitionChannelCount([channels] { return channels; });
    // ... and its snapshots' options.
    m_sampleSetOptions.Clear();
    // Stored under the same section name that SaveAppSettings looks up when it runs without an
    // application.
    SettingsExchange root = SettingsExchange::ForStoring(m_sampleSetOptions, true);
    SettingsExchange section = root.Section(QString::fromUtf8(kAppSection));
    m_pApp->SaveSampleSetOptions(section);
  }
  m_pApp = app;
  if (!app) return;
  // The reverse of FormatLockedChannels above: the option text becomes the new application's list.
  app->LockedChannels() = ParseLockedChannels(m_options.m_strLockedChans);
  {
    // The sets held since the settings were loaded, or since the previous application left, now
    // pass to the new one.
    SettingsExchange root = SettingsExchange::ForLoading(m_sampleSetOptions);
    SettingsExchange section = root.Section(QString::fromUtf8(kAppSection));
    app->LoadSampleSetOptions(section);
  }
  // From here the count is asked live at each call. The lambda keeps the bare pointer, so SetApp
  // has to run again before the application is destroyed.
  m_vrcOptions.SetAcquisitionChannelCount([app] { return app->GetAcquisitionChannelCount(); });
}

// ---- ClientFrame ----

void CMainFrame::NotifyPanesExcept(int code, const void* sender, std::uint32_t argument) {
  // The cast back from void does no adjustment, so the sender must have been a CVornPane pointer
  // when it was turned into a void pointer, not a pointer to some other base or class.
  NotifyPanesExcept(code, static_cast<CVornPane*>(const_cast<void*>(sender)), std::uintptr_t(argument));
}

void CMainFrame::NotifyPanesExcept(int code, CVornPane* sender, std::uintptr_t argument) {
  CVornMainFrame::NotifyPanesExcept(code, sender, argument);
  // Refreshed at once, so a change of the recording's state does not wait for the next blink tick.
  if (code == vorn_notify::kRecordingStateChanged) UpdateStatusBar();
}

void CMainFrame::PostNotify(int code, std::uint8_t source, std::uint16_t channel) {
  CVornMainFrame::PostNotify(code, source, channel);
}

// The command runs later, when OnPostedMessage takes its id out of wParam, so the caller finishes
// its own work first.
void CMainFrame::PostCommand(int commandId) { PostFrameMessage(kPostedCommand, std::uintptr_t(commandId), 0); }

void CMainFrame::StartDataTimer(unsigned periodMs, std::function<void()> onTick) {
  CVornMainFrame::StartDataTimer(int(periodMs), std::move(onTick), true);
}

// Waiting events run inside this call, so clicks, timers and posted commands can re-enter the
// frame before it returns. Callers must have their state in order first.
void CMainFrame::PumpMessages() { QCoreApplication::processEvents(); }

void CMainFrame::RemoveInvalidPanes() {
  std::string names;
  CVornMainFrame::RemoveInvalidPanes(names);
}

void CMainFrame::CreateViewLayout() {
  // The application is told whether at least one source in the pool is of kind 1; an empty pool
  // tells it false.
  if (!m_pApp) return;
  bool spikeSource = false;
  for (const std::uint8_t s : m_pApp->GetPoolSources().Sources())
    if (m_pApp->GetSourceKind(s) == 1) spikeSource = true;
  m_pApp->SetLayoutHasSources(spikeSource);
  // The layout built from the sources is made of the displays' panes, which
  // come with the displays; until then the panes stay as they are.
}

void CMainFrame::ShowMainWindow() { CVornMainFrame::ShowMainWindow(1); }

bool CMainFrame::OpenSettingsFile(const std::string& path) { return m_pApp && m_pApp->OpenDocumentFile(path); }

vornui::PromptAnswer CMainFrame::Ask(const vornui::PromptRequest& request) {
  return vornui::Prompts::Current().Ask(request);
}

VdpLogOptions CMainFrame::GetVdpLogOptions() const {
  // The messages pane holds these options, so while there is none both flags are false and the
  // number is 0.
  if (const CVornControlMessagesPane* pane = FindMessagesPane()) return pane->LogOptions();
  return {false, false, 0};
}

void CMainFrame::SetStatusText(int paneId, const std::string& text) {
  // Id 0 stands for the stretching message label, other ids for the indicators. Text for an id
  // without a label is dropped.
  QLabel* label = paneId == 0 ? m_pMessagePane : StatusPane(paneId);
  if (label) label->setText(QString::fromStdString(text));
}

// ---- commands ----

void CMainFrame::RegisterClientCommands() {
  // A command gets its action from Add, its work from OnCommand and its enabled or checked state
  // from OnUpdate. Menus and toolbars later share that one action, so the rule set here shows in
  // both.
  CommandRouter& c = Commands();
  c.Add(kViewOptions, "View Options...", "Show Options for the current View");
  c.OnCommand(kViewOptions, [this] { OnViewOptions(); });
  c.OnUpdate(kViewOptions, [this](QAction& a) {
    CVornPane* pane = GetActivePane();
    a.setEnabled(pane && pane->GetOptions());
  });
  c.Add(kDisplayPause, "Display Pause", "Pause the display but keep acquiring data")->setCheckable(true);
  c.OnCommand(kDisplayPause, [this] { OnDisplayPause(); });
  // The check mark is taken from the flag, not from the action's own toggling, so it stays right
  // when the state changes by another route.
  c.OnUpdate(kDisplayPause, [this](QAction& a) { a.setChecked(m_bDisplayPaused); });
  c.Add(kShowSnapshot, "Show Snapshot", "Show Snapshot Data in all Views")->setCheckable(true);
  c.OnCommand(kShowSnapshot, [this] { OnShowSnapshot(); });
  c.OnUpdate(kShowSnapshot, [this](QAction& a) { a.setChecked(m_bShowSnapshot); });
  c.Add(kShowCombo, "Show");
  // Uses the update pass to bring the combo box back in line with the stored filter. Setting the
  // index in code does not emit activated, so this causes no redraw.
  c.OnUpdate(kShowCombo, [this](QAction&) {
    if (m_pShowCombo && m_pShowCombo->currentIndex() != m_iSpikeFilter) m_pShowCombo->setCurrentIndex(m_iSpikeFilter);
  });

  // A command here calls one member function with one step: kPrevUnit, for example, becomes
  // StepUnit(-1).
  const std::tuple<int, const char*, void (CVornControlApp::*)(int), int> steps[] = {
      {kPrevSource, "Select Previous Source", &CVornControlApp::StepSource, -1},
      {kNextSource, "Select Next Source", &CVornControlApp::StepSource, 1},
      {kPrevChannel, "Select Previous Channel", &CVornControlApp::StepChannel, -1},
      {kNextChannel, "Select Next Channel", &CVornControlApp::StepChannel, 1},
      {kPrevUnit, "Select Previous Unit", &CVornControlApp::StepUnit, -1},
      {kNextUnit, "Select Next Unit", &CVornControlApp::StepUnit, 1}};
  for (const auto& [id, text, step, delta] : steps) {
    c.Add(id, text);
    // The copies are needed twice over: the table is gone when the command runs, and C++17 does
    // not let a lambda capture structured bindings by name.
    c.OnCommand(id, [this, step = step, delta = delta] {
      if (m_pApp) (m_pApp->*step)(delta);
    });
  }
  for (int id : {kPrevUnit, kNextUnit})
    c.OnUpdate(id, [this](QAction& a) {
      // Units can be stepped only while the current source is also the current source of kind 1.
      // The test against 0 matters, since with no source at all both could be 0 and compare equal.
      a.setEnabled(m_pApp && m_pApp->GetCurrentSource() != 0 &&
                   m_pApp->GetCurrentSource() == m_pApp->GetCurrentSourceOfKind(1));
    });

  // The application's own commands: its handlers and its rules.
  struct AppCommand {
    int id;
    const char* text;
    const char* prompt;
  };
  const AppCommand appCommands[] = {
      {app_cmd::kFileNew, "&New", "Create a new document"},
      {app_cmd::kFileOpen, "&Open...", "Open an existing .vrc file"},
      {app_cmd::kFileSave, "&Save", "Save the configuration as a .vrc file"},
      {app_cmd::kOpenLastUsedVrc, "Open the &last-used .vrc file", "Open the most recently used .vrc file"},
      {app_cmd::kAbout, "&About VornControl...", "Display program information, version number and copyright"},
      {app_cmd::kRefresh, "Refresh", "Read the server's whole state again"},
      {kStartData, "Start Data", "Start acquiring data"},
      {kStopData, "Stop Data", "Stop acquiring data"},
      {kArmRecording, "Arm Recording", "Let the start trigger start a recording"},
      {kStartRecording, "Start Recording", "Start recording data to a file"},
      {kPauseRecording, "Pause Recording", "Pause or resume the recording"},
      {kStopRecording, "Stop Recording", "Stop recording and close the file"},
      {app_cmd::kResetDropCount, "Reset Drop Count", "Set the count of dropped data to zero"},
      {app_cmd::kAutoConfigure, "Auto-Configure Sources...", "Set gains, thresholds and spike snapshots from the data"},
      {app_cmd::kCancelAutoConfigure, "Cancel Auto-Configure", "Stop the automatic configuration"},
      {app_cmd::kCollectSnapshotForSource, "Collect New Snapshot for Source...", ""},
      {app_cmd::kCollectSnapshotForChannel, "Collect New Snapshot for Channel...", ""},
      {app_cmd::kTakeSnapshotForSource, "Take Snapshot for Source", ""},
      {app_cmd::kTakeSnapshotForChannel, "Take Snapshot for Channel", ""},
      {app_cmd::kRenameChannels, "Rename Channels...", "Give channels names of your own"},
      {app_cmd::kDefineChannelMapping, "Define Channel Mapping...", "Map input channels to output channels"},
      {app_cmd::kAutoSortSource, "Auto Sort current Source", ""},
      {app_cmd::kAutoSortChannel, "Auto Sort current Channel", ""},
      {app_cmd::kAddNewUnit, "Add New Unit", ""},
      {app_cmd::kDeleteUnit, "Delete Unit", ""},
      {app_cmd::kDeleteAllUnits, "Delete All Units", ""},
      {app_cmd::kDeleteAllUnitsOnAllChannels, "Delete All Units on All Channels", ""}};
  for (const AppCommand& command : appCommands) c.Add(command.id, command.text, command.prompt);
  // Ties the commands that have a rule to the application; ids it does not handle are passed over.
  for (const int id : CommandRules::Ids()) {
    // Asked without an application object, so registration works before SetApp. The handlers look
    // at m_pApp when they run, not now.
    if (!CVornControlApp::OnCmdMsg(id)) continue;
    c.Add(id);
    c.OnCommand(id, [this, id] {
      if (m_pApp) m_pApp->OnCommand(id);
    });
    c.OnUpdate(id, [this, id](QAction& a) { ApplyAppRule(id, a); });
  }
  // A check mark shows only on a checkable action, and ApplyAppRule sets one when the rule reports
  // a checked state.
  for (int id : {kArmRecording, kPauseRecording}) c.Action(id)->setCheckable(true);

  c.Add(kViewMessages, "Messages", CMessagesPane::kPrompt)->setCheckable(true);
  c.OnCommand(kViewMessages, [this] { OnViewMessages(); });
  // Checked as long as the pane exists, whether or not it is in front.
  c.OnUpdate(kViewMessages, [this](QAction& a) { a.setChecked(FindMessagesPane() != nullptr); });

  c.Add(kViewContinuous, "Continuous", "Show Continuous Data View");
  c.OnCommand(kViewContinuous, [this] { OnViewContinuous(); });
  // Stays enabled with a view already open, because the command opens a further pane each time.
  c.OnUpdate(kViewContinuous, [](QAction& a) { a.setEnabled(true); });
  c.Add(kViewMultiVorn, "MultiVorn", "Show MultiVorn View");
  c.OnCommand(kViewMultiVorn, [this] { OnViewMultiVorn(); });
  // There is at most one.
  c.OnUpdate(kViewMultiVorn, [this](QAction& a) { a.setEnabled(FindPaneByCommand(kViewMultiVorn) == nullptr); });
}

void CMainFrame::ApplyAppRule(int id, QAction& a) {
  // The state is empty when there is no application or when it has no rule to give; in both cases
  // the action ends up disabled below.
  const std::optional<CommandState> state = m_pApp ? m_pApp->UpdateCommand(id) : std::nullopt;
  if (id >= app_cmd::kFirstRecentFile && id <= app_cmd::kLastRecentFile) {
    // One entry a recent file, "&1 path" and on; the others hidden.
    const std::size_t index = std::size_t(id - app_cmd::kFirstRecentFile);
    // Gives the reference an empty list to bind to when there is no application, which hides all
    // the entries.
    const std::vector<std::string> none;
    const std::vector<std::string>& recent = m_pApp ? m_pApp->GetRecentDocuments() : none;
    // With three recent files, the entry at index 2 reads "&3 path" and is visible, while the one
    // at index 3 is hidden.
    a.setVisible(index < recent.size());
    if (index < recent.size())
      a.setText(QString("&%1 %2").arg(index + 1).arg(QString::fromStdString(recent[index])));
  }
  a.setEnabled(state && state->enabled);
  // A rule that reports no checked state leaves the mark as it was.
  if (state && state->checked) a.setChecked(*state->checked);
}

void CMainFrame::OnDisplayPause() {
  m_bDisplayPaused = !m_bDisplayPaused;
  UpdateStatusBar();
  // Only the end of a pause asks for a redraw, so that the panes catch up with what arrived
  // meanwhile. The null sender names no pane to leave out.
  if (!m_bDisplayPaused) CVornMainFrame::NotifyPanesExcept(kRedrawAll, static_cast<CVornPane*>(nullptr), 0);
}

void CMainFrame::OnShowSnapshot() {
  m_bShowSnapshot = !m_bShowSnapshot;
  CVornMainFrame::NotifyPanesExcept(kShowSnapshotToggled, static_cast<CVornPane*>(nullptr), 0);
}

void CMainFrame::OnViewOptions() {
  if (CVornPane* pane = GetActivePane())
    if (pane->GetOptions()) pane->ShowOptionsSheet(this);
}

void CMainFrame::ToggleActivePaneToolbar() {
  if (CVornPane* pane = GetActivePane()) pane->ToggleToolbar();
}

// Does not toggle, though its action is checkable: a missing pane is made, and an existing one is
// docked at the bottom and brought to the front.
void CMainFrame::OnViewMessages() {
  CVornPane* pane = FindMessagesPane();
  if (!pane) {
    pane = new CVornControlMessagesPane();
    AddPane(pane, kBottom);
  }
  DockPane(pane, kBottom);
  // A pane back from the auto-hide bar was taken out of the dock areas
  // floating; docked again, it stays floating until told.
  CVornDockingPane* dock = pane->GetDockingPane();
  // Without a docking window there is nothing to unfloat or raise.
  if (!dock) return;
  if (dock->isFloating()) dock->setFloating(false);
  dock->raise();
}

// ---- catalogue ----

CVornPane* CMainFrame::CreatePane(int commandId, std::uint32_t) {
  // The catalogue grows with the displays; every other id makes nothing.
  if (commandId == kViewMessages) return new CVornControlMessagesPane();
  if (commandId == kViewContinuous) return new CContinuousPane();
  if (commandId == kViewMultiVorn) return new MultiVornPane();
  return nullptr;
}

CVornControlMessagesPane* CMainFrame::FindMessagesPane() const {
  // Null when no pane has the command's id, and also when the pane found is of another class.
  return dynamic_cast<CVornControlMessagesPane*>(FindPaneByCommand(kViewMessages));
}

// A standalone pane goes to the right and is shown; otherwise it is placed in the given direction
// from the neighbour, and showing it is left to the caller. No source is set here, so the caller
// does that too.
CContinuousPane* CMainFrame::CreateContinuousPane(bool standalone, int direction, CVornPane* neighbour) {
  auto* pane = new CContinuousPane();
  if (standalone) {
    AddPane(pane, kRight);
    ShowPane(pane);
  } else {
    AddPane(pane, direction, neighbour ? neighbour->GetDockingPane() : nullptr);
  }
  return pane;
}

CContinuousPane* CMainFrame::FindContinuousPane(std::uint8_t source) const {
  // The first match wins: several continuous panes may show the same source.
  for (CVornPane* pane : Panes())
    if (pane->GetViewCommandId() == kViewContinuous && pane->GetSourceId() == source)
      return dynamic_cast<CContinuousPane*>(pane);
  return nullptr;
}

void CMainFrame::OnViewContinuous() {
  CContinuousPane* pane = CreateContinuousPane(true, kRight, nullptr);
  // Cut loose from the current source before it gets one, so the view starts on today's source of
  // its kind and is not set to follow later changes. Without an application it starts with source
  // 0.
  pane->ControlOptions().m_bSelectedSrcFollowsCurrent = false;
  pane->SetSourceId(m_pApp ? m_pApp->GetCurrentSourceOfKind(CContinuousPane::kSourceKind) : 0);
}

ClientMultiVornPane* CMainFrame::FindMultiVornPane() const {
  return dynamic_cast<MultiVornPane*>(FindPaneByCommand(kViewMultiVorn));
}

void CMainFrame::OnViewMultiVorn() {
  // Checked here as well as in the update rule, since the command can also be run by id.
  // FindMultiVornPane returns a single pane and relies on there being no second.
  if (FindPaneByCommand(kViewMultiVorn)) return;
  auto* pane = new MultiVornPane();
  AddPane(pane, kRight);
  ShowPane(pane);
}

bool CMainFrame::LoadLayoutFile(const std::string& path) {
  // The result is kept for the caller because the clearing below is done after a failed load too.
  const bool loaded = CVornMainFrame::LoadLayoutFile(path);
  // Neither the file's list nor the one the replaced window left to the core.
  if (ClientMultiVornPane* pane = FindMultiVornPane()) pane->ClearSavedChannelList();
  // Null lists with a count of 0 replace the channel list the application was holding.
  if (m_pApp) m_pApp->SaveMultiVornChannels(nullptr, nullptr, 0);
  return loaded;
}

void CMainFrame::SetActivePane(CVornPane* pane) {
  CVornMainFrame::SetActivePane(pane);
  // Activating a pane also moves the application's current source to the pane's. A pane with
  // source 0 has none to offer and leaves the current one alone.
  if (pane && m_pApp && pane->GetSourceId() != 0) m_pApp->SetCurrentSource(std::uint8_t(pane->GetSourceId()));
}

void CMainFrame::CreateDefaultLayout(bool flag) {
  // Tasks, Properties and the Properties Spreadsheet come with their panes.
  if (!flag) return;
  auto* messages = new CVornControlMessagesPane();
  AddPane(messages, kBottom);
  // The pane is part of the default layout but starts folded away in the auto-hide bar.
  AutoHidePane(messages);
}

void CMainFrame::AddDefaultTools() {
  CToolsList& tools = CToolsList::Instance();
  tools.AddTool("Utility", "KorvanUtility", "%1");
  tools.AddTool("Offline Sorter", "OfflineSorter", "%1");
  tools.AddTool("Analysis", "KorvanAnalysis", "");
  tools.AddTool("Explorer", "xdg-open", "%2");
}

void CMainFrame::LoadAppSettings(SettingsExchange& root) {
  SettingsExchange section = root.Section(QString::fromUtf8(kAppSection));
  m_options.DoPropExchange(section);
  m_vrcOptions.DoPropExchange(section);
  m_colorOptions.DoPropExchange(section);
  // Follows the exchange above, so the drawing objects are made from the colours just read.
  m_colorOptions.CreateGdiObjects();
  // The application that holds the sets may come later: it takes them then.
  if (m_pApp) m_pApp->LoadSampleSetOptions(section);
  else if (QFile::exists(QString::fromStdString(SettingsFile())))  // a missing file was logged already
    m_sampleSetOptions.LoadFile(QString::fromStdString(SettingsFile()));
  else
    m_sampleSetOptions.Clear();
}

void CMainFrame::SaveAppSettings(SettingsExchange& root) {
  SettingsExchange section = root.Section(QString::fromUtf8(kAppSection));
  // The same DoPropExchange serves loading and storing; the exchange object passed in decides the
  // direction.
  m_options.DoPropExchange(section);
  m_vrcOptions.DoPropExchange(section);
  m_colorOptions.DoPropExchange(section);
  if (m_pApp) {
    m_pApp->SaveSampleSetOptions(section);
  } else if (const SettingsNode* held = m_sampleSetOptions.Root().Child(QString::fromUtf8(kAppSection))) {
    // Without an application the sets come from the tree the frame kept. Just these two
    // subsections are copied, and one that is absent is skipped rather than written empty.
    for (const char* name : {"SpikeSS", "ContSS"})
      if (const SettingsNode* sets = held->Child(QString::fromUtf8(name))) section.CopySection(*sets);
  }
}

// The recording's data file comes with the writers.
std::string CMainFrame::GetActiveFilePath() { return {}; }

bool CMainFrame::LoadMenuBar() {
  // The base goes first because it supplies m_pWindowMenu, before which the menus below are
  // inserted.
  if (!CVornMainFrame::LoadMenuBar()) return false;
  CommandRouter& c = Commands();
  // Since each menu goes in just before the Window menu, they appear in the order of the calls. An
  // id of 0 in a list makes a separator.
  auto addMenu = [&](const char* caption, const char* tearOff, std::initializer_list<int> ids) {
    auto* menu = new QMenu(caption, menuBar());
    // One call returns an action and the other nothing, so the cast to void gives both arms of the
    // conditional the same type.
    for (int id : ids) id == 0 ? void(menu->addSeparator()) : menu->addAction(c.Action(id));
    menuBar()->insertMenu(m_pWindowMenu->menuAction(), menu);
    MakeTearOff(menu, tearOff, 400);
    c.WatchMenu(menu);
  };
  // File comes first, Help last.
  auto* file = new QMenu("&File", menuBar());
  for (int id : {app_cmd::kFileNew, app_cmd::kFileOpen, app_cmd::kFileSave, 0, app_cmd::kOpenLastUsedVrc, 0})
    id == 0 ? void(file->addSeparator()) : file->addAction(c.Action(id));
  // The whole range is added once; ApplyAppRule then hides the entries that have no file.
  for (int id = app_cmd::kFirstRecentFile; id <= app_cmd::kLastRecentFile; ++id) file->addAction(c.Action(id));
  // On an empty menu bar the value is null, and Qt then appends the menu instead of inserting it.
  menuBar()->insertMenu(menuBar()->actions().value(0, nullptr), file);
  c.WatchMenu(file);
  addMenu("&Data", "Data",
          {kStartData, kStopData, 0, kArmRecording, kStartRecording, kPauseRecording, kStopRecording, 0,
           app_cmd::kRefresh, app_cmd::kResetDropCount});
  addMenu("&View", "Views", {kViewContinuous, kViewMultiVorn, kViewMessages});
  addMenu("&Configure", "Configure",
          {app_cmd::kAutoConfigure, app_cmd::kCancelAutoConfigure, 0, app_cmd::kRenameChannels,
           app_cmd::kDefineChannelMapping, 0, kViewOptions});
  addMenu("&Sort", "Sort",
          {app_cmd::kCollectSnapshotForSource, app_cmd::kCollectSnapshotForChannel, app_cmd::kTakeSnapshotForSource,
           app_cmd::kTakeSnapshotForChannel, 0, app_cmd::kAutoSortSource, app_cmd::kAutoSortChannel, 0,
           app_cmd::kAddNewUnit, app_cmd::kDeleteUnit, app_cmd::kDeleteAllUnits,
           app_cmd::kDeleteAllUnitsOnAllChannels});
  addMenu("&Display", "Display",
          {kDisplayPause, kShowSnapshot, 0, kPrevSource, kNextSource, kPrevChannel, kNextChannel, kPrevUnit,
           kNextUnit});
  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction(c.Action(app_cmd::kAbout));
  c.WatchMenu(help);
  return true;
}

// True means the message was dealt with. Messages meant for the application count as dealt with
// even when none is attached, so they go no further.
bool CMainFrame::OnPostedMessage(int id, std::uintptr_t wParam, std::intptr_t) {
  if (id == kMsgWriterError) {
    OnWriterError();
    return true;
  }
  if (id == kMsgAutoSaveSettings) {
    if (m_pApp) m_pApp->AutoSaveDocument();
    return true;
  }
  if (id == kMsgSnapshotStateChanged) {
    if (m_pApp) m_pApp->UpdateSnapshotStatus();
    return true;
  }
  if (id == CVornControlApp::kMsgSnapshotStatusChanged) {
    UpdateStatusBar();
    return true;
  }
  if (id != kPostedCommand) return false;
  // wParam carries the command id that PostCommand put there.
  Commands().Execute(int(wParam));
  return true;
}

void CMainFrame::ShowAutoConfigProgress(const std::string& text) {
  // The window is made on first use and reused until it is closed. Its two callbacks look up
  // m_pApp when clicked, so they do nothing once the application is detached.
  if (m_pAutoConfigDlg == nullptr) {
    m_pAutoConfigDlg = new CAutoConfigingDlg(
        this, [this] { if (m_pApp) m_pApp->OnCancelAutoConfigure(); },
        [this] { if (m_pApp) m_pApp->CloseAutoConfigProgress(); });
  }
  m_pAutoConfigDlg->SetStatusText(text);
  m_pAutoConfigDlg->show();
}

void CMainFrame::SetAutoConfigProgressText(const std::string& text) {
  // Does not open the window: text that arrives after it was closed is dropped.
  if (m_pAutoConfigDlg) m_pAutoConfigDlg->SetStatusText(text);
}

bool CMainFrame::CloseAutoConfigProgress() {
  // False without a window, so closing a second time does no harm and reports no wish.
  if (m_pAutoConfigDlg == nullptr) return false;
  // Read before the window is hidden and given up.
  const bool doNotShowAgain = m_pAutoConfigDlg->IsDoNotShowChecked();
  // Hide runs this from the window's own click.
  m_pAutoConfigDlg->hide();
  // Deletion waits for the event loop, because this can run inside the window's own click handler,
  // which must return to a living object. Clearing the pointer lets the next progress text open a
  // new window.
  m_pAutoConfigDlg->deleteLater();
  m_pAutoConfigDlg = nullptr;
  return doNotShowAgain;
}

void CMainFrame::ShowAboutBox() {
  // The date shown is the last change of the program file on disk, not a date compiled in.
  const QDateTime built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
  CKorvanAboutDlg about(built.toString("MMM d yyyy").toStdString(), vornui::Prompts::Current(), this);
  about.exec();
}

namespace {
constexpr const char* kVrcFilter = "VornControl Files (*.vrc)";
}  // namespace

std::string CMainFrame::AskOpenSettingsFile() {
  return vornui::Prompts::Current().AskOpenFile({"Open", kVrcFilter, {}, false});
}

std::string CMainFrame::AskSaveSettingsFile() {
  return vornui::Prompts::Current().AskSaveFile({"Save As", "VornControl1.vrc", kVrcFilter, "vrc", true});
}

bool CMainFrame::AskDataFileOptions(DataFileChoice& choice) {
  // The sheet is a function supplied from outside. Without one the answer is false, as when the
  // user declines, and the reason goes to the log.
  if (m_dataFileSheet) return m_dataFileSheet(choice);
  VORN_LOG(0, "%s", "The data file options cannot be shown here: recording not started");
  return false;
}

void CMainFrame::ReportWriterError(const std::string& text) {
  // The text is queued before the message is posted, so the handler finds it there. One message
  // goes out per text, and each run of OnWriterError asks for the next one.
  m_writerErrors.Push(text);
  PostFrameMessage(kMsgWriterError, 0, 0);
}

void CMainFrame::OnWriterError() { m_writerErrors.HandleNext(m_pApp, *this); }

void CMainFrame::ShowWaitCursor(bool show) {
  // Qt stacks override cursors, so a call with true needs its own call with false; a missing one
  // leaves the wait cursor on.
  if (show)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void CMainFrame::NotifyPropertiesSpreadsheet(int code) {
  // Goes straight to this one pane; the others are not told.
  if (CVornPane* pane = FindPropertiesSpreadsheetPane()) pane->OnNotify(nullptr, code, 0);
}

// ---- toolbars and status bar ----

void CMainFrame::CreateToolbars() {
  // The base's Standard bar is the starting point, and the new bars line up to its right one after
  // another.
  QToolBar* left = findChild<QToolBar*>("Standard", Qt::FindDirectChildrenOnly);
  auto addBar = [&](const char* name) {
    auto* bar = new QToolBar(name, this);
    // Qt's saveState and restoreState recognise a toolbar by its object name, so renaming one
    // loses its stored position.
    bar->setObjectName(name);
    if (left) DockBarRightOf(bar, left);
    else addToolBar(bar);
    // If there was no Standard bar, the first new bar becomes the anchor for those that follow.
    left = bar;
    return bar;
  };
  QToolBar* dataBar = addBar("Data");
  for (int id : {kStartData, kStopData, kArmRecording, kStartRecording, kPauseRecording, kStopRecording})
    dataBar->addAction(Commands().Action(id));
  addBar("Configure")->addAction(Commands().Action(kViewOptions));
  QToolBar* display = addBar("Display");
  m_pShowCombo = new QComboBox(display);
  m_pShowCombo->setObjectName("Show");
  m_pShowCombo->setToolTip("Show");
  m_pShowCombo->setFixedWidth(120);
  for (const char* item : kSpikeFilters) m_pShowCombo->addItem(item);
  // activated comes only from a choice by the user. The filter is stored before the redraw is
  // sent, so panes that ask for it see the new one.
  QObject::connect(m_pShowCombo, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    m_iSpikeFilter = index;
    CVornMainFrame::NotifyPanesExcept(kRedrawAll, static_cast<CVornPane*>(nullptr), 0);
  });
  display->addWidget(m_pShowCombo);
  display->addAction(Commands().Action(kDisplayPause));
  display->addAction(Commands().Action(kShowSnapshot));
  SetupStatusBar();
}

void CMainFrame::SetupStatusBar() {
  QStatusBar* bar = statusBar();
  if (!bar) return;
  m_pMessagePane = new QLabel(bar);
  m_pMessagePane->setObjectName("Message");
  const QScreen* screen = QGuiApplication::primaryScreen();
  // An eighth of the screen's width, 240 on a screen 1920 wide, or 100 when Qt reports no screen.
  m_pMessagePane->setMinimumWidth(screen ? screen->geometry().width() / 8 : 100);
  bar->addWidget(m_pMessagePane, 1);
  for (int id : kIndicators) {
    auto* label = new QLabel(bar);
    label->setObjectName(QString::number(id));
    // Sized for the sample text plus 6 pixels, so that changing values do not make the
    // neighbouring labels jump.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QString::fromUtf8(SampleText(id))) + 6);
    label->setAutoFillBackground(false);
    bar->addPermanentWidget(label);
    m_statusPanes[id] = label;
  }
  // Read before anything colours the label, and used from then on as the colour to return to.
  // 59200 has to be in kIndicators, since operator[] would otherwise add a null label and the call
  // would go through it.
  m_normalColour = FromQColor(m_statusPanes[59200]->palette().color(QPalette::WindowText));
  m_pBlinkTimer = new QTimer(this);
  QObject::connect(m_pBlinkTimer, &QTimer::timeout, this, [this] { OnBlink(); });
  // Started once the labels exist, since its tick writes to them.
  m_pBlinkTimer->start(kBlinkPeriodMs);
}

QLabel* CMainFrame::StatusPane(int id) const {
  // Uses find rather than operator[], so asking for an unknown id adds no null entry to the map.
  const auto it = m_statusPanes.find(id);
  return it == m_statusPanes.end() ? nullptr : it->second;
}

void CMainFrame::SetPaneColour(int id, std::uint32_t colour) {
  QLabel* label = StatusPane(id);
  if (!label) return;
  // Works on a copy of the label's palette, so roles other than the text colour stay as they are.
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, ToQColor(colour));
  label->setPalette(p);
}

void CMainFrame::SetPane(int id, const status_texts::Pane& pane) {
  QLabel* label = StatusPane(id);
  if (!label) return;
  const QString text = QString::fromStdString(pane.text);
  // Unchanged text is not set again, which spares the label needless work on every tick.
  if (label->text() != text) label->setText(text);
  // A pane without a colour of its own goes back to normal. This also wipes a blink colour, which
  // is why OnBlink refreshes first and blinks afterwards.
  SetPaneColour(id, pane.color.value_or(m_normalColour));
}

int CMainFrame::ServerState() const { return m_pApp ? m_pApp->GetServerState() : 0; }

status_texts::Recording CMainFrame::RecordingNow() const {
  // Gathers the state once, by value, so the texts of one refresh all describe the same moment.
  // Without an application just the server state, 0, is filled in.
  status_texts::Recording r;
  r.serverState = ServerState();
  // The recording's start, its times, file size and frames are this
  // client's own recording's: a recording of another client shows no times.
  if (!m_pApp) return r;
  r.fileName = m_pApp->GetRecordingFileName();
  r.waitingForTimeOrigin = m_pApp->IsWaitingForTimeOrigin();
  r.start = m_pApp->GetRecordingStart();
  r.lastStartOrResume = m_pApp->GetSegmentStart();
  r.recordedBefore = m_pApp->GetRecordedSecs();
  r.fileBytes = m_pApp->GetRecordingFileSize();
  r.frames = m_pApp->GetRecordingFrames();
  return r;
}

void CMainFrame::UpdateDropsPane() {
  if (!m_pApp) return;
  const ErrVarMgr& errors = m_pApp->GetErrVarMgr();
  // The pane object weighs totals, kept fraction and time, and returns nothing when the label
  // should stay as it is.
  const auto change = m_dropsPane.Update(errors.m_uiTotalDrops, errors.m_fKeptFraction, TickCountMs());
  if (!change) return;
  // Written directly and not through SetPane, which would also reset the colour. A colour other
  // than the two below leaves the label's colour alone.
  if (QLabel* label = StatusPane(59200)) label->setText(QString::fromStdString(change->text));
  using Colour = status_texts::DropsPane::Colour;
  if (change->colour == Colour::RateLimit) SetPaneColour(59200, status_texts::kRateLimitColor);
  if (change->colour == Colour::Normal) SetPaneColour(59200, m_normalColour);
}

void CMainFrame::WatchDiskSpace() {
  if (!m_pApp || ServerState() != 8) {
    // Any server state but 8 rearms the watch, so a later recording can be stopped in its turn.
    m_bDiskStopPosted = false;
    return;
  }
  const std::uint64_t free = m_pApp->GetFreeDiskSpace();
  // Megabytes count as 1,000,000 bytes: a limit of 500 gives 500,000,000. Exactly that much free
  // space still passes, one byte less stops the recording.
  const auto minimum = std::uint64_t(std::int64_t(m_options.m_minFreeDiskSpaceMB)) * 1000000u;
  // A reading of 1 does not stop the recording, however high the limit is.
  if (free == 1 || free >= minimum || m_bDiskStopPosted) return;
  // Set before the message is shown, because the blink timer may call this again while the message
  // waits; without the flag, another stop and another message would follow.
  m_bDiskStopPosted = true;
  PostCommand(kStopRecording);
  Ask({"Not enough free disk space to continue recording.  Recording file was closed.", vornui::PromptButtons::Ok,
       vornui::PromptIcon::Warning});
}

void CMainFrame::UpdateStatusBar() {
  // Until SetupStatusBar has filled the map there is nothing to write to, and the direct uses of
  // StatusPane below would meet null.
  if (m_statusPanes.empty()) return;
  UpdateDropsPane();
  WatchDiskSpace();
  const status_texts::Recording r = RecordingNow();
  // One reading of the clock serves both times, so elapsed and recorded time agree within a
  // refresh.
  const double now = GetSeconds();
  SetPane(59201, status_texts::RecordingState(r));
  SetPane(59202, status_texts::DataFile(r));
  if (QLabel* file = StatusPane(59202))
    file->setToolTip(status_texts::IsRecordingOrPaused(r.serverState) && !r.fileName.empty()
                         ? QString::fromStdString(GetActiveFilePath())
                         : QString());
  SetPane(59203, status_texts::Elapsed(r, now));
  SetPane(59204, status_texts::Recorded(r, now));
  SetPane(59207, status_texts::FileSize(r));
  SetPane(59208, status_texts::Frames(r));
  // While paused the blink owns the colour.
  if (m_bDisplayPaused) StatusPane(59206)->setText(QString::fromStdString(status_texts::DisplayPaused(true).text));
  else SetPane(59206, {});
  const int state = ServerState();
  // Only above state 6 does the snapshot text come from the application, with null shown as empty.
  // The colour is reset just at status 0, as otherwise the blink owns it.
  if (state > 6 && m_pApp) {
    const char* text = m_pApp->GetSnapshotStatusText();
    StatusPane(59205)->setText(QString::fromUtf8(text ? text : ""));
    if (m_pApp->GetSnapshotStatus() == 0) SetPaneColour(59205, m_normalColour);
  } else {
    SetPane(59205, {"Data not started", std::nullopt});
  }
  // The three readouts are written again from the values last passed to SetCursorReadout and
  // SetFrequencyReadout.
  SetPane(59209, {status_texts::FormatTime(m_dTime, m_iTimeUnit), std::nullopt});
  SetPane(59210, {status_texts::FormatVoltage(m_dVoltage, m_iVoltageUnit), std::nullopt});
  SetPane(59211, {status_texts::FormatFrequency(m_dFrequency), std::nullopt});
}

void CMainFrame::OnBlink() {
  // Has to come first: the refresh puts normal colours back, and the calls below lay the highlight
  // over them.
  UpdateStatusBar();
  using namespace status_texts;
  // The phase is passed by reference, so each label keeps its own place in the blink between
  // ticks.
  auto blink = [this](int id, double& phase, std::uint32_t highlight) {
    phase = AdvanceBlinkPhase(phase);
    SetPaneColour(id, BlinkColor(highlight, m_normalColour, phase));
  };
  if (m_pApp && m_pApp->GetErrVarMgr().m_uiTotalDrops != 0) blink(59200, m_dropsPhase, kDropsHighlight);
  if (m_bDisplayPaused) blink(59206, m_pausedPhase, kPausedColor);
  const int snapshot = m_pApp ? m_pApp->GetSnapshotStatus() : 0;
  // Blinks under the same state limit that lets the snapshot text show. A status up to 3 takes the
  // continuous highlight, 4 and above the spike one.
  if (ServerState() > 6 && snapshot != 0)
    blink(59205, m_snapshotPhase, snapshot <= 3 ? kContSnapshotHighlight : kSpikeSnapshotHighlight);
}

void CMainFrame::SetCursorReadout(double time, int timeUnit, double voltage, int voltageUnit) {
  // Kept as well as shown, since the next refresh writes the panes again from these members.
  m_dTime = time;
  m_iTimeUnit = timeUnit;
  m_dVoltage = voltage;
  m_iVoltageUnit = voltageUnit;
  SetPane(59209, {status_texts::FormatTime(m_dTime, m_iTimeUnit), std::nullopt});
  SetPane(59210, {status_texts::FormatVoltage(m_dVoltage, m_iVoltageUnit), std::nullopt});
}

void CMainFrame::SetFrequencyReadout(double frequency) {
  m_dFrequency = frequency;
  SetPane(59211, {status_texts::FormatFrequency(m_dFrequency), std::nullopt});
}

// ---- close and placement ----

void CMainFrame::closeEvent(QCloseEvent* e) {
  // States of 8 and above refuse to close: the event is ignored and the window stays open.
  if (ServerState() >= 8) {
    Ask({"Please stop recording before closing VornControl."});
    e->ignore();
    return;
  }
  // Saved before the base handles the close, while the window still has its size and state.
  SaveWindowPlacement();
  CVornMainFrame::closeEvent(e);
}

void CMainFrame::SaveWindowPlacement() {
  // The existing profile is loaded, changed and written back, so its other entries survive. If it
  // cannot be read nothing is written, and the file is not replaced by one holding the placement
  // alone.
  auto profile = os::Profile::load(kProfileName);
  if (!profile.ok()) {
    VORN_LOG(0, "The window placement is not saved: %s", os::toString(profile.error()));
    return;
  }
  // For a maximised or minimised window this is the rectangle it returns to; the current geometry
  // serves when Qt has no valid one.
  const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
  os::Profile& p = profile.value();
  // showCmd is 3 for maximised, 2 for minimised and 1 otherwise. Right and bottom lie one past the
  // edge: left 100 and width 800 give 900, where QRect::right() would say 899, so the subtraction
  // on restoring yields 800 again.
  const std::pair<const char*, std::int64_t> values[] = {
      {"wasSaved", 1},       {"flags", 0},           {"showCmd", isMaximized() ? 3 : isMinimized() ? 2 : 1},
      {"minX", -1},          {"minY", -1},           {"maxX", -1},
      {"maxY", -1},          {"left", g.left()},     {"right", g.left() + g.width()},
      {"top", g.top()},      {"bottom", g.top() + g.height()}};
  for (const auto& [key, value] : values) p.setInteger(kWindowSection, key, value);
  if (auto saved = p.save(); !saved.ok())
    VORN_LOG(0, "The window placement is not saved: %s", os::toString(saved.error()));
}

void CMainFrame::RestoreWindowPlacement() {
  auto profile = os::Profile::load(kProfileName);
  if (!profile.ok()) return;
  const os::Profile& p = profile.value();
  // Without a saved placement the window keeps the place and size it already has.
  if (p.integer(kWindowSection, "wasSaved", 0) == 0) return;
  // Missing entries fall back to a normal window of 800 by 600 at the origin.
  auto read = [&](const char* key, int fallback) { return int(p.integer(kWindowSection, key, fallback)); };
  status_texts::Placement placement;
  placement.flags = read("flags", 0);
  placement.showCmd = read("showCmd", 1);
  placement.minX = read("minX", 0);
  placement.minY = read("minY", 0);
  placement.maxX = read("maxX", 0);
  placement.maxY = read("maxY", 0);
  placement.left = read("left", 0);
  placement.right = read("right", 800);
  placement.top = read("top", 0);
  placement.bottom = read("bottom", 600);
  if (!status_texts::IsUsable(placement)) return;
  // Set before maximising, so that the window has this rectangle to return to.
  setGeometry(placement.left, placement.top, placement.right - placement.left, placement.bottom - placement.top);
  // A window saved while minimised (2) comes back at its normal size.
  if (placement.showCmd == 3) showMaximized();
}
