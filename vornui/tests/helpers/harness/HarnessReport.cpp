/*
 * Reads the live state of a frame, its panes and its toolbars and turns it into lines of text.
 * Report sets the order of the lines, and the helpers before it build one line or one field
 * apiece. A line helper that returns an empty string has nothing to report and its line is
 * dropped, while "-" fills a field that would otherwise be blank.
 */
#include "HarnessReport.h"

#include "HarnessFrame.h"

#include "vornui/frame/VornDockingPane.h"
#include "vornui/tools/ToolsList.h"

#include <QImage>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace harness {

namespace {

std::string Bit(bool b) { return b ? "1" : "0"; }

std::string AreaName(Qt::DockWidgetArea a) {
  switch (a) {
    case Qt::LeftDockWidgetArea:
      return "left";
    case Qt::RightDockWidgetArea:
      return "right";
    case Qt::TopDockWidgetArea:
      return "top";
    case Qt::BottomDockWidgetArea:
      return "bottom";
    // Also reached for NoDockWidgetArea, which PaneLine passes for a floating or auto-hidden pane.
    default:
      return "none";
  }
}

std::string ToolbarAreaName(Qt::ToolBarArea a) {
  switch (a) {
    case Qt::LeftToolBarArea:
      return "left";
    case Qt::RightToolBarArea:
      return "right";
    case Qt::TopToolBarArea:
      return "top";
    case Qt::BottomToolBarArea:
      return "bottom";
    default:
      return "none";
  }
}

std::string ToolbarPosName(const CVornPane& pane) {
  if (!pane.GetToolBar()) return "none";
  // Indexed by the toolbar position, so the order has to match those values: 0 is top, 4 is
  // floating. A position added there needs a name here.
  static const char* const names[] = {"top", "bottom", "left", "right", "floating"};
  return names[pane.GetToolbarPos()];
}

std::string Rect(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
         std::to_string(r.height());
}

// Qt's list leaves out the dock itself, so a pane that shares no tab group gives "-". The ids are
// sorted as numbers to make the text independent of the tab order: 12 and 9 give "9,12".
std::string Tabs(HarnessFrame& frame, CVornDockingPane* dock) {
  std::vector<std::uint32_t> ids;
  for (QDockWidget* other : frame.tabifiedDockWidgets(dock))
    if (auto* d = dynamic_cast<CVornDockingPane*>(other)) ids.push_back(d->GetId());
  if (ids.empty()) return "-";
  std::sort(ids.begin(), ids.end());
  std::string text;
  for (std::uint32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

// A hidden title leaves an empty strip of ours in place of the caption.
bool TitleHidden(const CVornDockingPane& dock) {
  // With no title bar widget set, Qt draws its own title, which counts as shown.
  const QWidget* title = dock.titleBarWidget();
  return title && title->objectName() != "Caption";
}

// The theme hints (10) the pane received.
int ThemeHints(const CVornPane& pane) {
  // Only test panes record the codes they get; another kind of pane reports 0.
  const auto* test = dynamic_cast<const frame_test::TestPane*>(&pane);
  if (!test) return 0;
  const std::vector<int> codes = test->Codes();
  return int(std::count(codes.begin(), codes.end(), CVornMainFrame::kThemeChanged));
}

// The colour the frame shows between its docks.
std::string ClientColour(HarnessFrame& frame, const QImage& shot) {
  const QWidget* client = frame.centralWidget();
  if (!client || client->width() <= 0 || client->height() <= 0) return "-";
  // The shot covers the whole frame, so the centre is mapped to the frame's coordinates before the
  // pixel is read.
  return shot.pixelColor(client->mapTo(&frame, client->rect().center())).name().toStdString();
}

std::string PaneLine(HarnessFrame& frame, CVornPane& pane) {
  CVornDockingPane* dock = pane.GetDockingPane();
  const bool hidden = dock->IsAutoHidden();
  // An auto-hidden dock is not reported as floating even if Qt says it floats; both states give
  // area "none".
  const bool floating = dock->isFloating() && !hidden;
  const Qt::DockWidgetArea area = floating || hidden ? Qt::NoDockWidgetArea : frame.dockWidgetArea(dock);
  return "pane id=" + std::to_string(dock->GetId()) + " command=" + std::to_string(pane.GetViewCommandId()) +
         " title=" + dock->windowTitle().toStdString() + " area=" + AreaName(area) + " floating=" + Bit(floating) +
         " autohidden=" + Bit(hidden) + " geometry=" + Rect(dock->geometry()) + " tabs=" + Tabs(frame, dock) +
         " toolbar=" + ToolbarPosName(pane) + " toolbarshown=" + Bit(pane.IsToolbarVisible()) +
         " textbelow=" + Bit(pane.GetTextBelowIcons()) + " largeicons=" + Bit(pane.GetLargeIcons()) +
         " titlehidden=" + Bit(TitleHidden(*dock)) + " themehints=" + std::to_string(ThemeHints(pane));
}

std::string OptionLine(CVornPane& pane) {
  // The cast also yields null for a pane without options, and the empty result tells Report to
  // print no line.
  auto* record = dynamic_cast<AllTypesOptions*>(pane.GetOptions());
  if (!record) return {};
  std::string line = "option id=" + std::to_string(pane.GetDockingPane()->GetId());
  for (const char* key : AllTypesOptions::kKeys) {
    std::string value;
    record->Get(key, value);
    line += std::string(" ") + key + "=" + value;
  }
  return line;
}

std::string BarLine(HarnessFrame& frame, QToolBar& bar) {
  std::string buttons;
  for (QToolButton* b : bar.findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (!b->text().isEmpty() && b->objectName() != "qt_toolbar_ext_button")
      buttons += (buttons.empty() ? "" : ",") + b->text().toStdString();
  return "bar name=" + bar.objectName().toStdString() + " area=" + ToolbarAreaName(frame.toolBarArea(&bar)) +
         " floating=" + Bit(bar.isFloating()) + " shown=" + Bit(!bar.isHidden()) +
         " buttons=" + (buttons.empty() ? "-" : buttons);
}

// The colour at the middle of the pane's view, from a grab of the window
// that shows it: the frame for a docked pane, its own window when floating.
std::string ColourLine(HarnessFrame& frame, const QImage& frameShot, CVornPane& pane) {
  QWidget* view = pane.GetView();
  CVornDockingPane* dock = pane.GetDockingPane();
  const QColor want = ColourOf(pane.GetViewCommandId());
  // A pane on a covered tab or otherwise out of sight has no pixel of its own to sample, so it
  // gets no line.
  if (!want.isValid() || !view || dock->IsAutoHidden() || !view->isVisible() || view->visibleRegion().isEmpty())
    return {};
  QPoint at;
  QColor seen;
  if (dock->isFloating()) {
    at = view->mapTo(dock, view->rect().center());
    seen = dock->grab().toImage().pixelColor(at);
    // The pixel is read in the window's own coordinates first; only then is the point changed to
    // screen coordinates for the report: (50,40) in a window at (300,200) becomes (350,240).
    at = dock->mapToGlobal(at);
  } else {
    at = view->mapTo(&frame, view->rect().center());
    seen = frameShot.pixelColor(at);
  }
  return "colour id=" + std::to_string(dock->GetId()) + " x=" + std::to_string(at.x()) + " y=" +
         std::to_string(at.y()) + " seen=" + seen.name().toStdString() + " want=" + want.name().toStdString();
}

}  // namespace

void Report(HarnessFrame& frame, const std::function<void(const std::string&)>& print) {
  // Grabbed once, so the client colour and those of the docked panes come from the same picture.
  const QImage shot = frame.grab().toImage();
  print("frame loaded=" + Bit(frame.m_bLayoutLoaded) + " unusable=" + Bit(frame.m_bLayoutUnusable) +
        " defaults=" + std::to_string(frame.m_defaultLayouts) + " theme=" + std::to_string(frame.GetPaintTheme()) +
        " titlebars=" + Bit(frame.AreTitleBarsHidden()) + " counter=" + std::to_string(frame.GetPaneCounter()) +
        " textbelow=" + Bit(frame.BarOptions().textUnderIcons) + " width=" + std::to_string(frame.width()) +
        " height=" + std::to_string(frame.height()) + " client=" + ClientColour(frame, shot));
  print("tools " + CToolsList::Instance().ToolsToText());
  for (CVornPane* pane : frame.Panes()) {
    print(PaneLine(frame, *pane));
    const std::string options = OptionLine(*pane);
    if (!options.empty()) print(options);
  }
  // Direct children only: a toolbar that sits inside a pane is not listed here.
  for (QToolBar* bar : frame.findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
    print(BarLine(frame, *bar));
  for (CVornPane* pane : frame.Panes()) {
    const std::string colour = ColourLine(frame, shot, *pane);
    if (!colour.empty()) print(colour);
  }
}

}  // namespace harness
