/*
 * Draws a 3-D axes box with OpenGL's fixed pipeline and lays its texts over it with QPainter.
 * Input and the rotation timer change the camera and ask for an update; paintGL then sets the
 * viewport and runs DrawScene, which draws the geometry and collects texts in m_texts, placed with
 * the matrices loaded at that moment. PaintTexts draws that list and empties it. Printing sends
 * the same DrawScene into an off-screen buffer with a viewport of its own. The matrices are stored
 * even without a context; m_bHasContext only holds back the GL calls that load them.
 */
#include "vornui/gl/CVornOGLView.h"

#include "vornui/core/HostMessageEvent.h"
#include "vornui/prompts/Prompts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSurfaceFormat>
#include <QWheelEvent>
#include <QWindow>

#include <GL/gl.h>

#include <cmath>
#include <cstdint>

namespace {

QSurfaceFormat ViewFormat() {
  QSurfaceFormat f;
  f.setRenderableType(QSurfaceFormat::OpenGL);
  // glBegin, glMatrixMode and the other fixed-pipeline calls used here do not exist in a core
  // profile. The buffer sizes below are requests, which the context may meet differently.
  f.setProfile(QSurfaceFormat::CompatibilityProfile);
  f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  f.setRedBufferSize(8);
  f.setGreenBufferSize(8);
  f.setBlueBufferSize(8);
  f.setDepthBufferSize(32);
  f.setStencilBufferSize(0);
  return f;
}

QColor ToQColor(const OglColor& c) { return QColor::fromRgbF(c.r, c.g, c.b); }

void Vertex(const QVector3D& v) { glVertex3f(v.x(), v.y(), v.z()); }

// A wait cursor for the time of a scope.
class WaitCursor {
 public:
  WaitCursor() {
    // Override cursors need a QApplication; with a plain QCoreApplication, or none, nothing is
    // set, and m_set keeps the destructor from restoring what was not pushed.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      m_set = true;
    }
  }
  ~WaitCursor() {
    if (m_set) QApplication::restoreOverrideCursor();
  }
  // Override cursors form a stack, so a copy would pop one entry too many.
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool m_set = false;
};

}  // namespace

CVornOGLView::CVornOGLView(QWidget* parent) : QOpenGLWidget(parent) {
  // The format has to be in place before the widget makes its context, which happens when it is
  // first shown.
  setFormat(ViewFormat());
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, moves arrive only while a button is held, so the view turns by dragging.
  setMouseTracking(false);
  m_colors = DefaultOglColors();
  m_camera.distance = OglCamera::kCreatedDistance;
}

CVornOGLView::~CVornOGLView() { StopAutoRotate(); }

// --- colours ---

void CVornOGLView::SetDefaultColors(bool) {
  // Replaces the whole palette, so colours set one by one are lost.
  m_colors = DefaultOglColors();
  m_camera.fullRedrawNeeded = true;
}

void CVornOGLView::SetColor(const OglColor& c) { glColor3f(c.r, c.g, c.b); }

// --- context ---

void CVornOGLView::initializeGL() {
  WaitCursor wait;
  QOpenGLContext* ctx = context();
  if (!ctx || !ctx->isValid()) {
    ReportNoContext();
    return;
  }
  // A pane floated or docked again gives the view a new context: the camera
  // stays as the user left it.
  const bool first = !m_bHasContext;
  // Set before SetPerspective, which stores the matrix but loads nothing while this is false.
  m_bHasContext = true;
  m_bContextChecked = true;
  // Qt calls initializeGL before the first resizeGL, so the size for the projection is taken from
  // the widget here.
  m_clientWidth = width();
  m_clientHeight = height();
  ApplyFixedState();
  if (first) m_camera.distance = OglCamera::kCreatedDistance;
  SetPerspective(kDefaultFieldOfView);
}

void CVornOGLView::ReportNoContext() {
  // Both initializeGL and resizeEvent can end up here; the flag lets the prompt appear once, and
  // is set before it so that a resize arriving meanwhile returns at once.
  if (m_bContextChecked) return;
  m_bContextChecked = true;
  m_bHasContext = false;
  vornui::Prompts::Show(kNoContextText, vornui::PromptButtons::Ok, vornui::PromptIcon::Error);
}

void CVornOGLView::resizeEvent(QResizeEvent* e) {
  // The widget makes its context at its first resize in a shown window; a
  // context that could not be made leaves it uninitialised.
  QOpenGLWidget::resizeEvent(e);
  // A hidden view, an empty size or a window without a native handle has had no chance to make a
  // context yet, so none of these counts as a failure.
  if (!m_bContextChecked && !e->size().isEmpty() && isVisible() && window()->windowHandle() && !isValid())
    ReportNoContext();
}

void CVornOGLView::ApplyFixedState() {
  // A QPainter pass of the previous paint may have left its program and
  // arrays bound; the fixed pipeline needs neither.
  QOpenGLFunctions* f = context()->functions();
  f->glUseProgram(0);
  f->glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (GLuint i = 0; i < 4; ++i) f->glDisableVertexAttribArray(i);
  // glClear obeys the scissor test and the depth and colour masks, so a leftover scissor or a
  // closed mask would leave parts of the last picture standing.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  // Lets a later fragment of equal depth through, as with grid lines drawn over the wall they lie
  // on; GL_LESS would reject it.
  glDepthFunc(GL_LEQUAL);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_BLEND);
  glCullFace(GL_BACK);
  glEnable(GL_POINT_SMOOTH);
  glEnable(GL_LINE_SMOOTH);
  glDisable(GL_LINE_STIPPLE);
  glLineWidth(1.0f);
  glPointSize(1.0f);
}

void CVornOGLView::resizeGL(int w, int h) {
  // Only the size is kept; OnDrawScene builds the projection from it at the next paint.
  m_clientWidth = w;
  m_clientHeight = h;
}

// --- projections ---

void CVornOGLView::ResetView() {
  m_camera.ResetView();
  update();
}

void CVornOGLView::RequestRedraw() {
  m_camera.fullRedrawNeeded = true;
  update();
}

void CVornOGLView::SetPerspective(double fieldOfViewDegrees) {
  // Stored before the context check, because DrawText3D places texts with this matrix. QMatrix4x4
  // keeps its data column by column, as glLoadMatrixf expects.
  m_projection = PerspectiveProjection(fieldOfViewDegrees, m_clientWidth, m_clientHeight);
  if (!m_bHasContext) return;
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(m_projection.constData());
  // The model-view mode is left selected after each projection change.
  glMatrixMode(GL_MODELVIEW);
}

void CVornOGLView::SetOrtho2D() {
  m_projection = Ortho2DProjection(m_clientWidth, m_clientHeight);
  if (!m_bHasContext) return;
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(m_projection.constData());
  glMatrixMode(GL_MODELVIEW);
}

void CVornOGLView::LoadModelView(const QMatrix4x4& m) {
  // Texts are placed with this copy, so a matrix must be loaded before the texts that belong to it
  // are drawn.
  m_modelView = m;
  if (!m_bHasContext) return;
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(m_modelView.constData());
}

void CVornOGLView::LoadCameraModelView() { LoadModelView(m_camera.ModelView()); }

// --- painting ---

void CVornOGLView::paintGL() {
  if (!m_bHasContext) return;
  const qreal ratio = devicePixelRatioF();
  // The viewport is in device pixels while width() and height() are logical: 333 wide at ratio 1.5
  // is 499.5, rounded to 500.
  m_viewport = {0, 0, int(std::lround(width() * ratio)), int(std::lround(height() * ratio))};
  DrawScene();
  if (m_texts.empty()) return;
  QPainter painter(this);
  // The transforms are in device pixels.
  painter.scale(1.0 / ratio, 1.0 / ratio);
  PaintTexts(painter);
}

void CVornOGLView::DrawScene() {
  m_texts.clear();
  ApplyFixedState();
  glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
  OnDrawScene();
  glFlush();
}

void CVornOGLView::OnDrawScene() {
  const OglColor& bk = m_colors.background;
  glClearColor(bk.r, bk.g, bk.b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  SetPerspective(kDefaultFieldOfView);
  LoadCameraModelView();
  // The order matters: the matrices above place the texts, and the ranges must be current before
  // DrawAxesBox derives the zero positions from them.
  UpdateAxisRanges();
  DrawAxesBox();
}

void CVornOGLView::PaintTexts(QPainter& painter) {
  // Solid glyphs, as polygon outlines drawn without blending show them.
  QFont font = OglTextFont();
  font.setStyleStrategy(QFont::NoAntialias);
  painter.setFont(font);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QTransform base = painter.transform();
  for (const PlacedText& t : m_texts) {
    // Qt applies the left factor first: the text's own transform, then the painter's scale. The
    // position is part of the transform, which is why the text is drawn at the origin.
    painter.setTransform(t.transform * base);
    painter.setPen(ToQColor(t.color));
    painter.drawText(QPointF(0, 0), t.text);
  }
  painter.setTransform(base);
  m_texts.clear();
}

void CVornOGLView::DrawText3D(const QString& text, float x, float y, float z, float size, const OglColor& color,
                              int orientation) {
  if (text.isEmpty()) return;
  const QMatrix4x4 plane = TextPlaneMatrix(QVector3D(x, y, z), size, orientation);
  const OglTextTransform t = DrawText3DTransform(m_modelView, m_projection, m_viewport, plane);
  // Drops a text behind the eye, and one whose plane is seen edge-on and so collapses to a line.
  if (!t.inFront || !t.transform.isInvertible()) return;
  m_texts.push_back({text, t.transform, color});
}

void CVornOGLView::DrawSegment(const OglSegment& s) {
  Vertex(s.from);
  Vertex(s.to);
}

void CVornOGLView::DrawWall(OglWall wall) {
  // Uses m_zero, so DrawAxesBox must have computed it for the current ranges. The face is drawn
  // before its lines, which lie on it.
  const OglWallGeometry g = WallGeometry(wall, m_zero);
  const bool level = wall == kWallFloor || wall == kWallCeiling;
  SetColor(level ? m_colors.floor : m_colors.sideWalls);
  glBegin(GL_QUADS);
  for (const QVector3D& v : g.face) Vertex(v);
  glEnd();
  SetColor(m_colors.gridLines);
  glBegin(GL_LINES);
  for (const OglSegment& s : g.grid) DrawSegment(s);
  glEnd();
  SetColor(m_colors.zeroAxes);
  glBegin(GL_LINES);
  for (const OglSegment& s : g.zeroLines) DrawSegment(s);
  glEnd();
}

void CVornOGLView::DrawPlacement(const OglTextPlacement& p, const OglColor& color) {
  DrawText3D(p.text, p.at.x(), p.at.y(), p.at.z(), p.size, color, p.orientation);
}

void CVornOGLView::DrawAxesBox() {
  m_zero = AxisZeroPositions(m_ranges);
  m_walls = WallsOffEyeSide(m_camera);
  const OglWallFlags drawn = DrawnWalls(m_walls, m_bShowWalls);
  // Without a context the geometry is skipped, but the texts below are still collected.
  if (m_bHasContext)
    for (int w = 0; w < kWallCount; ++w)
      if (drawn[w]) DrawWall(OglWall(w));
  for (const OglTextPlacement& p :
       AxisNamePlacements(drawn, m_zero, {GetXAxisName(), GetYAxisName(), GetZAxisName()}))
    DrawPlacement(p, m_colors.text);

  const OglLookAtIcon icon = LookAtIcon(m_camera.lookAt);
  if (m_bHasContext) {
    SetColor(m_colors.lookAt);
    glLineWidth(m_bPrinting ? 5.0f : 1.0f);
    glBegin(GL_LINES);
    for (const QVector3D& end : icon.ends) {
      Vertex(icon.origin);
      Vertex(end);
    }
    glEnd();
    // Line width is lasting GL state; without this the zero axes drawn next would be five pixels
    // wide in print.
    glLineWidth(1.0f);
  }
  for (const OglTextPlacement& p : icon.labels) DrawPlacement(p, m_colors.lookAt);
  if (m_bHasContext) DrawZeroAxes();
}

void CVornOGLView::DrawZeroAxes() {
  glEnable(GL_LINE_STIPPLE);
  // The pattern is read from its lowest bit, so each line repeats four pixels off and four on.
  glLineStipple(1, 0xF0F0);
  SetColor(m_colors.zeroAxes);
  glBegin(GL_LINES);
  for (const OglSegment& s : ZeroAxes(m_zero)) DrawSegment(s);
  glEnd();
  glDisable(GL_LINE_STIPPLE);
}

// --- input ---

void CVornOGLView::OnMouseMoveRotate(const QPoint& point) {
  if (m_camera.OnMouseMoveRotate(point.x(), point.y(), width(), height())) update();
}

void CVornOGLView::mouseMoveEvent(QMouseEvent* e) {
  OnMouseMoveRotate(e->position().toPoint());
  QOpenGLWidget::mouseMoveEvent(e);
}

void CVornOGLView::wheelEvent(QWheelEvent* e) {
  // The delta as the window system's signed 16-bit value.
  m_camera.OnMouseWheel(std::int16_t(e->angleDelta().y()));
  update();
  e->accept();
}

bool CVornOGLView::OnKeyDown(int key) {
  // Each key stops the rotation, even one the camera has no use for; false then passes that key on
  // to the base class.
  StopAutoRotate();
  if (m_camera.OnKeyDown(key) == OglKeyResult::Default) return false;
  update();
  return true;
}

void CVornOGLView::keyPressEvent(QKeyEvent* e) {
  if (!OnKeyDown(e->key())) QOpenGLWidget::keyPressEvent(e);
}

void CVornOGLView::StartAutoRotate() {
  // A second call while a timer runs does nothing; a new id would overwrite the old one and leave
  // that timer running with nobody to kill it.
  if (!m_camera.autoRotate || m_camera.autoRotateTimerId != 0) return;
  m_camera.autoRotateTimerId = startTimer(OglCamera::kAutoRotateMs);
}

void CVornOGLView::StopAutoRotate() {
  // The camera hands back the id of the timer it had, or 0 for none, which skips killTimer.
  if (const int timer = m_camera.StopAutoRotate()) killTimer(timer);
}

void CVornOGLView::OnTimer() {
  if (m_camera.OnTimer()) update();
}

void CVornOGLView::timerEvent(QTimerEvent* e) {
  // An id of 0 means no rotation timer, so it is never matched; other timers go to the base class.
  if (e->timerId() == m_camera.autoRotateTimerId && m_camera.autoRotateTimerId != 0) {
    OnTimer();
    return;
  }
  QOpenGLWidget::timerEvent(e);
}

bool CVornOGLView::event(QEvent* e) {
  if (auto* m = HostMessageEvent::Received(e)) {
    if (m->m_id == HostMessageEvent::kInitialUpdate) {
      SetDefaultColors(false);
      // The base class sees the initial update too, whereas the print commands end here.
      return QOpenGLWidget::event(e);
    }
    if (m->m_id == kPrint || m->m_id == kPrintDirect || m->m_id == kPrintPreview) {
      e->setAccepted(true);
      OnPrintCommand(m->m_id);
      return true;
    }
  }
  return QOpenGLWidget::event(e);
}

// --- printing ---

void CVornOGLView::OnPrintCommand(int command) {
  // Without a screen nobody can pick a printer or look at a preview.
  if (!vornui::MessageBoxPrompts::CanShowBoxes()) return;
  QPrinter printer(QPrinter::HighResolution);
  if (command == kPrintPreview) {
    QPrintPreviewDialog preview(&printer, this);
    // The preview may ask for its pages more than once, and each request renders the view again.
    // exec blocks, so the printer on the stack outlives the dialog.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintTo(*p); });
    preview.exec();
    return;
  }
  // kPrintDirect skips the dialog and goes straight to the printer that QPrinter starts with.
  if (command == kPrint) {
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
  }
  PrintTo(printer);
}

bool CVornOGLView::PrintTo(QPrinter& printer) {
  // Returns false without printing when there is no context or no area, and later when the buffer
  // or the printer fails.
  if (!m_bHasContext || width() <= 0 || height() <= 0) return false;
  WaitCursor wait;
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  const OglPrintSize size = PrintPictureSize(page.width(), page.height(), printer.resolution(), width(), height());
  if (size.width <= 0 || size.height <= 0) return false;

  // Outside paintGL no context is current, and the buffer below needs one.
  makeCurrent();
  QImage picture;
  {
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::Depth);
    // Lives in an inner block so that it is destroyed while the context is still current;
    // doneCurrent follows only after that.
    QOpenGLFramebufferObject buffer(size.width, size.height, format);
    if (buffer.isValid() && buffer.bind()) {
      // The viewport and the printing flag belong to the screen's painting as well, so both are
      // put back once the picture is taken.
      const OglViewport kept = m_viewport;
      m_viewport = {0, 0, size.width, size.height};
      m_bPrinting = true;
      SetDefaultColors(true);
      DrawScene();
      picture = buffer.toImage(false);
      if (!m_texts.empty() && !picture.isNull()) {
        QPainter p(&picture);
        PaintTexts(p);
      }
      m_texts.clear();
      SetDefaultColors(false);
      m_bPrinting = false;
      m_viewport = kept;
      buffer.release();
    }
  }
  // A QOpenGLWidget draws into a framebuffer object of its own, not into 0, so that one is bound
  // again.
  context()->functions()->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
  doneCurrent();
  // Null when the buffer could not be made, bound or read.
  if (picture.isNull()) return false;
  picture.setDotsPerMeterX(size.pixelsPerMetre);
  picture.setDotsPerMeterY(size.pixelsPerMetre);

  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const QRect target(0, 0, page.width(), page.height());
  painter.fillRect(target, Qt::white);
  // The page's full width, or its full height when the width makes it too tall.
  QSize drawn = picture.size().scaled(target.size(), Qt::KeepAspectRatio);
  // Centres the picture: 1000 x 500 on an 800 x 1100 page is scaled to 800 x 400 and placed at (0,
  // 350).
  const QRect where((target.width() - drawn.width()) / 2, (target.height() - drawn.height()) / 2, drawn.width(),
                    drawn.height());
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(where, picture);
  painter.end();
  // Printing has reset the palette, so the screen is repainted to match.
  update();
  return true;
}
