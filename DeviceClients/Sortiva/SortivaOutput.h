#pragma once
// Where Sortiva's sorted spikes go: the source's output pools, each group in
// one hold of a pool's write lock. On large systems a write does not wake
// the pools' readers; a flush, at most every 10 ms per source, wakes them
// once. And the hardware pulse for closed-loop experiments: the timing
// module's TIMPulseOut, bound by hardware family.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class DataPool;

inline constexpr double kFlushPeriodSeconds = 0.01;

class DeferredOutput {
 public:
  // Every VDP into every pool, one write-lock hold per pool; with defer the
  // readers are not woken until the next flush. refused (when given) hears
  // of every pool that did not take all the VDPs, with the count it refused.
  void Write(const std::vector<DataPool*>& pools, std::span<const std::uint8_t* const> vdps, bool defer,
             const std::function<void(const DataPool*, std::uint64_t)>& refused = {});
  // Wakes every pool's readers once when a deferred write waits and the last
  // flush is at least 10 ms before now; one thread at a time flushes, a
  // thread that finds another flushing leaves it to that one.
  void FlushIfDue(const std::vector<DataPool*>& pools, double now);
  void Reset(double now);

 private:
  std::atomic_flag m_flushing = ATOMIC_FLAG_INIT;
  double m_lastFlush = 0.0;  // read and written under m_flushing
  std::atomic<bool> m_pending{false};
};

namespace pulse_output {

// Loads the family's timing module (TimingModuleOfFamily; a family without
// one binds nothing) from folder and binds its TIMPulseOut: a module without
// it releases the binding; one that does not load leaves it as it was. A
// bound module stays loaded for the life of the plug-in.
void Bind(int family, const std::string& folder, const std::function<void(const std::string&)>& log);
bool IsBound();
// One pulse, when bound.
void Fire();

}  // namespace pulse_output
