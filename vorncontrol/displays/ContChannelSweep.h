#pragma once
// The continuous display's sweeps without a window: one record per channel,
// the gathering of each tick's samples and spikes from the batch walk, the
// geometry of one channel's sweep (keep, origin, wrap, bands, cursor) handed
// to a drawing sink, master and slave alignment, and the snapshot's view.

#include "vorncontrol/displays/BatchWalk.h"
#include "vorncontrol/frame/GridGeometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct ContChannelSweep {
  std::int64_t firstSampleTs = 0;
  double sweepOrigin = 0;
  int channel = 0;
  std::vector<float> samples;  // not yet drawn, plus the last drawn one
  std::vector<std::uint64_t> spikeTimes;
  std::vector<std::uint8_t> spikeUnits;
  int decimationColumn = -1;  // min/max drawing state, carried across draws
  float decimationMin = 0;
  float decimationMax = 0;
  int lastCursorX = -1;

  // As new, for channel; the vectors keep their capacity.
  void Clear(int channel);
};

// What one tick's gathering reads of the pane's state.
struct ContGatherParams {
  std::uint8_t source = 0;        // m_idSrc
  std::uint8_t sorterSource = 0;  // 0: none, no ticks
  bool showSpikeTicks = true;     // m_bShowAssocSpikeTicks
  std::int64_t ticksPerSample = 25;
  // Asked at most once a channel and draw.
  std::function<bool(int channel)> enabled;
  std::function<bool(int channel)> onPage;
};

// Published by a master, followed by slaves (start and width in ticks).
struct SharedSweep {
  std::int64_t start = 0;
  std::int64_t width = 0;
};

class ContSweepSet {
 public:
  // channelCount + 1 records (index 0 holds no channel), all cleared.
  void Reset(int channelCount);
  int ChannelCount() const { return int(m_records.size()) - 1; }
  bool HasRecord(int channel) const { return channel >= 1 && channel < int(m_records.size()); }
  ContChannelSweep& Record(int channel) { return m_records[std::size_t(channel)]; }
  const ContChannelSweep& Record(int channel) const { return m_records[std::size_t(channel)]; }

  // One tick's packets from the walk's start: samples of enabled channels
  // on the page into their records, spikes of the sorter source beside
  // them. The touched channels follow in the order they were first met.
  void Gather(BatchWalk& walk, const ContGatherParams& params);
  const std::vector<int>& Touched() const { return m_touched; }

  // After a channel's trace: its last sample joins the next tick's trace.
  void AfterDraw(int channel, std::int64_t ticksPerSample);

  // A slave's alignment before reading: false (P kept, nothing to draw)
  // while no master has published a width; else every record restarts at
  // the shared start and P = shared width div trace width, within 1 .. R.
  bool AlignSlave(const SharedSweep& shared, int traceWidth, double timestampRate, double& ticksPerPixel);
  // A master's publication after a draw that touched a channel.
  void PublishMaster(SharedSweep& shared, int lastTraceWidth, double ticksPerPixel) const;

 private:
  bool Enabled(int channel);
  bool OnPage(int channel);
  void AddBlock(const ContBlock& block, const ContGatherParams& params);
  void AddSpike(const std::uint8_t* vdp);
  void Touch(int channel);

  const ContGatherParams* m_params = nullptr;
  std::vector<ContChannelSweep> m_records{1};
  std::vector<int> m_touched;
  std::vector<std::uint8_t> m_isTouched;
  std::vector<std::int8_t> m_enabledCache;  // -1 not asked this draw
  std::vector<std::int8_t> m_onPageCache;
  bool m_loggedBlockChannels = false;
  bool m_loggedSpikeChannels = false;
};

// One channel's sweep geometry (the trace rectangle's pixels, P, T, R).
struct ContTraceParams {
  double ticksPerPixel = 1000;  // P
  std::int64_t ticksPerSample = 25;
  double timestampRate = 1000000;
  double magnification = 1;
  int tickHeight = 0;
};

// The value-to-pixel map of a trace: y(v) = v x (-(mag x h2)) + mid.
struct TraceY {
  double mid = 0;
  double scale = 0;
  double operator()(double v) const { return v * scale + mid; }
};

// What a trace asks its painter to draw, in the order it asks.
class ContTraceSink {
 public:
  virtual ~ContTraceSink() = default;
  // Clear band [from, to) over the rectangle's height: channel colour, band lines.
  virtual void ClearBand(int from, int to) = 0;
  // count samples from first, the first at x, s pixels apart.
  virtual void Samples(ContChannelSweep& record, std::size_t first, std::size_t count, double x, double s,
                       const TraceY& y) = 0;
  virtual void SpikeTicks(const ContChannelSweep& record, double origin) = 0;
  virtual void Overlay(int from, int to) = 0;
  virtual void Cursor(int x) = 0;
};

// The trace of one record into rect, as new samples extend the sweep.
void TraceChannel(ContChannelSweep& record, const GridRect& rect, const ContTraceParams& params,
                  ContTraceSink& sink);

// Samples at s >= 1: the polyline's points (floor of x and y).
template <class Point>
void ForEachPolylinePoint(const float* a, std::size_t n, double x, double s, const TraceY& y, Point&& point);
// Samples at s < 1: one column per pixel, its state carried in the record;
// column(x, yTop, yBottom) spans the pixels yTop .. yBottom.
template <class Column>
void ForEachMinMaxColumn(ContChannelSweep& record, const float* a, std::size_t n, double x, double s,
                         const TraceY& y, Column&& column);

// The continuous snapshot's view: first shown sample, number shown, total.
struct SnapshotScroll {
  static constexpr int kMaxShown = 400000;
  static constexpr int kMaxPoints = 8192;
  static constexpr int kMaxWidth = 4096;
  enum Code { LineLeft = 0, LineRight = 1, PageLeft = 2, PageRight = 3, ThumbPosition = 4, ThumbTrack = 5,
              Left = 6, Right = 7, EndScroll = 8 };
  int first = 0;
  int shown = 0;
  int total = 0;

  // A cell of width pixels at s pixels a sample over collected samples:
  // total, number shown and the first shown clamped. False for cells wider
  // than kMaxWidth, which stay empty.
  bool Layout(int collected, int width, double s);
  void OnHScroll(int code, int position);
  // The scroll bar over 0 .. 1000.
  int BarPosition() const;
};

// The snapshot polyline of one cell: at most kMaxPoints points into out;
// returns how many.
struct SnapshotPoint {
  int x = 0;
  int y = 0;
};
int SnapshotPoints(const float* values, const SnapshotScroll& view, const GridRect& rect, double magnification,
                   double s, SnapshotPoint* out);

#include "vorncontrol/displays/ContChannelSweepDraw.inl"
