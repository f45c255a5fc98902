// Test helper: reads "Main" the way the client does (a cursor that copies
// the next whole VDPs, "Config" mirrored into a state machine) and tells
// what it saw: continuous blocks per source with every break in their
// timestamps, spikes per source and unit, and every VDP it lost by falling
// behind; what the pool held when it opened is left out. The demo script
// shows its line while data flows.
//
//   main_reader [--every SECONDS] [--seconds SECONDS] [--pool NAME]
//
// NAME is the pool to read (default "Main").
// Every SECONDS (default 1; 0 never) one line of rates; at the end (after
// --seconds, or on SIGINT or SIGTERM) the report, one record a line:
//
//   seen vdps=N bytes=N first=SEQ next=SEQ overruns=N lost=N timeouts=N
//   continuous source=ID name=NAME blocks=N samples=N channels=N of=N short=N gaps=N
//   gap source=ID sequence=SEQ expected=TS got=TS          (the first ten)
//   spikes source=ID name=NAME count=N unit0=N unit1=N ... sorted=N startup=N
//     (startup: stamped in a run's first 5 ms)
//   end
//
// Exit code 0; 2 when no server runs or the pool cannot be opened.

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/ClientCxn.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/CrashHandler.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/os/PresenceLock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Gap {
  std::uint8_t source;
  std::uint64_t sequence, expected, got;
};

struct Continuous {
  std::uint64_t blocks = 0, samples = 0, shortBlocks = 0, gaps = 0;
  std::uint16_t channels = 0;
  std::uint64_t nextTs = 0;
  bool started = false;
};

// Filters start from rest at every run's first sample, and the step can
// cross a threshold once a channel: such spikes are counted apart.
constexpr double kStartupSeconds = 0.005;

struct Spikes {
  std::uint64_t count = 0, startup = 0;
  std::map<int, std::uint64_t> units;
};

class Reader {
 public:
  bool Open(const std::string& pool) {
    // Opened at its newest, a connection hands on the last VDP written before
    // it opened, which may be of a run that has ended since: what was written
    // before the count taken here is not part of what this reader saw flow.
    DataPool counter;
    if (!counter.Open(pool, 0, false, false)) return false;
    m_heldAtOpen = counter.GetVDPsWritten();
    if (m_main.Open(pool.c_str(), true, true) != 0) return false;
    m_first = std::max(m_main.GetCursor(), m_heldAtOpen);
    m_config.Open("Config", true, false);
    return true;
  }

  // Everything new in "Config" and "Main"; false when nothing came.
  bool Poll() {
    DrainConfig();
    bool any = false;
    for (;;) {
      const std::uint64_t at = m_main.GetCursor();
      const int n = m_main.GetNexVDPs(m_buffer.data(), kMaxVdps, m_buffer.size());
      if (n == -3) {
        ++m_timeouts;
        return any;
      }
      if (n < 0) {
        // The cursor fell behind the oldest VDP held and was moved on.
        ++m_overruns;
        m_lost += m_main.GetCursor() - at;
        std::fprintf(stderr, "main_reader: overrun at sequence %llu, %llu VDPs lost\n",
                     static_cast<unsigned long long>(at), static_cast<unsigned long long>(m_main.GetCursor() - at));
        continue;
      }
      if (n == 0) return any;
      any = true;
      std::size_t offset = 0;
      for (int i = 0; i < n; ++i) {
        const auto* vdp = m_buffer.data() + offset;
        const std::size_t size = vdp::sizeBytes(vdp);
        offset += size;
        if (at + std::uint64_t(i) < m_heldAtOpen) continue;
        Take(vdp, at + std::uint64_t(i));
        m_bytes += size;
        ++m_seen;
      }
    }
  }

  void PrintRates(double seconds) {
    std::uint64_t blocks = 0, spikes = 0, sorted = 0;
    for (const auto& [id, c] : m_continuous) blocks += c.blocks;
    for (const auto& [id, s] : m_spikes) {
      spikes += s.count;
      for (const auto& [unit, count] : s.units) sorted += unit > 0 ? count : 0;
    }
    const auto rate = [seconds](std::uint64_t now, std::uint64_t before) { return double(now - before) / seconds; };
    std::string perSource;
    for (const auto& [id, c] : m_continuous) {
      const std::uint64_t before = m_lastSamples[id];
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.0f", perSource.empty() ? "" : ", ", SourceName(id).c_str(),
                    rate(c.samples, before));
      perSource += part;
      m_lastSamples[id] = c.samples;
    }
    std::printf(
        "Main reader: %.0f VDPs/s %.2f MB/s; continuous %.0f blocks/s (samples/s per channel: %s); spikes %.0f/s, "
        "%.0f%% sorted; gaps %llu, overruns %llu, VDPs lost %llu\n",
        rate(m_seen, m_last.seen), rate(m_bytes, m_last.bytes) / 1e6, rate(blocks, m_last.blocks),
        perSource.empty() ? "none" : perSource.c_str(), rate(spikes, m_last.spikes),
        spikes == m_last.spikes ? 0.0 : 100.0 * double(sorted - m_last.sorted) / double(spikes - m_last.spikes),
        static_cast<unsigned long long>(m_gaps.size() + m_moreGaps), static_cast<unsigned long long>(m_overruns),
        static_cast<unsigned long long>(m_lost));
    std::fflush(stdout);
    m_last = {m_seen, m_bytes, blocks, spikes, sorted};
  }

  void PrintReport() {
    auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("seen vdps=%llu bytes=%llu first=%llu next=%llu overruns=%llu lost=%llu timeouts=%llu\n", u(m_seen),
                u(m_bytes), u(m_first), u(m_main.GetCursor()), u(m_overruns), u(m_lost), u(m_timeouts));
    for (const auto& [id, c] : m_continuous)
      std::printf("continuous source=%d name=%s blocks=%llu samples=%llu channels=%d of=%d short=%llu gaps=%llu\n", id,
                  SourceName(id).c_str(), u(c.blocks), u(c.samples), c.channels, SourceChannels(id), u(c.shortBlocks),
                  u(c.gaps));
    for (const Gap& g : m_gaps)
      std::printf("gap source=%d sequence=%llu expected=%llu got=%llu\n", g.source, u(g.sequence), u(g.expected),
                  u(g.got));
    for (const auto& [id, s] : m_spikes) {
      std::printf("spikes source=%d name=%s count=%llu", id, SourceName(id).c_str(), u(s.count));
      std::uint64_t sorted = 0;
      for (const auto& [unit, count] : s.units) {
        std::printf(" unit%d=%llu", unit, u(count));
        if (unit > 0) sorted += count;
      }
      std::printf(" sorted=%llu startup=%llu\n", u(sorted), u(s.startup));
    }
    std::printf("end\n");
    std::fflush(stdout);
  }

 private:
  static constexpr int kMaxVdps = 20000;

  void DrainConfig() {
    for (;;) {
      const int n = m_config.GetNexVDPs(m_configBuffer.data(), 4096, m_configBuffer.size());
      if (n <= 0) return;
      std::size_t offset = 0;
      for (int i = 0; i < n; ++i) {
        const auto* vdp = reinterpret_cast<const VDPHeader*>(m_configBuffer.data() + offset);
        m_state.Write(vdp);
        offset += vdp::sizeBytes(vdp);
      }
    }
  }

  double TimestampFreq() {
    const auto hold = m_state.Acquire();
    return m_state.GetCollector().GetRate(0);
  }
  // Timestamp ticks between two samples of a source.
  double TicksPerSample(std::uint8_t source) {
    const auto hold = m_state.Acquire();
    const double rate = m_state.GetCollector().GetSourceSamplingFreq(source);
    return rate > 0 ? m_state.GetCollector().GetRate(0) / rate : 0.0;
  }
  std::string SourceName(std::uint8_t source) {
    const auto hold = m_state.Acquire();
    const TopologySource* s = m_state.GetTopology().FindSource(source);
    return s && !s->name.empty() ? s->name : "source" + std::to_string(source);
  }
  int SourceChannels(std::uint8_t source) {
    const auto hold = m_state.Acquire();
    const TopologySource* s = m_state.GetTopology().FindSource(source);
    return s ? s->numChannels : 0;
  }

  void Take(const std::uint8_t* vdp, std::uint64_t sequence) {
    const std::uint8_t type = vdp[0], source = vdp[1];
    if (type == VDPTYPE_ANALOG_DEMUX_CONT) {
      Continuous& c = m_continuous[source];
      const std::uint16_t channels = byteorder::loadLe16(vdp + 4), samples = byteorder::loadLe16(vdp + 6);
      const std::uint64_t ts = byteorder::loadLe64(vdp + 8);
      const double ticks = TicksPerSample(source);
      if (c.started && ts != c.nextTs) {
        ++c.gaps;
        if (m_gaps.size() < 10)
          m_gaps.push_back({source, sequence, c.nextTs, ts});
        else
          ++m_moreGaps;
      }
      c.started = true;
      c.nextTs = ts + std::uint64_t(std::llround(ticks * samples));
      ++c.blocks;
      c.samples += samples;
      c.channels = channels;
      if (channels != SourceChannels(source)) ++c.shortBlocks;
    } else if (type == VDPTYPE_SPIKE) {
      Spikes& s = m_spikes[source];
      ++s.count;
      ++s.units[vdp[6]];
      if (double(byteorder::loadLe64(vdp + 8)) < kStartupSeconds * TimestampFreq()) ++s.startup;
    }
  }

  ClientCxn m_main, m_config;
  VDPStateMachine m_state;
  std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(8u << 20);
  std::vector<std::uint8_t> m_configBuffer = std::vector<std::uint8_t>(1u << 20);
  std::uint64_t m_heldAtOpen = 0, m_first = 0, m_seen = 0, m_bytes = 0, m_overruns = 0, m_lost = 0, m_timeouts = 0, m_moreGaps = 0;
  std::map<std::uint8_t, Continuous> m_continuous;
  std::map<std::uint8_t, Spikes> m_spikes;
  std::vector<Gap> m_gaps;
  std::map<std::uint8_t, std::uint64_t> m_lastSamples;
  struct Totals {
    std::uint64_t seen = 0, bytes = 0, blocks = 0, spikes = 0, sorted = 0;
  } m_last;
};

}  // namespace

int main(int argc, char** argv) {
  double every = 1.0, seconds = 0.0;
  std::string pool = "Main";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--every") == 0)
      every = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--pool") == 0)
      pool = argv[i + 1];
  }
  InstallCrashHandlers();
  InstallSignalHandlers();
  const auto started = Clock::now();
  while (!os::PresenceLock::exists("VornusIsRunning")) {
    if (ShutdownRequested() || Clock::now() - started > std::chrono::seconds(20)) {
      std::fprintf(stderr, "main_reader: no server is running\n");
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Reader reader;
  if (!reader.Open(pool)) {
    std::fprintf(stderr, "main_reader: cannot open the pool \"%s\"\n", pool.c_str());
    return 2;
  }
  std::printf("reading\n");
  std::fflush(stdout);
  const auto begin = Clock::now();
  auto lastLine = begin;
  while (!ShutdownRequested()) {
    const auto now = Clock::now();
    if (seconds > 0 && now - begin >= std::chrono::duration<double>(seconds)) break;
    // The client's data tick: everything new, then a rest.
    if (!reader.Poll()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (every > 0 && now - lastLine >= std::chrono::duration<double>(every)) {
      reader.PrintRates(std::chrono::duration<double>(now - lastLine).count());
      lastLine = now;
    }
  }
  reader.Poll();
  reader.PrintReport();
  return 0;
}
