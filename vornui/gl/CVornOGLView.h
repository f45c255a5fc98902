#pragma once
// The base of every 3-D view: a GL widget on the compatibility profile with
// the camera, the walls, names and zero axes round the data, texts laid on
// planes of the scene (drawn by a QPainter over the GL picture), the mouse,
// wheel and key operations, the automatic rotation and printing. Derived
// views draw their data in OnDrawScene. GUI thread only.

#include "vornui/gl/OglCamera.h"
#include "vornui/gl/OglScene.h"

#include <QMatrix4x4>
#include <QOpenGLWidget>
#include <QString>

#include <array>
#include <vector>

class QImage;
class QPainter;
class QPrinter;

class CVornOGLView : public QOpenGLWidget {
 public:
  static constexpr const char* kNoContextText = "ChoosePixelFormat failed";
  static constexpr double kDefaultFieldOfView = 45.0;
  // Framework print commands, which the frame sends to the active view.
  static constexpr int kPrint = 57607;
  static constexpr int kPrintDirect = 57608;
  static constexpr int kPrintPreview = 57609;

  explicit CVornOGLView(QWidget* parent = nullptr);
  ~CVornOGLView() override;

  // --- Virtual operations ---------------------------------------------------
  // The colour set; printing takes the printing colours.
  virtual void SetDefaultColors(bool printing);
  virtual void UpdateAxisRanges() {}
  virtual QString GetXAxisName() const { return QStringLiteral("X"); }
  virtual QString GetYAxisName() const { return QStringLiteral("Y"); }
  virtual QString GetZAxisName() const { return QStringLiteral("Z"); }
  virtual void DrawZeroAxes();

  // --- Operations for the derived views -------------------------------------
  void ResetView();
  void SetPerspective(double fieldOfViewDegrees);
  void SetOrtho2D();
  void DrawAxesBox();
  // A text laid on the plane of orientation at (x, y, z), one font unit
  // `size` long; drawn over the GL picture when the paint ends.
  void DrawText3D(const QString& text, float x, float y, float z, float size, const OglColor& color,
                  int orientation);
  double GetTextWidth(const QString& text) const { return ::GetTextWidth(text); }
  void OnMouseMoveRotate(const QPoint& point);
  // False when the key is left to default handling.
  bool OnKeyDown(int key);
  void OnTimer();
  void StopAutoRotate();
  // Starts the 10 ms rotation timer when automatic rotation is on.
  void StartAutoRotate();
  // Full redraw needed, repaint requested.
  void RequestRedraw();

  // Renders the picture into the printer's page; false when nothing was
  // printed (no context, a zero-size view or page, no frame buffer).
  bool PrintTo(QPrinter& printer);

  bool HasContext() const { return m_bHasContext; }
  OglCamera& Camera() { return m_camera; }
  const OglCamera& Camera() const { return m_camera; }
  OglColors& Colors() { return m_colors; }
  const OglColors& Colors() const { return m_colors; }
  std::array<OglAxisRange, 3>& AxisRanges() { return m_ranges; }
  const OglWallFlags& WallFlags() const { return m_walls; }
  const QVector3D& ZeroPositions() const { return m_zero; }
  bool IsShowingWalls() const { return m_bShowWalls; }
  void SetShowWalls(bool show) { m_bShowWalls = show; }
  bool IsPrinting() const { return m_bPrinting; }
  bool IsAutoRotateRunning() const { return m_camera.autoRotateTimerId != 0; }
  bool IsFullRedrawNeeded() const { return m_camera.fullRedrawNeeded; }
  void ClearFullRedrawNeeded() { m_camera.fullRedrawNeeded = false; }
  // What GL holds now: the projection and model-view of this paint, and the
  // viewport (the print buffer's while printing).
  const QMatrix4x4& Projection() const { return m_projection; }
  const QMatrix4x4& ModelView() const { return m_modelView; }
  const OglViewport& Viewport() const { return m_viewport; }
  // Loads the camera's model-view into GL (and keeps it).
  void LoadCameraModelView();
  void LoadModelView(const QMatrix4x4& m);

 protected:
  // The scene of one paint, with the context current and the fixed state
  // set. The base clears to the background, takes the 45-degree perspective
  // and the camera, and draws the axes box.
  virtual void OnDrawScene();

  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

  void SetColor(const OglColor& c);

 private:
  struct PlacedText {
    QString text;
    QTransform transform;
    OglColor color;
  };
  void ApplyFixedState();
  void DrawScene();
  void DrawWall(OglWall wall);
  void DrawSegment(const OglSegment& s);
  void DrawPlacement(const OglTextPlacement& p, const OglColor& color);
  void PaintTexts(QPainter& painter);
  void ReportNoContext();
  // Print (with the printer dialog), direct print, print preview.
  void OnPrintCommand(int command);

  OglCamera m_camera;
  OglColors m_colors;
  std::array<OglAxisRange, 3> m_ranges{};
  QVector3D m_zero{-1, -1, -1};
  OglWallFlags m_walls{};
  bool m_bShowWalls = true;
  bool m_bPrinting = false;
  bool m_bHasContext = false;
  bool m_bContextChecked = false;
  int m_clientWidth = 0;
  int m_clientHeight = 0;
  QMatrix4x4 m_projection;
  QMatrix4x4 m_modelView;
  OglViewport m_viewport{0, 0, 0, 0};
  std::vector<PlacedText> m_texts;
};
