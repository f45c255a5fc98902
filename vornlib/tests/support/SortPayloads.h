#pragma once
// Unit-definition payloads and spikes for the sorter tests and benchmarks,
// written out byte by byte as the packets carry them.

#include "support/SpikeStream.h"
#include "vornlib/base/ByteOrder.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace sortpay {

using Bytes = std::vector<std::uint8_t>;

// Grown by resize: g++ 12 misreads an insert into an empty vector as an overflow.
inline void PutFloat(Bytes& b, float f) {
  b.resize(b.size() + 4);
  std::memcpy(b.data() + b.size() - 4, &f, 4);
}
inline void PutI32(Bytes& b, std::int32_t v) {
  b.resize(b.size() + 4);
  byteorder::storeLe32(b.data() + b.size() - 4, std::uint32_t(v));
}

struct Line {
  float x1, y1, x2, y2;
};
inline Bytes Lines(std::initializer_list<Line> lines) {
  Bytes b;
  PutI32(b, std::int32_t(lines.size()));
  for (const Line& l : lines) PutFloat(b, l.x1), PutFloat(b, l.y1), PutFloat(b, l.x2), PutFloat(b, l.y2);
  return b;
}

struct Box {
  float low;
  std::int32_t start;
  float high;
  std::int32_t end;
};
inline Bytes Boxes(Box a, Box c) {
  Bytes b;
  for (const Box& x : {a, c}) PutFloat(b, x.low), PutI32(b, x.start), PutFloat(b, x.high), PutI32(b, x.end);
  return b;
}

inline Bytes Floats(const std::vector<float>& v) {
  Bytes b;
  for (float f : v) PutFloat(b, f);
  return b;
}

// Header with no box flag, then the points.
inline Bytes Polygon(const std::vector<std::pair<float, float>>& points, std::uint8_t selector = 0) {
  Bytes b;
  PutI32(b, std::int32_t(points.size()));
  b.resize(8);
  b[6] = selector;
  for (int i = 0; i < 4; ++i) PutFloat(b, 0.0f);
  for (auto [x, y] : points) PutFloat(b, x), PutFloat(b, y);
  return b;
}

inline Bytes Ellipse(float cx, float cy, float a, float b, float angle, std::uint8_t selector = 0) {
  Bytes e(8, 0);
  e[0] = selector;
  PutFloat(e, cx), PutFloat(e, cy), PutFloat(e, a), PutFloat(e, b), PutFloat(e, angle);
  e.resize(48, 0);
  return e;
}

// One n-trode spike, electrode j's waveform waves[j], on channels first..
inline Bytes Spike(const std::vector<std::vector<float>>& waves, std::uint16_t first = 1) {
  Bytes stream;
  for (std::size_t j = 0; j < waves.size(); ++j) {
    spikes::Spike s;
    s.channel = std::uint16_t(first + j);
    s.trodality = std::uint8_t(waves.size());
    s.samples = waves[j];
    spikes::Append(stream, s);
  }
  return stream;
}

inline std::uint8_t UnitOf(const Bytes& spike) { return spike[6]; }

}  // namespace sortpay
