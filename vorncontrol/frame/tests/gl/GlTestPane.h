#pragma once
// The GL test pane and view: a client 3-D pane on a spike source whose view
// draws the axes box and a few known points, each in a colour of its own,
// with the usual buttons: left rotates (and starts the automatic rotation
// on release), Ctrl+left zooms, Shift+left pans, the middle button moves
// along the line of sight, the right button opens the context menu.

#include "vorncontrol/frame/CVornControlOGLPane.h"
#include "vorncontrol/frame/CVornControlOGLView.h"
#include "vornlib/packets/Vdp.h"

#include <QMouseEvent>
#include <QVector3D>

#include <GL/gl.h>

#include <array>
#include <vector>

namespace gltest {

inline constexpr int kGlTestViewCommand = 33901;

struct KnownPoint {
  QVector3D at;
  OglColor color;
};

// Colours found nowhere else in the picture.
inline const std::array<KnownPoint, 3> kKnownPoints{{
    {{0.5f, 0.3f, -0.2f}, {0, 1, 0}},
    {{-0.4f, -0.5f, 0.4f}, {1, 1, 0}},
    {{0.2f, -0.3f, 0.6f}, {1, 0, 1}},
}};
inline constexpr float kPointPixels = 7;

struct TestText {
  QString text;
  QVector3D at;
  float size = 0;
  OglColor color;
};

class GlTestView : public CVornControlOGLView {
 public:
  explicit GlTestView(CVornControlOGLPane* pane = nullptr, QWidget* parent = nullptr)
      : CVornControlOGLView(pane, parent) {
    SetDefaultColors(false);
  }

  // Floor and side walls apart, so a pixel tells which it shows.
  void SetDefaultColors(bool printing) override {
    CVornControlOGLView::SetDefaultColors(printing);
    Colors().floor = {100 / 255.0f, 100 / 255.0f, 100 / 255.0f};
  }

  // A text laid facing +z, drawn with every paint.
  std::vector<TestText> texts;
  int paints = 0;

 protected:
  void OnDrawScene() override {
    ++paints;
    CVornControlOGLView::OnDrawScene();
    glPointSize(kPointPixels);
    glDisable(GL_POINT_SMOOTH);
    glBegin(GL_POINTS);
    for (const KnownPoint& p : kKnownPoints) {
      SetColor(p.color);
      glVertex3f(p.at.x(), p.at.y(), p.at.z());
    }
    glEnd();
    for (const TestText& t : texts) DrawText3D(t.text, t.at.x(), t.at.y(), t.at.z(), t.size, t.color, kTextFacing);
  }
  void mousePressEvent(QMouseEvent* e) override {
    StopAutoRotate();
    OglCamera& c = Camera();
    c.lastX = e->position().toPoint().x();
    c.lastY = e->position().toPoint().y();
    c.moveCounter = 0;
    if (e->button() == Qt::LeftButton) {
      if (e->modifiers() & Qt::ControlModifier)
        c.mouseMode = kOglMouseZoom;
      else if (e->modifiers() & Qt::ShiftModifier)
        c.mouseMode = kOglMousePan;
      else
        c.mouseMode = kOglMouseRotate;
    } else if (e->button() == Qt::MiddleButton) {
      c.mouseMode = kOglMouseSight;
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton) {
      OnContextMenu(e->globalPosition().toPoint());
      return;
    }
    const bool rotated = Camera().mouseMode == kOglMouseRotate && e->button() == Qt::LeftButton;
    Camera().mouseMode = kOglMouseNone;
    if (rotated) StartAutoRotate();
  }
};

class GlTestPane : public CVornControlOGLPane {
 public:
  GlTestPane() : CVornControlOGLPane(kGlTestViewCommand, VDPCATEGORY_SPIKE) {
    SetViewClass([this](QWidget* parent) {
      auto* view = new GlTestView(this, parent);
      view->setMinimumSize(60, 60);
      return view;
    });
  }
  QString TypeName() const override { return QStringLiteral("GL Test"); }
  GlTestView* View() const { return dynamic_cast<GlTestView*>(GetView()); }
};

}  // namespace gltest
