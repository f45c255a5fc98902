/*
 * Turns drags, wheel turns, keys and timer ticks into two angles, a distance and a look-at point,
 * from which ModelView builds its matrix afresh at each call. Drags are measured from the last
 * point acted on, which the caller sets at the press together with the mode. A rotating drag
 * leaves its former angles behind, and the first timer tick takes its step from them.
 * StopAutoRotate clears that step and hands the timer back for the view to kill.
 */
#include "vornui/gl/OglCamera.h"

#include <Qt>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

constexpr double kRadPerDeg = std::numbers::pi / 180.0;

// A zero-size client area cannot scale a drag.
double Extent(int pixels) { return std::max(pixels, 1); }

}  // namespace

void OglCamera::ResetView() {
  azimuth = 0;
  elevation = 0;
  distance = kResetDistance;
  lookAt = QVector3D(0, 0, 0);
  fullRedrawNeeded = true;
}

QMatrix4x4 OglCamera::ModelView() const {
  // Each call multiplies on the right, so a point meets the last one first: shift by the look-at
  // point, azimuth, elevation, then the push back by distance.
  QMatrix4x4 m;
  m.translate(0, 0, -distance);
  m.rotate(elevation, 1, 0, 0);
  m.rotate(azimuth, 0, 1, 0);
  m.translate(-lookAt);
  return m;
}

float OglCamera::Wrap360(float degrees) {
  if (!std::isfinite(degrees)) return 0;
  float r = std::fmod(degrees, 360.0f);
  // fmod keeps the sign, so -30 becomes 330; a tiny negative can round up to 360 itself, which the
  // next line turns into 0.
  if (r < 0) r += 360.0f;
  return r >= 360.0f ? 0.0f : r;
}

bool OglCamera::OnMouseMoveRotate(int x, int y, int width, int height) {
  if (mouseMode < kOglMouseRotate || mouseMode > kOglMouseSight) return false;
  // A skipped move leaves lastX and lastY alone, so the next one covers both.
  if (mouseMode != kOglMouseZoom && ++moveCounter < 2) return false;  // every second move
  moveCounter = 0;
  const double dx = x - lastX, dy = y - lastY;
  const double w = Extent(width), h = Extent(height);
  const double a = azimuth * kRadPerDeg, e = elevation * kRadPerDeg;
  switch (mouseMode) {
    case kOglMouseRotate: {
      prevElevation = elevation;
      prevAzimuth = azimuth;
      float el = Wrap360(float(elevation + dy / h * 360.0));
      // From 80 a drag of 20 gives 100, which stops at 90 while that height is not negative.
      if (el > 90.0f && el < 270.0f)  // the camera does not pass over the poles
        el = lookAt.y() + std::sin(el * kRadPerDeg) * distance >= 0 ? 90.0f : 270.0f;
      elevation = el;
      azimuth = Wrap360(float(azimuth + dx / w * 360.0));
      break;
    }
    case kOglMouseZoom:
      distance = std::clamp(float(distance - dy / h * 2.0), kMinDistance, kMaxDistance);
      break;
    case kOglMousePan: {
      const double p = -dx / w, q = dy / h;
      lookAt += QVector3D(float(std::cos(a) * p + std::sin(e) * q * std::sin(a)), float(std::cos(e) * q),
                          float(std::sin(a) * p - std::sin(e) * q * std::cos(a)));
      break;
    }
    case kOglMouseSight: {
      const double q = dy / h;
      lookAt += QVector3D(float(-std::sin(a) * std::cos(e) * q), float(std::sin(e) * q),
                          float(std::cos(a) * std::cos(e) * q));
      break;
    }
  }
  lastX = x;
  lastY = y;
  return true;
}

void OglCamera::OnMouseWheel(int delta) {
  // Only the low 16 bits count: 0xFF88 reads as -120 and takes 0.12 off the distance.
  const auto signed16 = std::int16_t(std::uint16_t(delta));
  distance = std::clamp(distance + float(signed16) / 1000.0f, kMinDistance, kMaxDistance);
}

OglKeyResult OglCamera::OnKeyDown(int key) {
  StopAutoRotate();
  if (key == Qt::Key_Space) {
    fullRedrawNeeded = true;
    return OglKeyResult::Repaint;
  }
  if (key == Qt::Key_A || key == 'a') {
    autoRotate = !autoRotate;
    return OglKeyResult::Repaint;
  }
  return OglKeyResult::Default;
}

bool OglCamera::OnTimer() {
  if (!autoRotate) return false;
  if (elevationStep == 0) {
    elevationStep = elevation - prevElevation;
    azimuthStep = azimuth - prevAzimuth;
  }
  prevElevation = elevation;
  prevAzimuth = azimuth;
  elevation = Wrap360(elevation + elevationStep);
  azimuth = Wrap360(azimuth + azimuthStep);
  return true;
}

int OglCamera::StopAutoRotate() {
  const int timer = autoRotateTimerId;
  autoRotateTimerId = 0;
  elevationStep = 0;
  azimuthStep = 0;
  return timer;
}
