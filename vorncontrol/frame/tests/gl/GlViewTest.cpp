// The 3-D view base on a real display with OpenGL: the picture read back
// from the frame buffer holds the walls, the names and known points each in
// its colour at the pixel gluProject gives for the camera's model-view, also
// after wheel, drags and the automatic rotation, and eye-side walls are left
// out; a camera-facing text spans its width; printing writes a PDF page.

#include "GlPicture.h"
#include "GlTestPane.h"

#include "vornui/controls/CVornHint.h"
#include "vornui/gl/OglScene.h"

#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPrinter>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace gltest {
namespace {

// Drives a live view by wheel, mouse and key events or by direct writes to its camera, then reads
// the frame buffer back and compares single pixels with expected colours. The fixture gives every
// test a fresh view that has already painted, so no camera state passes between tests. Expected
// positions come mainly from Project, which runs the view's own camera matrix through gluProject.
// Within a test the camera moves add up, and a picture must be grabbed after the move it is to
// show. The fixed size matters because expected angles and distances are fractions of it.
constexpr int kWidth = 420;
constexpr int kHeight = 360;


// A point on every wall between its grid lines, away from its names.
struct WallSample {
  OglWall wall;
  QVector3D at;
};
const WallSample kWallSamples[] = {
    {kWallXMinus, {-1, -0.4f, 0.4f}}, {kWallXPlus, {1, -0.4f, 0.4f}},  {kWallFloor, {0.4f, -1, 0.4f}},
    {kWallCeiling, {0.4f, 1, 0.4f}},  {kWallZMinus, {0.4f, -0.4f, -1}}, {kWallZPlus, {0.4f, -0.4f, 1}},
};

class GlView : public ::testing::Test {
 protected:
  // The application has to exist before the first widget; StartApplication keeps one that is
  // already there, so several suites can share a process.
  static void SetUpTestSuite() { StartApplication(); }
  void SetUp() override {
    m_view = std::make_unique<GlTestView>();
    m_view->resize(kWidth, kHeight);
    m_view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    // Exposure alone does not prove that anything was drawn. The paint counter does, and the
    // context is checked after that first paint.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_view->paints > 0; }, 10000));
    ASSERT_TRUE(m_view->HasContext());
  }
  // Project answers in widget units, so the picture must have one pixel per unit. On a display
  // scaled by 2 it would be 840 by 720 and these two checks would fail before any colour is
  // compared.
  QImage Grab() {
    QImage image = m_view->grabFramebuffer();
    EXPECT_EQ(image.width(), kWidth);
    EXPECT_EQ(image.height(), kHeight);
    return image;
  }
  // The tests save the picture before they check it, so a failed comparison still leaves the image
  // to look at. A later run overwrites it under the same name.
  void Keep(const QImage& image, const QString& name) {
    QDir().mkpath(GL_ARTEFACT_DIR);
    image.save(QString(GL_ARTEFACT_DIR) + "/gl_" + name + ".png");
  }
  // Every known point, and the drawn walls' samples, in their colours.
  void CheckPicture(const QImage& image, const std::string& what) {
    SCOPED_TRACE(what);
    const OglCamera& c = m_view->Camera();
    SCOPED_TRACE("azimuth " + std::to_string(c.azimuth) + " elevation " + std::to_string(c.elevation) +
                 " distance " + std::to_string(c.distance));
    std::vector<Pixel> points;
    for (const KnownPoint& p : kKnownPoints) {
      const std::optional<Pixel> at = Project(*m_view, p.at);
      // A drag can push a point out of the picture or behind the eye; such a point is passed over,
      // and the assertion after the loop demands that at least one remains.
      if (!at) continue;
      points.push_back(*at);
      EXPECT_TRUE(ColourNear(image, *at, Rgb(p.color)))
          << "point " << p.at.x() << "," << p.at.y() << "," << p.at.z() << " at " << at->x << "," << at->y
          << " shows " << Hex(image.pixel(int(at->x), int(at->y)));
    }
    // A fatal failure here leaves CheckPicture alone: the calling test runs on with its next step.
    ASSERT_FALSE(points.empty()) << "no known point in the picture";
    const OglWallFlags drawn = DrawnWalls(m_view->WallFlags(), m_view->IsShowingWalls());
    int walls = 0;
    for (const WallSample& s : kWallSamples) {
      if (!drawn[s.wall]) continue;
      const std::optional<Pixel> at = Project(*m_view, s.at);
      if (!at) continue;
      bool nearPoint = false;
      // A known point is a square 7 pixels wide and could cover the wall sample. Its corner lies
      // about 5 pixels from the centre and ColourNear looks one pixel further each way, about 1.4
      // on the diagonal, so beyond 8 pixels the sample is clear of it.
      for (const Pixel& p : points) nearPoint |= std::hypot(p.x - at->x, p.y - at->y) < 8;
      if (nearPoint) continue;
      // Floor and ceiling share one colour, the four upright walls the other. GlTestView gives the
      // floor a grey of its own, so a level wall showing in place of an upright one is noticed.
      const bool level = s.wall == kWallFloor || s.wall == kWallCeiling;
      const QRgb colour = Rgb(level ? m_view->Colors().floor : m_view->Colors().sideWalls);
      ++walls;
      EXPECT_TRUE(ColourNear(image, *at, colour))
          << "wall " << int(s.wall) << " at " << at->x << "," << at->y << " shows "
          << Hex(image.pixel(int(at->x), int(at->y)));
    }
    // With every sample skipped the loop would pass without having compared anything.
    EXPECT_GT(walls, 0) << "no wall sample in the picture";
  }
  // One notch is a delta of 120. sendEvent delivers the event before it returns, so the camera can
  // be read straight afterwards.
  void Wheel(int delta) {
    const QPointF at(kWidth / 2.0, kHeight / 2.0);
    QWheelEvent e(at, m_view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_view.get(), &e);
  }
  // A drag of steps moves of (dx, dy) each.
  void Drag(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int dx, int dy, int steps) {
    QPoint at(kWidth / 2, kHeight / 2);
    QTest::mousePress(m_view.get(), button, modifiers, at);
    for (int i = 0; i < steps; ++i) {
      at += QPoint(dx, dy);
      QTest::mouseMove(m_view.get(), at);
    }
    QTest::mouseRelease(m_view.get(), button, modifiers, at);
  }

  std::unique_ptr<GlTestView> m_view;
};

TEST_F(GlView, WallsNamesAndPointsStandWhereTheProjectionPutsThemThroughEveryCameraMove) {
  const QImage first = Grab();
  Keep(first, "default");
  CheckPicture(first, "as created");
  // A grid line of the back wall and the look-at icon's x arm, in their colours.
  const struct {
    const char* what;
    QVector3D at;
    OglColor color;
  } lines[] = {{"grid line", {0.4f, 0.2f, -kOglLineInset}, m_view->Colors().gridLines},
               {"look-at arm", {kOglLookAtArm / 2, 0, 0}, m_view->Colors().lookAt}};
  for (const auto& l : lines) {
    const std::optional<Pixel> at = Project(*m_view, l.at);
    ASSERT_TRUE(at) << l.what;
    EXPECT_TRUE(ColourNear(first, *at, Rgb(l.color))) << l.what << " shows " << Hex(first.pixel(int(at->x), int(at->y)));
  }
  // The eye at z = +1.6: the wall at z = +1 is left out, the others stand.
  EXPECT_FALSE(m_view->WallFlags()[kWallZPlus]);
  EXPECT_TRUE(m_view->WallFlags()[kWallZMinus]);
  EXPECT_TRUE(m_view->WallFlags()[kWallFloor]);

  struct Move {
    const char* name;
    std::function<void()> act;
    std::function<void(const OglCamera& before, const OglCamera& after)> expect;
  };
  // The moves run in this order on one camera, so each starts where the one before ended. Wheel
  // out and wheel in cancel, which brings the rotation back to about the initial distance; zoom,
  // pan and sight line then work on a turned camera.
  const Move moves[] = {
      {"wheel out", [&] { Wheel(120); },
       [](const OglCamera& b, const OglCamera& a) { EXPECT_NEAR(a.distance, b.distance + 0.12f, 1e-5); }},
      {"wheel in", [&] { Wheel(-120); },
       [](const OglCamera& b, const OglCamera& a) { EXPECT_NEAR(a.distance, b.distance - 0.12f, 1e-5); }},
      {"rotate", [&] { Drag(Qt::LeftButton, {}, 12, 4, 6); },
       [](const OglCamera& b, const OglCamera& a) {
         // Every second move acts, with the movement of both: 72 and 24 pixels.
         EXPECT_NEAR(a.azimuth, OglCamera::Wrap360(b.azimuth + 72.0f / kWidth * 360), 1e-3);
         // A drag over the full width or height is one whole turn: 72 of 420 pixels give about
         // 61.7 degrees of azimuth, 24 of 360 give 24 degrees of elevation. Wrap360 keeps the
         // expectation in the camera's range.
         EXPECT_NEAR(a.elevation, OglCamera::Wrap360(b.elevation + 24.0f / kHeight * 360), 1e-3);
       }},
      {"zoom", [&] { Drag(Qt::LeftButton, Qt::ControlModifier, 0, -9, 4); },
       [](const OglCamera& b, const OglCamera& a) {
         // Four moves of 9 pixels upwards make 36, a tenth of the height, and the full height
         // stands for a distance of 2: the eye goes 0.2 further away.
         EXPECT_NEAR(a.distance, b.distance + 36.0f / kHeight * 2, 1e-4);
       }},
      {"pan", [&] { Drag(Qt::LeftButton, Qt::ShiftModifier, 10, 6, 4); },
       [](const OglCamera& b, const OglCamera& a) {
         // A pan shifts the look-at point and must leave angle and distance exactly as they were,
         // hence the comparison without tolerance.
         EXPECT_NE(a.lookAt, b.lookAt);
         EXPECT_EQ(a.azimuth, b.azimuth);
         EXPECT_EQ(a.distance, b.distance);
       }},
      {"along the line of sight", [&] { Drag(Qt::MiddleButton, {}, 0, 8, 4); },
       [](const OglCamera& b, const OglCamera& a) { EXPECT_NE(a.lookAt, b.lookAt); }},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    // Taken as a copy, since Camera() hands out the live object that the move is about to change.
    const OglCamera before = m_view->Camera();
    m.act();
    m.expect(before, m_view->Camera());
    const QImage image = Grab();
    Keep(image, QString::fromUtf8(m.name).replace(' ', '_'));
    CheckPicture(image, m.name);
  }
}

TEST_F(GlView, TheEyeSideWallIsLeftOutAndThePointsBehindItShow) {
  struct Case {
    float azimuth, elevation, distance;
    OglWall absent;
  };
  // Eye beyond x = +1, beyond x = -1, beyond z = -1, above the ceiling.
  const Case cases[] = {{270, 0, 3, kWallXPlus}, {90, 0, 3, kWallXMinus}, {180, 0, 3, kWallZMinus}, {0, 60, 1.5f, kWallCeiling}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.absent));
    OglCamera& cam = m_view->Camera();
    cam.azimuth = c.azimuth;
    cam.elevation = c.elevation;
    cam.distance = c.distance;
    // The camera was written directly, without an event, so the repaint has to be asked for.
    m_view->update();
    const QImage image = Grab();
    EXPECT_FALSE(m_view->WallFlags()[c.absent]);
    int present = 0;
    for (bool w : m_view->WallFlags()) present += w;
    // Five of six walls: together with the check above, exactly the named one is left out.
    EXPECT_EQ(present, 5);
    // A drawn eye-side wall would hide every point behind it.
    CheckPicture(image, "eye outside");
  }
}

TEST_F(GlView, NamesStandInTheTextColourAndAFacingTextSpansItsWidth) {
  // The known points are green, yellow and magenta, so an exact match on cyan picks out the text's
  // pixels.
  const OglColor cyan{0, 1, 1};
  const QString text = QStringLiteral("HIHIH");
  const QVector3D at(-0.6f, -0.1f, 0.3f);
  const float size = 0.09f;
  m_view->texts.push_back({text, at, size, cyan});
  m_view->update();
  const QImage image = Grab();
  Keep(image, "texts");

  // The text's outline in the 10-pixel font, in font units.
  QPainterPath outline;
  outline.addText(QPointF(0, 0), OglTextFont(), text);
  const QRectF ink = outline.boundingRect();
  // Turns font pixels into units of the font's size; times size they become scene units. In a
  // 10-pixel font, ink ending at 30 pixels gives 3 units, and at size 0.09 that is 0.27 in the
  // scene.
  const double unit = 1.0 / kOglFontPixels;
  const double width = m_view->GetTextWidth(text);
  EXPECT_NEAR(width, QFontMetricsF(OglTextFont()).horizontalAdvance(text) * unit, 1e-9);
  const std::optional<Pixel> left = Project(*m_view, at + QVector3D(float(ink.left() * unit * size), 0, 0));
  const std::optional<Pixel> right = Project(*m_view, at + QVector3D(float(ink.right() * unit * size), 0, 0));
  const std::optional<Pixel> end = Project(*m_view, at + QVector3D(float(width * size), 0, 0));
  ASSERT_TRUE(left && right && end);
  EXPECT_GE(end->x, right->x) << "the advance ends past the ink";
  // Both start outside the picture, on the wrong side, so the first match sets both and no match
  // leaves maxX at -1 for the assertion below.
  int minX = kWidth, maxX = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == 0x00FFFF) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      }
  ASSERT_GE(maxX, 0) << "no pixel in the text's colour";
  EXPECT_NEAR(minX, left->x, 1.0);
  // Projected edges are continuous coordinates, pixel numbers name the left border of a pixel. The
  // ink therefore ends at maxX + 1, while minX can be compared as it is.
  EXPECT_NEAR(maxX + 1, right->x, 1.0);
  EXPECT_GT(right->x - left->x, 60) << "big enough to tell";

  // The Y name on the back wall: text-coloured pixels inside its plane's box.
  const OglWallFlags drawn = DrawnWalls(m_view->WallFlags(), true);
  bool checked = false;
  for (const OglTextPlacement& p : AxisNamePlacements(drawn, m_view->ZeroPositions(), {"X", "Y", "Z"})) {
    if (p.orientation != kTextFacing) continue;
    const QMatrix4x4 plane = TextPlaneMatrix(p.at, p.size, p.orientation);
    const OglTextTransform t = DrawText3DTransform(m_view->Camera().ModelView(),
                                                   PerspectiveProjection(45, kWidth, kHeight),
                                                   {0, 0, kWidth, kHeight}, plane);
    ASSERT_TRUE(t.inFront);
    // The glyph box is mapped into window pixels and widened to whole ones, so the inclusive loops
    // below cover pixels that the text only touches.
    const QRect box = t.transform.mapRect(QFontMetricsF(OglTextFont()).tightBoundingRect(p.text)).toAlignedRect();
    ASSERT_GT(box.width(), 3);
    int white = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x)
        if (image.rect().contains(x, y) && (image.pixel(x, y) & 0xFFFFFF) == (Rgb(m_view->Colors().text) & 0xFFFFFF))
          ++white;
    EXPECT_GT(white, 3) << p.text.toStdString() << " in " << box.x() << "," << box.y() << " " << box.width() << "x"
                        << box.height();
    checked = true;
  }
  EXPECT_TRUE(checked) << "no name faces the eye";
}

TEST_F(GlView, AutomaticRotationTurnsByTheLastStepUntilAKey) {
  QTest::keyClick(m_view.get(), Qt::Key_A);
  ASSERT_TRUE(m_view->Camera().autoRotate);
  Drag(Qt::LeftButton, {}, 4, 2, 4);
  ASSERT_TRUE(m_view->IsAutoRotateRunning());
  const float released = m_view->Camera().azimuth;
  // Two moves of 4 pixels act as one of 8, so a step is 8 / 420 of a turn, about 6.86 degrees.
  const float step = 8.0f / kWidth * 360;
  // Three ticks at least, each by the drag's last step.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return std::fabs(OglCamera::Wrap360(m_view->Camera().azimuth - released) - 3 * step) < 0.5f * step ||
                   OglCamera::Wrap360(m_view->Camera().azimuth - released) > 3 * step; },
      10000));
  EXPECT_NEAR(m_view->Camera().azimuthStep, step, 1e-3);

  QTest::keyClick(m_view.get(), Qt::Key_X);
  EXPECT_FALSE(m_view->IsAutoRotateRunning());
  EXPECT_EQ(m_view->Camera().azimuthStep, 0.0f);
  const float stopped = m_view->Camera().azimuth;
  // Gives a tick that was already queued its chance to run; the azimuth has to stay exactly where
  // the key stopped it.
  QCoreApplication::processEvents();
  EXPECT_EQ(m_view->Camera().azimuth, stopped);
  const QImage image = Grab();
  Keep(image, "auto_rotated");
  CheckPicture(image, "after the automatic rotation");

  // Space asks for a full redraw and leaves the rotation off.
  m_view->ClearFullRedrawNeeded();
  QTest::keyClick(m_view.get(), Qt::Key_Space);
  EXPECT_TRUE(m_view->IsFullRedrawNeeded());
  EXPECT_FALSE(m_view->IsAutoRotateRunning());
}

TEST_F(GlView, AViewMovedToAnotherWindowKeepsItsCameraAndDraws) {
  Wheel(-240);
  Drag(Qt::LeftButton, {}, 10, 0, 2);
  const OglCamera before = m_view->Camera();
  // As a pane floated out of the frame: a new window, a new context.
  QWidget window;
  window.resize(kWidth, kHeight);
  m_view->setParent(&window);
  window.show();
  // Changing the parent hides a widget in Qt, so showing the new window alone would not bring the
  // view back.
  m_view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Counted after the move, so the wait below ends on a paint made in the new window and not on an
  // earlier one.
  const int paints = m_view->paints;
  m_view->update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_view->paints > paints; }, 10000));
  EXPECT_EQ(m_view->Camera().distance, before.distance);
  EXPECT_EQ(m_view->Camera().azimuth, before.azimuth);
  CheckPicture(Grab(), "in another window");
  // The local window is destroyed at the end of the test and deletes its children. Taking the view
  // out leaves it to m_view alone.
  m_view->setParent(nullptr);
}

TEST_F(GlView, TheHintStripShowsOverTheViewUntilHidden) {
  m_view->ShowHint(QStringLiteral("Rotating"));
  ASSERT_TRUE(m_view->Hint()->isVisible());
  EXPECT_EQ(m_view->Hint()->parentWidget(), m_view.get());
  EXPECT_EQ(m_view->Hint()->Text(), "Rotating");
  EXPECT_EQ(m_view->Hint()->height(), 20);
  m_view->HideHint();
  EXPECT_FALSE(m_view->Hint()->isVisible());
}

TEST_F(GlView, PrintingWritesAPdfPageAndAZeroSizeViewPrintsNothing) {
  testsupport::TempFolder folder;
  const QString pdf = QString::fromStdString(folder.path() + "/view.pdf");
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    ASSERT_TRUE(m_view->PrintTo(printer));
  }
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  // The line break in the pattern keeps the page tree's "/Type /Pages" entry out of the count.
  EXPECT_EQ(bytes.count("/Type /Page\n"), 1) << "one page";
  EXPECT_GT(bytes.size(), 10000) << "the picture is on it";
  // The view draws on the screen again, in its own colours.
  CheckPicture(Grab(), "after printing");

  // An empty view has no picture to print: PrintTo has to refuse before it creates the output
  // file.
  m_view->resize(0, 0);
  QCoreApplication::processEvents();
  const QString none = QString::fromStdString(folder.path() + "/none.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(none);
  EXPECT_FALSE(m_view->PrintTo(printer));
  EXPECT_FALSE(QFile::exists(none));
}

}  // namespace
}  // namespace gltest
