#pragma once
// The GL tests' application on the display, and reading the GL test view's
// picture: where gluProject puts a point for the view's camera, and whether
// a colour stands there.

#include "GlTestPane.h"

#include "vornui/gl/OglScene.h"

#include <QApplication>
#include <QImage>

#include <GL/glu.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace gltest {

inline void StartApplication() {
  static int argc = 1;
  static char name[] = "vorncontrol_gl_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

inline QRgb Rgb(const OglColor& c) {
  return qRgb(int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255)));
}

struct Pixel {
  double x = 0, y = 0;  // image coordinates, y down
};

// Where gluProject puts the point for the view's camera and 45-degree
// perspective; nothing behind the eye or outside the picture.
inline std::optional<Pixel> Project(const GlTestView& view, const QVector3D& p) {
  const QMatrix4x4 mv = view.Camera().ModelView();
  const QMatrix4x4 pr = PerspectiveProjection(45, view.width(), view.height());
  GLdouble model[16], proj[16];
  for (int i = 0; i < 16; ++i) {
    model[i] = mv.constData()[i];
    proj[i] = pr.constData()[i];
  }
  const GLint viewport[4] = {0, 0, view.width(), view.height()};
  GLdouble wx, wy, wz;
  if (gluProject(p.x(), p.y(), p.z(), model, proj, viewport, &wx, &wy, &wz) != GL_TRUE) return std::nullopt;
  if ((mv.map(p)).z() >= 0 || wz < 0 || wz > 1) return std::nullopt;
  if (wx < 2 || wy < 2 || wx > view.width() - 2 || wy > view.height() - 2) return std::nullopt;
  return Pixel{wx, view.height() - wy};
}

// The colour stands within a pixel of where it should.
inline bool ColourNear(const QImage& image, const Pixel& at, QRgb colour) {
  const int cx = int(std::floor(at.x)), cy = int(std::floor(at.y));
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int x = cx + dx, y = cy + dy;
      if (x >= 0 && y >= 0 && x < image.width() && y < image.height() && (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
        return true;
    }
  return false;
}

inline std::string Hex(QRgb c) {
  char b[16];
  std::snprintf(b, sizeof b, "%06x", unsigned(c & 0xFFFFFF));
  return b;
}

}  // namespace gltest
