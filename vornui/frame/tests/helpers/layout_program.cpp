// The layout tests' program, started twice as a real program would be:
//   layout_program arrange  - arranges its panes and is closed, which writes
//                             its layout file;
//   layout_program report   - starts from that file and reports.
// Both print their start state, their panes' places and "end"; report adds
// the pane options, the colour found where each shown pane's dock is and
// the next pane's id.

#include "../LayoutProgram.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <cstdio>
#include <cstring>

using namespace layout_test;

namespace {

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void PrintPlaces(CVornMainFrame& frame) {
  for (const auto& [id, place] : Places(frame)) Print(Describe(id, place));
}

TestPane* Add(CVornMainFrame& frame, int command, int direction) {
  TestPane* pane = MakePane(command);
  frame.AddPane(pane, direction);
  return pane;
}

void Arrange(ProgramFrame& frame) {
  Add(frame, 3, CVornMainFrame::kRight);
  TestPane* floating = Add(frame, 4, CVornMainFrame::kLeft);
  TestPane* tabA = Add(frame, 5, CVornMainFrame::kBottom);
  TestPane* tabB = Add(frame, 6, CVornMainFrame::kBottom);
  TestPane* hidden = Add(frame, 7, CVornMainFrame::kRight);
  QTest::qWait(30);
  frame.SetContextPane(floating);
  frame.Commands().Execute(46095);  // Float and Center
  frame.AttachPane(tabB, tabA);
  frame.AutoHidePane(hidden);
  tabA->GetDockingPane()->raise();
  tabA->SetToolbarVisible(true);
  tabA->SetTextBelowIcons(true);
  frame.ApplyTheme(frame_rules::Theme::IcyGrey);
  QTest::qWait(30);
}

void Report(ProgramFrame& frame) {
  auto* withBar = static_cast<TestPane*>(frame.FindPane(105));
  if (withBar)
    Print("bar " + std::to_string(withBar->GetToolBar() != nullptr) + " " +
          std::to_string(withBar->IsToolbarVisible()) + " " + std::to_string(withBar->GetTextBelowIcons()));
  Print("theme " + std::to_string(frame.GetPaintTheme()));
  const QImage shot = frame.grab().toImage();
  for (CVornPane* pane : frame.Panes()) {
    auto* p = static_cast<TestPane*>(pane);
    CVornDockingPane* dock = p->GetDockingPane();
    if (dock->IsAutoHidden() || !p->View() || p->View()->visibleRegion().isEmpty()) continue;
    const QColor want = kKnown.at(p->GetViewCommandId());
    QColor seen;
    if (dock->isFloating())
      seen = QColor(dock->grab().toImage().pixel(p->View()->mapTo(dock, p->View()->rect().center())));
    else
      seen = QColor(shot.pixel(p->View()->mapTo(&frame, p->View()->rect().center())));
    Print("colour " + std::to_string(dock->GetId()) + (seen == want ? " ok" : " wrong"));
  }
  Print("next " + std::to_string(Add(frame, 1, CVornMainFrame::kLeft)->GetDockingPane()->GetId()));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const bool arrange = argc > 1 && std::strcmp(argv[1], "arrange") == 0;
  ProgramFrame frame;
  if (!frame.Create()) return 2;
  frame.resize(1000, 800);
  Print("start loaded=" + std::to_string(frame.m_bLayoutLoaded) + " unusable=" +
        std::to_string(frame.m_bLayoutUnusable) + " defaults=" + std::to_string(frame.m_defaultLayouts) +
        " tools=" + frame.Tools());
  frame.ShowMainWindow(1);
  if (!QTest::qWaitForWindowExposed(&frame)) return 3;
  QTest::qWait(30);
  if (arrange) Arrange(frame);
  PrintPlaces(frame);
  if (!arrange) {
    Report(frame);
    frame.m_bSaveLayoutOnDestroy = false;
  }
  frame.close();
  Print("end");
  return 0;
}
