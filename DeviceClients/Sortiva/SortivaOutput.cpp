#include "DeviceClients/Sortiva/SortivaOutput.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/os/Module.h"
#include "vornus/engine/framework/VornusDeviceClientIF.h"

#include <mutex>

void DeferredOutput::Write(const std::vector<DataPool*>& pools, std::span<const std::uint8_t* const> vdps,
                           bool defer, const std::function<void(const DataPool*, std::uint64_t)>& refused) {
  for (DataPool* pool : pools) {
    DataPoolWriter writer(*pool, !defer);
    if (!writer.IsLocked()) {
      if (refused) refused(pool, vdps.size());
      continue;
    }
    std::uint64_t lost = 0;
    for (const std::uint8_t* v : vdps) lost += !writer.Write(reinterpret_cast<const VDPHeader*>(v));
    if (lost && refused) refused(pool, lost);
  }
  // After the writes: a flush that clears the flag before them wakes for
  // the ones before, the next one for these.
  if (defer) m_pending.store(true, std::memory_order_release);
}

void DeferredOutput::FlushIfDue(const std::vector<DataPool*>& pools, double now) {
  if (m_flushing.test_and_set(std::memory_order_acquire)) return;
  if (now - m_lastFlush >= kFlushPeriodSeconds) {
    if (m_pending.exchange(false, std::memory_order_acq_rel)) {
      for (DataPool* pool : pools) {
        DataPoolWriter wake(*pool);  // its end wakes the readers
      }
    }
    m_lastFlush = now;
  }
  m_flushing.clear(std::memory_order_release);
}

void DeferredOutput::Reset(double now) {
  while (m_flushing.test_and_set(std::memory_order_acquire)) {
  }
  m_lastFlush = now;
  m_flushing.clear(std::memory_order_release);
}

namespace pulse_output {

namespace {

using PulseFn = void (*)();

std::atomic<PulseFn> g_pulse{nullptr};
// Binding runs on the server's main thread; the lock keeps a second
// plug-in instance's arming from racing it.
std::mutex g_bindLock;
// Never closed, not even when the plug-in is unloaded: the server's own
// handle and ours end with the process, whichever goes last.
os::Module* g_module = nullptr;

}  // namespace

void Bind(int family, const std::string& folder, const std::function<void(const std::string&)>& log) {
  const char* name = TimingModuleOfFamily(family);
  if (!name) return;
  std::lock_guard<std::mutex> g(g_bindLock);
  auto module = os::Module::open(folder + "/" + name, os::Module::Check::Safety);
  if (!module) return;
  auto symbol = module->symbol("TIMPulseOut");
  if (!symbol) {
    g_pulse.store(nullptr);
    if (log) log(std::string("Sortiva: no TIMPulseOut in ") + name);
    return;  // the module goes with its handle
  }
  g_pulse.store(reinterpret_cast<PulseFn>(*symbol));
  // Replacing an earlier binding of the same file only drops a reference.
  if (!g_module) g_module = new os::Module;
  *g_module = std::move(*module);
}

bool IsBound() { return g_pulse.load() != nullptr; }

void Fire() {
  if (PulseFn f = g_pulse.load()) f();
}

}  // namespace pulse_output
