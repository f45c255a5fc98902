// The KVX writer fed from memory with the demo chain's "Main" traffic
// (128-channel spike-band blocks of 5 ms at 40 kHz, field potentials at
// 1 kHz, sorted spikes at 5 a second a channel) into a file, each recording
// beside a raw sequential write of the same file's bytes in 128 KiB writes
// into the same folder; the writer into a file that keeps nothing, for its
// own work; and, at 1,024 channels, the writer paced at the real rate in the
// data tick's 45 ms periods, whose process CPU time per iteration is the
// CPU a second of data costs.

#include "vornlib/files/VornOutputFile.h"
#include "vornlib/kvx/KVXOutputFileWriter.h"
#include "vornlib/state/VDPStateMachine.h"

#include "support/KvxDemoStream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr int kPeriods = 40;  // 0.2 s of data, replayed
constexpr std::size_t kRawWrite = 128 * 1024;

class Folder {
 public:
  Folder() {
    m_path = fs::temp_directory_path() / ("kvx-bench-" + std::to_string(std::chrono::steady_clock::now()
                                                                            .time_since_epoch()
                                                                            .count()));
    fs::create_directories(m_path);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  std::string File(const char* name) const { return (m_path / name).string(); }

 private:
  fs::path m_path;
};

// A recording of kPeriods periods: the start, the chain's packets, each
// period's range in them, and the stop.
struct Recording {
  explicit Recording(std::uint16_t channels) {
    shape.channels = channels;
    kvxdemo::DefineState(machine, shape);
    kvxdemo::AppendRecordingState(start, VDPSTARTSTOP_START, 0);
    kvxdemo::Stream stream(shape);
    for (int p = 0; p < kPeriods; ++p) {
      periodEnds.push_back(packets.size());
      stream.AppendPeriod(packets);
    }
    periodEnds.push_back(packets.size());
    periodEnds.erase(periodEnds.begin());
  }

  kvxdemo::Shape shape;
  VDPStateMachine machine;
  Bytes start, packets;
  std::vector<std::size_t> periodEnds;
};

Recording& recordingOf(std::uint16_t channels) {
  static std::map<std::uint16_t, std::unique_ptr<Recording>> made;
  auto& r = made[channels];
  if (!r) r = std::make_unique<Recording>(channels);
  return *r;
}

void feed(KVXOutputFileWriter& writer, const std::uint8_t* from, const std::uint8_t* to) {
  for (const std::uint8_t* at = from; at < to; at += vdp::sizeBytes(at))
    benchmark::DoNotOptimize(writer.Write(reinterpret_cast<const VDPHeader*>(at)));
}

// The recording's packets over and over, each round later by its length,
// so the samples follow on: a second of data is five rounds.
class Replay {
 public:
  explicit Replay(const Recording& r) : m_r(r), m_packets(r.packets) {}
  // Back to the recording's own times, for the next recording.
  void Rewind() { Shift(0); }
  // Periods [from, to) of the replayed stream.
  void Feed(KVXOutputFileWriter& writer, std::int64_t from, std::int64_t to) {
    for (std::int64_t period = from; period < to; ++period) {
      const std::size_t p = std::size_t(period % kPeriods);
      if (p == 0) Shift(period / kPeriods);
      const std::size_t begin = p == 0 ? 0 : m_r.periodEnds[p - 1];
      feed(writer, m_packets.data() + begin, m_packets.data() + m_r.periodEnds[p]);
    }
  }
  std::int64_t PeriodsPerSecond() const { return std::int64_t(m_r.shape.ticksPerSecond / m_r.shape.BlockTicks()); }

 private:
  void Shift(std::int64_t round) {
    const std::int64_t by = (round - m_round) * kPeriods * m_r.shape.BlockTicks();
    m_round = round;
    if (by == 0) return;
    for (std::size_t at = 0; at < m_packets.size(); at += vdp::sizeBytes(m_packets.data() + at))
      byteorder::storeLe64(m_packets.data() + at + 8, byteorder::loadLe64(m_packets.data() + at + 8) + by);
  }
  const Recording& m_r;
  Bytes m_packets;
  std::int64_t m_round = 0;
};

// The writer on a new file, its header written: what Start Recording does
// before the first packet, outside the measured time.
struct OpenFile {
  OpenFile(Recording& r, const std::string& path) {
    file.Open(path);
    writer = std::make_unique<KVXOutputFileWriter>(r.machine, file, 1, false, false, false);
    writer->WriteHeader();
    feed(*writer, r.start.data(), r.start.data() + r.start.size());
  }
  bool Finish(std::int64_t stopTime) {
    Bytes stop;
    kvxdemo::AppendRecordingState(stop, VDPSTARTSTOP_STOP, stopTime);
    feed(*writer, stop.data(), stop.data() + stop.size());
    const bool ok = writer->WriteHeader() && !writer->HasFailed();
    return file.Close() && ok;
  }
  VornOutputFile file;
  std::unique_ptr<KVXOutputFileWriter> writer;
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

// The file's bytes written as they are, in 128 KiB writes, to a new file.
double rawWriteSeconds(const Bytes& bytes, const std::string& path) {
  fs::remove(path);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  std::setvbuf(f, nullptr, _IONBF, 0);
  const auto begin = Clock::now();
  for (std::size_t at = 0; at < bytes.size(); at += kRawWrite)
    benchmark::DoNotOptimize(std::fwrite(bytes.data() + at, 1, std::min(kRawWrite, bytes.size() - at), f));
  const bool closed = std::fclose(f) == 0;
  const double seconds = secondsSince(begin);
  return closed ? seconds : -1;
}

// A second of data a recording (what starting it costs is left out), each
// beside a raw write of the same file's bytes into the same folder: on a
// shared machine, the pair sees the same load. The time is the writer's;
// raw_bytes_per_second is the raw write's, and vs_raw the writer's rate
// over the raw one.
void BM_KvxWriter(benchmark::State& state) {
  Recording& r = recordingOf(std::uint16_t(state.range(0)));
  const Folder folder;
  const std::string path = folder.File("rec.kvx"), rawPath = folder.File("raw.kvx");
  Replay replay(r);
  std::unique_ptr<OpenFile> open;
  // Every recording's file has these bytes: the replay starts over each time.
  Bytes written;
  {
    OpenFile o(r, path);
    replay.Feed(*o.writer, 0, replay.PeriodsPerSecond());
    o.Finish(r.shape.ticksPerSecond);
    std::ifstream in(path, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  double writerSeconds = 0, rawSeconds = 0;
  for (auto _ : state) {
    const double raw = rawWriteSeconds(written, rawPath);
    if (raw < 0) state.SkipWithError("the raw file could not be written");
    rawSeconds += raw;
    replay.Rewind();
    open.reset();
    fs::remove(path);  // a recording makes a new file
    open = std::make_unique<OpenFile>(r, path);
    const auto begin = Clock::now();
    replay.Feed(*open->writer, 0, replay.PeriodsPerSecond());
    if (!open->Finish(r.shape.ticksPerSecond)) state.SkipWithError("the file could not be written");
    const double seconds = secondsSince(begin);
    state.SetIterationTime(seconds);
    writerSeconds += seconds;
  }
  state.SetBytesProcessed(std::int64_t(written.size() * state.iterations()));
  state.counters["data_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["raw_bytes_per_second"] = double(written.size()) * double(state.iterations()) / rawSeconds;
  state.counters["vs_raw"] = rawSeconds / writerSeconds;
}
BENCHMARK(BM_KvxWriter)->Arg(64)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseManualTime();

// The writer's own work: its blocks handed to a file that keeps nothing.
class DiscardingFile : public VornOutputFile {
 public:
  bool Open(const std::string&) override { return true; }
  bool Close() override { return true; }
  std::size_t Write(const void*, std::size_t count) override {
    m_at += count;
    m_end = std::max(m_end, m_at);
    return count;
  }
  void Flush() override {}
  std::int64_t Tell() override { return std::int64_t(m_at); }
  std::uint64_t GetBytesWritten() override { return m_end; }
  void Seek(std::uint64_t position) override { m_at = position; }
  bool IsOpen() override { return true; }
  bool IsGood() override { return true; }

 private:
  std::uint64_t m_at = 0, m_end = 0;
};

void BM_KvxWriterWithoutTheFile(benchmark::State& state) {
  Recording& r = recordingOf(std::uint16_t(state.range(0)));
  Replay replay(r);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    replay.Rewind();
    DiscardingFile file;
    KVXOutputFileWriter writer(r.machine, file, 1, false, false, false);
    writer.WriteHeader();
    feed(writer, r.start.data(), r.start.data() + r.start.size());
    state.ResumeTiming();
    replay.Feed(writer, 0, replay.PeriodsPerSecond());
    writer.WriteHeader();
    bytes = file.GetBytesWritten();
  }
  state.SetBytesProcessed(std::int64_t(bytes * state.iterations()));
}
BENCHMARK(BM_KvxWriterWithoutTheFile)->Arg(64)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// One second of data an iteration, handed over in 45 ms ticks at the real
// rate: the CPU column is the process's user and system time per second of
// data.
void BM_KvxWriterAtTheRealRate(benchmark::State& state) {
  Recording& r = recordingOf(std::uint16_t(state.range(0)));
  const Folder folder;
  const std::string path = folder.File("rec.kvx");
  constexpr int kTickMs = 45;
  Replay replay(r);
  std::unique_ptr<OpenFile> open;
  for (auto _ : state) {
    state.PauseTiming();
    replay.Rewind();
    open.reset();
    fs::remove(path);  // a recording makes a new file
    open = std::make_unique<OpenFile>(r, path);
    state.ResumeTiming();
    const auto begin = Clock::now();
    const std::int64_t periods = replay.PeriodsPerSecond();
    std::int64_t period = 0;
    for (int tick = 1; period < periods; ++tick) {
      // What has arrived by the end of this tick.
      const std::int64_t due = std::min<std::int64_t>(periods, tick * kTickMs * periods / 1000);
      replay.Feed(*open->writer, period, due);
      period = due;
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(tick * kTickMs));
    }
    if (!open->Finish(r.shape.ticksPerSecond)) state.SkipWithError("the file could not be written");
  }
}
BENCHMARK(BM_KvxWriterAtTheRealRate)
    ->Arg(1024)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
