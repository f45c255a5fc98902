// The frame's layouts and settings files: what it writes at exit and reads
// at start, the two saved layouts, layout files the user picks and the
// client's layout text.

#include "vornlib/base/ProgramPaths.h"
#include "vornlib/base/VornLog.h"
#include "vornui/core/SettingsFile.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/tools/ToolsList.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornMainFrame.h"
#include "vornui/frame/VornPane.h"

#include <QAction>

#include <climits>

namespace {

// Written by every save: a section without it was not written by us, and
// its part of the layout is left as it is.
constexpr std::int32_t kLayoutVersion = 1;

// With a first id of 100, the lowest id accepted is 101 (counter 1) and the highest 2147483746
// (counter 2147483646). Id 100 itself would pass the second test with counter 0, so the first test
// is what refuses it.
bool IdFitsCounter(std::uint32_t id) {
  // counter = id - 100 and the next counter + 1 must stay ints.
  return id > frame_rules::kFirstPaneId && id - frame_rules::kFirstPaneId <= std::uint32_t(INT_MAX - 1);
}

// The frame's settings file speaks through its two hooks.
class FrameAppSettings : public AppSettings {
 public:
  explicit FrameAppSettings(CVornMainFrame& frame) : m_frame(frame) {}
  void LoadAppSettings(SettingsExchange& root) override { m_frame.LoadAppSettings(root); }
  void SaveAppSettings(SettingsExchange& root) override { m_frame.SaveAppSettings(root); }

 private:
  // Borrowed: the adapters are locals of LoadSettings, SaveSettings and NewSettings, so the frame
  // outlives them.
  CVornMainFrame& m_frame;
};

}  // namespace

void CVornMainFrame::RegisterLayoutCommands() {
  CommandRouter& c = m_commands;
  c.OnCommand(46011, [this] {
    RemoveAllPanes();
    CreateDefaultLayout(true);
    update();
  });
  // The saved-layout handlers read their path member when the command runs, not when it is
  // registered, so a path set later is still the one used.
  c.OnCommand(46014, [this] { ApplyLayoutFile(m_strLayoutFile1); });
  c.OnCommand(46015, [this] { ApplyLayoutFile(m_strLayoutFile2); });
  c.OnCommand(46065, [this] { SaveLayoutFile(m_strLayoutFile1); });
  c.OnCommand(46066, [this] { SaveLayoutFile(m_strLayoutFile2); });
  c.OnCommand(46013, [this] {
    const std::string path = ChooseLayoutFile(false);
    // An empty answer ends the command here, before any pane is removed.
    if (!path.empty()) ApplyLayoutFile(path);
  });
  c.OnCommand(46012, [this] {
    const std::string path = ChooseLayoutFile(true);
    if (!path.empty()) SaveLayoutFile(path);
  });
}

std::string CVornMainFrame::ChooseLayoutFile(bool forSaving) {
  const char* filter = "XML Layout Files (*.xml);;All Files (*.*)";
  if (!forSaving) return vornui::Prompts::Current().AskOpenFile({"Load Layout From File", filter, "", false});
  // An existing file is replaced without asking.
  return vornui::Prompts::Current().AskSaveFile({"Save Layout to File", "", filter, "xml", false});
}

void CVornMainFrame::AddDefaultToolsIfNone() {
  // Defaults go only into an empty list, so tools just read from a layout are not mixed with them.
  if (CToolsList::Instance().Empty()) AddDefaultTools();
}

void CVornMainFrame::BuildDefaultLayout() {
  CreateDefaultLayout(true);
  AddDefaultToolsIfNone();
}

// These defaults add nothing. LoadLayout and SaveLayout both call their extra-layout hook after
// the GUI options and before the panes' options.
void CVornMainFrame::LoadExtraLayout(SettingsExchange&) {}
void CVornMainFrame::SaveExtraLayout(SettingsExchange&) {}
void CVornMainFrame::LoadAppSettings(SettingsExchange&) {}
void CVornMainFrame::SaveAppSettings(SettingsExchange&) {}

// ---- sections ----

void CVornMainFrame::ExchangeCommandBars(SettingsExchange& root) {
  SettingsExchange bars = root.Section(QStringLiteral("CommandBars"));
  std::int32_t version = kLayoutVersion;
  bars.ExchangeI32("Version", version, 0);
  if (bars.IsLoading() && version == 0) return;
  // The exchange works on a copy. The frame's own options change only on a load, after all four
  // values have been read.
  CommandBarOptions o = m_barOptions;
  bars.ExchangeBool("AlwaysShowFullMenus", o.alwaysShowFullMenus, true);
  bars.ExchangeBool("ShowFullMenusAfterDelay", o.showFullMenusAfterDelay, false);
  bars.ExchangeBool("LargeIcons", o.largeIcons, false);
  bars.ExchangeBool("TextUnderIcons", o.textUnderIcons, false);

  // Every command's keys as they were: one not listed had none.
  const std::vector<int> ids = m_commands.Ids();
  // The enumerator is given its size when it is opened, so the entries are counted first. The
  // store loop below must skip by the same test, so that it makes one Next() call for each command
  // counted here.
  int count = 0;
  for (int id : ids)
    if (!m_commands.Action(id)->shortcuts().isEmpty()) ++count;
  SettingsEnumerator keys = bars.Entries(QStringLiteral("Shortcuts"), count);
  if (bars.IsLoading()) {
    m_barOptions = o;
    ApplyCommandBarOptions();
    // All commands are cleared before the first key is set, so a shortcut that the layout moves to
    // another command is not left on its old one as well.
    for (int id : ids) m_commands.Action(id)->setShortcuts({});
    for (int i = 0; i < keys.Count(); ++i) {
      SettingsExchange entry = keys.Next();
      std::int32_t command = 0;
      std::string text;
      entry.ExchangeI32("Command", command, 0);
      entry.ExchangeString("Keys", text, "");
      // An entry without a command reads as 0. Such an entry, or one whose id yields no action, is
      // passed over and the rest of the list still loads.
      if (QAction* a = command ? m_commands.Action(command) : nullptr)
        a->setShortcuts(QKeySequence::listFromString(QString::fromStdString(text), QKeySequence::PortableText));
    }
    return;
  }
  for (int id : ids) {
    const QList<QKeySequence> list = m_commands.Action(id)->shortcuts();
    if (list.isEmpty()) continue;
    SettingsExchange entry = keys.Next();
    std::int32_t command = id;
    // PortableText does not depend on the user's language, and the load above parses with the same
    // format; the two must change together.
    std::string text = QKeySequence::listToString(list, QKeySequence::PortableText).toStdString();
    entry.ExchangeI32("Command", command, 0);
    entry.ExchangeString("Keys", text, "");
  }
}

void CVornMainFrame::SaveDockingPanes(SettingsExchange& root) {
  SettingsExchange section = root.Section(QStringLiteral("DockingPane"));
  std::int32_t version = kLayoutVersion;
  section.ExchangeI32("Version", version, 0);
  // The manager's order, so that a load re-creates the panes in it.
  std::vector<CVornDockingPane*> docks;
  // Left out are docks without a pane and docks whose id the registry maps to another pane or to
  // none; a load would otherwise make a pane for them.
  for (CVornDockingPane* dock : m_docks)
    if (dock->GetPane() && m_registry.Find(dock->GetId()) == dock->GetPane()) docks.push_back(dock);
  SettingsEnumerator entries = section.Entries(QStringLiteral("Panes"), int(docks.size()));
  for (CVornDockingPane* dock : docks) {
    SettingsExchange entry = entries.Next();
    std::uint32_t id = dock->GetId();
    std::int32_t command = dock->GetPane()->GetViewCommandId();
    std::string title = dock->windowTitle().toStdString();
    bool autoHidden = dock->IsAutoHidden();
    // Side 0 goes with a pane that is not auto-hidden; the loader looks at the side only when
    // AutoHidden is set.
    std::int32_t side = autoHidden ? std::int32_t(AutoHideSideOf(dock)) : 0;
    entry.ExchangeU32("Id", id, 0);
    entry.ExchangeI32("Command", command, 0);
    entry.ExchangeString("Title", title, "");
    entry.ExchangeBool("AutoHidden", autoHidden, false);
    entry.ExchangeI32("AutoHideSide", side, 0);
  }
  // Qt's window state is binary, so it is stored as Base64 text. It refers to docks by object name
  // and cannot create them, which is why the panes are listed separately above.
  std::string state = saveState().toBase64().toStdString();
  section.ExchangeString("State", state, "");
}

// Reads all records, then makes and registers the panes, then applies the window state and the
// auto-hiding. One bad id or one pane that cannot be made fails the whole layout. On false the
// panes made so far are still there, and LoadLayout removes them.
bool CVornMainFrame::LoadDockingPanes(SettingsExchange& root) {
  SettingsExchange section = root.Section(QStringLiteral("DockingPane"));
  std::int32_t version = 0;
  section.ExchangeI32("Version", version, 0);
  if (version == 0) return true;  // not ours: no pane is made

  struct Record {
    std::uint32_t id = 0;
    std::int32_t command = 0;
    std::string title;
    bool autoHidden = false;
    std::int32_t side = 0;
  };
  std::vector<Record> records;
  SettingsEnumerator entries = section.Entries(QStringLiteral("Panes"));
  for (int i = 0; i < entries.Count(); ++i) {
    SettingsExchange entry = entries.Next();
    Record r;
    entry.ExchangeU32("Id", r.id, 0);
    entry.ExchangeI32("Command", r.command, 0);
    entry.ExchangeString("Title", r.title, "");
    entry.ExchangeBool("AutoHidden", r.autoHidden, false);
    entry.ExchangeI32("AutoHideSide", r.side, 0);
    records.push_back(std::move(r));
  }

  for (const Record& r : records) {
    if (!IdFitsCounter(r.id)) {
      VORN_LOG(0, "Layout names docking pane id %u, which no pane can have", r.id);
      return false;
    }
    // The id may be taken already, for instance when it is listed twice. That pane stays, and the
    // counter is only ever raised here: id 105 brings a counter of 3 up to 5 but leaves one of 9
    // alone.
    if (m_registry.Find(r.id)) {
      m_nPaneCounter = std::max(m_nPaneCounter, int(r.id - frame_rules::kFirstPaneId));
      continue;
    }
    CVornPane* pane = CreatePane(r.command, r.id);
    if (!pane) {
      VORN_LOG(0, "Layout names pane command %d, which this program cannot make", r.command);
      return false;
    }
    // CreatePane may have registered it itself.
    if (m_registry.Find(r.id) != pane && !RegisterPane(pane, r.id)) {
      // A pane that could not be registered has no other owner, so it is deleted here.
      delete pane;
      return false;
    }
    // This has to follow registration, which puts the pane under its docking pane. An empty title
    // keeps the one the dock already has.
    if (!r.title.empty()) pane->GetDockingPane()->setWindowTitle(QString::fromStdString(r.title));
  }

  std::string state;
  section.ExchangeString("State", state, "");
  // restoreState places only docks that already exist, so it has to come after the loop that
  // creates them.
  if (!state.empty() && !restoreState(QByteArray::fromBase64(QByteArray::fromStdString(state))))
    VORN_LOG(1, "Layout's window state could not be applied; the panes keep their default places");
  // Auto-hiding comes after restoreState, which would otherwise lay these docks out again. Each
  // dock is un-floated and docked at its stored side first, and then hidden from there.
  for (const Record& r : records) {
    if (!r.autoHidden) continue;
    CVornPane* pane = m_registry.Find(r.id);
    if (!pane || !pane->GetDockingPane()) continue;
    CVornDockingPane* dock = pane->GetDockingPane();
    dock->setFloating(false);
    // The cast checks nothing, so the side is compared with known values: 2, 4 and 8 are Qt's
    // right, top and bottom, and any other number, such as 0 or 3, becomes left.
    const auto side = Qt::DockWidgetArea(r.side);
    addDockWidget(side == Qt::RightDockWidgetArea || side == Qt::TopDockWidgetArea ||
                          side == Qt::BottomDockWidgetArea
                      ? side
                      : Qt::LeftDockWidgetArea,
                  dock);
    AutoHidePane(pane);
  }
  return true;
}

void CVornMainFrame::ExchangePlacement(SettingsExchange& root) {
  SettingsExchange section = root.Section(QStringLiteral("WindowPlacement"));
  // Values are read into a copy, so a load that finds no placement changes nothing: an absent
  // section gives both maximised coordinates their default 0, and the test below returns. A load
  // only fills the record; the window is not moved here.
  VornWindowPlacement p = m_placement;
  section.ExchangeI32("VornWindowPos_flags", p.flags, 0);
  section.ExchangeI32("VornWindowPos_showCmd", p.showCmd, 1);
  section.ExchangeI32("VornWindowPos_ptMinPosition_x", p.minX, 0);
  section.ExchangeI32("VornWindowPos_ptMinPosition_y", p.minY, 0);
  section.ExchangeI32("VornWindowPos_ptMaxPosition_x", p.maxX, 0);
  section.ExchangeI32("VornWindowPos_ptMaxPosition_y", p.maxY, 0);
  section.ExchangeI32("VornWindowPos_rcNormalPosition_x", p.left, 0);
  section.ExchangeI32("VornWindowPos_rcNormalPosition_y", p.top, 0);
  section.ExchangeI32("VornWindowPos_rcNormalPosition_x2", p.right, 0);
  section.ExchangeI32("VornWindowPos_rcNormalPosition_y2", p.bottom, 0);
  if (!section.IsLoading()) return;
  // Every save writes the maximised position (-1, -1): without it there was
  // no placement, and the record keeps its values.
  if (p.maxX == 0 && p.maxY == 0) return;
  p.length = m_placement.length;
  m_placement = p;
}

void CVornMainFrame::ExchangePaneOptions(SettingsExchange& root) {
  for (CVornPane* pane : m_registry.Snapshot()) {
    if (!pane->GetOptions()) continue;
    const CVornDockingPane* dock = pane->GetDockingPane();
    // Type name, command and docking pane id together name the section, so two panes of one type
    // keep separate options. A load finds the section again because LoadDockingPanes makes each
    // pane under its stored id.
    const int id = dock ? int(dock->GetId()) : -1;
    SettingsExchange section = root.Section(PaneSectionName(pane->TypeName(), pane->GetViewCommandId(), id));
    pane->ExchangeOptions(section);
  }
}

// ---- layouts ----

bool CVornMainFrame::LoadLayout(SettingsExchange& root) {
  // The old panes must go first: LoadDockingPanes keeps a pane it finds registered under a listed
  // id, so one left over would be taken for the layout's own.
  RemoveAllPanes();
  ExchangeCommandBars(root);
  if (!LoadDockingPanes(root)) {
    // No pane keeps a docking pane of the discarded layout.
    RemoveAllPanes();
    return false;
  }
  m_guiOptions.ExchangeSection(root);
  // This setting is stored in the command bars section and again in the GUI options. The second
  // one read wins, so the bar options are applied once more.
  m_barOptions.textUnderIcons = m_guiOptions.m_bTextBelowToolbarIcons;
  ApplyCommandBarOptions();
  ExchangePlacement(root);
  // A text without a count leaves the list empty, so the defaults come.
  CToolsList::Instance().ToolsFromText(m_guiOptions.m_strTools);
  AddDefaultToolsIfNone();
  LoadExtraLayout(root);
  // The section names are built from the registered panes, so the panes must have been made by
  // now.
  ExchangePaneOptions(root);
  m_bLayoutLoaded = true;
  return true;
}

void CVornMainFrame::SaveLayout(SettingsExchange& root) {
  ExchangeCommandBars(root);
  SaveDockingPanes(root);
  // The live values are copied into the option record before it is written; without this the
  // section would repeat what was last loaded. Saving therefore changes m_guiOptions, and further
  // down m_placement, as well as the document.
  m_guiOptions.m_iTheme = m_nPaintTheme;
  m_guiOptions.m_bTextBelowToolbarIcons = m_barOptions.textUnderIcons;
  m_guiOptions.m_bHideTitleBars = m_bTitleBarsHidden;
  m_guiOptions.m_strTools = CToolsList::Instance().ToolsToText();
  m_guiOptions.ExchangeSection(root);
  SaveExtraLayout(root);
  ExchangePaneOptions(root);
  // Before the native window exists there is no real geometry to take, so the rectangle and show
  // state already in the record are written again.
  if (windowHandle()) {
    // While the window is maximised, normalGeometry is the rectangle it will return to; geometry()
    // serves when Qt has no valid one.
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    m_placement.left = g.left();
    m_placement.top = g.top();
    // QRect::right() is left + width - 1, while the record holds the edge just past the window:
    // left 100 and width 800 give 899, stored as 900.
    m_placement.right = g.right() + 1;
    m_placement.bottom = g.bottom() + 1;
    m_placement.showCmd = isMaximized() ? 3 : 1;
  }
  m_placement.maxX = -1;
  m_placement.maxY = -1;
  ExchangePlacement(root);
}

// Every failure builds the default layout and returns false. m_bLayoutUnusable tells the cases
// apart: it stays false for an empty path or a file that does not load, and becomes true when the
// document loaded but LoadLayout refused it.
bool CVornMainFrame::LoadLayoutFile(const std::string& path) {
  m_bLayoutUnusable = false;
  SettingsDocument document;
  if (path.empty() || document.LoadFile(QString::fromStdString(path)) != SettingsDocument::LoadResult::Loaded) {
    BuildDefaultLayout();
    return false;
  }
  SettingsExchange root = SettingsExchange::ForLoading(document);
  if (!LoadLayout(root)) {
    VORN_LOG(0, "Layout file %s is unusable; the default layout is shown", path.c_str());
    BuildDefaultLayout();
    m_bLayoutUnusable = true;
    return false;
  }
  return true;
}

bool CVornMainFrame::SaveLayoutFile(const std::string& path) {
  if (path.empty()) {
    VORN_LOG(0, "No settings folder: the layout is not saved");
    return false;
  }
  // The whole layout is collected in memory first, and the file is written only by the last call.
  SettingsDocument document;
  SettingsExchange root = SettingsExchange::ForStoring(document, true);
  SaveLayout(root);
  return document.SaveFile(QString::fromStdString(path));
}

void CVornMainFrame::SaveLayoutToString(std::string& text) {
  SettingsDocument document;
  SettingsExchange root = SettingsExchange::ForStoring(document, true);
  SaveLayout(root);
  text = document.ToXml().toStdString();
}

void CVornMainFrame::LoadLayoutFromString(const std::string& text) {
  SettingsDocument document;
  QString error;
  // Parsing has to succeed before LoadLayout is called, because that begins by removing every
  // pane.
  if (document.FromXml(QByteArray::fromStdString(text), &error) != SettingsDocument::LoadResult::Loaded) {
    VORN_LOG(1, "Layout text is not a settings document (%s); the panes stay", error.toUtf8().constData());
    return;
  }
  SettingsExchange root = SettingsExchange::ForLoading(document);
  // A layout that fails has removed every pane: the default takes its place.
  if (!LoadLayout(root)) BuildDefaultLayout();
}

void CVornMainFrame::ApplyLayoutFile(const std::string& path) {
  // This is checked before RemoveAllPanes, so asking for a missing file leaves the current layout
  // on screen.
  if (path.empty() || !FileExists(path)) {
    vornui::Prompts::Show("Saved layout does not exist!", vornui::PromptButtons::Ok, vornui::PromptIcon::Error);
    return;
  }
  RemoveAllPanes();
  if (!LoadLayoutFileAndShow(path))
    vornui::Prompts::Show("Unable to load the requested layout!", vornui::PromptButtons::Ok,
                          vornui::PromptIcon::Error);
  update();
}

// ---- settings file ----

bool CVornMainFrame::LoadSettings() {
  FrameAppSettings app(*this);
  return ::SettingsFile(m_strSettingsFile).LoadSettings(app);
}

bool CVornMainFrame::SaveSettings() {
  if (m_strSettingsFile.empty()) {
    VORN_LOG(0, "No settings folder: the settings are not saved");
    return false;
  }
  FrameAppSettings app(*this);
  return ::SettingsFile(m_strSettingsFile).SaveSettings(app);
}

void CVornMainFrame::NewSettings() {
  FrameAppSettings app(*this);
  // NewSettings yields a value only when it fails, and that value is the message to show.
  if (const auto failure = ::SettingsFile(m_strSettingsFile).NewSettings(app))
    vornui::Prompts::Show(*failure, vornui::PromptButtons::Ok, vornui::PromptIcon::Error);
}
