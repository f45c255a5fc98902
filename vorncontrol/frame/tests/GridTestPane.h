#pragma once
// A grid display for the tests: the grid base alone (no cells of its own) on
// a spike source, with the control window's context menu 147. It counts the
// paints drawn while zooming and the threshold drags it was told of.

#include "vorncontrol/frame/CVornGridPane.h"
#include "vorncontrol/frame/CVornGridWnd.h"

#include <QPointer>

#include <vector>

namespace grid_test {

inline constexpr int kSpikeKind = 1;
inline constexpr int kTestViewCommand = 39901;

class GridTestWnd : public CVornGridWnd {
 public:
  using CVornGridWnd::CVornGridWnd;
  void DrawAll(COverdrawMemDC& dc, bool full) override {
    if (ViewMode() == kZoomingIn || ViewMode() == kZoomingOut) zoomFrames.push_back(ZoomStep());
    CVornGridWnd::DrawAll(dc, full);
  }
  void OnThresholdDragged() override { ++thresholdDragged; }
  std::vector<int> zoomFrames;
  int thresholdDragged = 0;
};

class GridTestPane : public CVornGridPane {
 public:
  explicit GridTestPane(int kind = kSpikeKind) : CVornGridPane(kTestViewCommand, kind) {}
  QString TypeName() const override { return QStringLiteral("Grid Test"); }
  QWidget* CreateView(QWidget* parent) override {
    auto* wnd = new GridTestWnd(this, parent);
    wnd->SetContextMenuId(CVornControlWnd::kContextMenu);
    AttachWnd(wnd);
    SetView(wnd);
    m_wnd = wnd;
    return wnd;
  }
  GridTestWnd* Wnd() const { return m_wnd; }

 private:
  QPointer<GridTestWnd> m_wnd;
};

}  // namespace grid_test
