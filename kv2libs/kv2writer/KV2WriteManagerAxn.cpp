/*
 * Drives one recording and keeps the writer's exceptions away from the caller, who sees only
 * return values. Opening, initialising, writing and finalising run as lambdas inside Guarded;
 * whatever they throw goes through ReportCaught to the repeated-error reporter. Finalize destroys
 * the writer, so later packets and checkpoints fail and the size comes from the output alone. The
 * size cache is shared by all instances.
 */
#include "kv2libs/kv2writer/KV2WriteManagerAxn.h"

#include "kv2libs/kv2writer/FILELog.h"
#include "vornlib/base/OperationException.h"
#include "vornlib/os/Clock.h"

namespace {

constexpr std::size_t kDescriptionBytes = 1024;

// Process-wide, as the status bar of every recording asks for it; used on
// the GUI thread only.
struct SizeCache {
  bool valid = false;
  std::uint64_t value = 0;
  std::uint64_t at = 0;
  std::function<std::uint64_t()> ticks = [] { return os::tickCountMs(); };
};
SizeCache& sizeCache() {
  static SizeCache cache;
  return cache;
}

}  // namespace

KV2WriteManagerAxn::KV2WriteManagerAxn(int errorMessageId, IReportWindow* window,
                                       RepeatedErrorReporter::TickSource ticks)
    : m_writer(std::make_unique<KV2WriterAxn>(&m_output)),
      m_reporter(errorMessageId, window, kReportIntervalMs, std::move(ticks)) {}

// The writer goes first because it was given a pointer to the output. A throwing close is only
// logged, since an exception leaving a destructor would end the process.
KV2WriteManagerAxn::~KV2WriteManagerAxn() {
  m_writer.reset();
  try {
    m_output.Close();
  } catch (...) {
    FILE_LOG(logERROR) << "Unable to close the recording file in the write manager's destructor";
  }
}

void KV2WriteManagerAxn::SetSizeCacheClock(std::function<std::uint64_t()> ticks) {
  SizeCache& cache = sizeCache();
  cache.ticks = ticks ? std::move(ticks) : [] { return os::tickCountMs(); };
  cache.valid = false;
}

// Called inside a catch block: names what was thrown.
void KV2WriteManagerAxn::ReportCaught(const char* what) {
  std::string text = what;
  try {
    // Rethrows the exception in flight to sort it by type; with none in flight this would
    // terminate the program.
    throw;
  } catch (const FrameworkException& e) {
    char description[kDescriptionBytes];
    text += ": ";
    text += e.GetErrorMessage(description, sizeof description) ? description : "(unable to get exception description)";
  } catch (...) {
    text += ": unknown error";
  }
  m_reporter.Report(text);
}

template <class Operation>
bool KV2WriteManagerAxn::Guarded(const char* what, Operation&& operation) {
  try {
    if (operation()) return true;
    // A plain false is reported too, for example when a packet arrives after Finalize.
    m_reporter.Report(std::string(what) + ": unknown error");
  } catch (...) {
    ReportCaught(what);
  }
  return false;
}

bool KV2WriteManagerAxn::OpenFile(const char* path) {
  return Guarded("Unable to open file", [&] {
    m_output.Close();
    return m_output.Open(path);
  });
}

bool KV2WriteManagerAxn::InitFile(VDPStateMachine& machine, const std::string& folder) {
  return Guarded("Unable to initialize file", [&] { return m_writer && m_writer->InitFile(machine, folder); });
}

bool KV2WriteManagerAxn::WriteVDP(const VDPHeader* vdp) {
  return Guarded("Unable to write to file", [&] { return m_writer && m_writer->WriteVDP(vdp); });
}

bool KV2WriteManagerAxn::SetTimeOriginEvent(std::uint8_t source, std::uint16_t channel, bool useValue,
                                            std::int32_t value) {
  if (!m_writer) return false;
  m_writer->SetTimeOriginEvent(source, channel, useValue, value);
  return true;
}

bool KV2WriteManagerAxn::Checkpoint() {
  return Guarded("Unable to write to file", [&] {
    if (!m_writer) return false;
    m_writer->Checkpoint();
    return true;
  });
}

std::uint64_t KV2WriteManagerAxn::GetFileSize() {
  SizeCache& cache = sizeCache();
  const std::uint64_t now = cache.ticks();
  // With 200 ms, a value taken at tick 1000 is served up to 1199 and recomputed at 1200.
  if (cache.valid && now - cache.at < kSizeCacheMs) return cache.value;
  try {
    cache.value = m_writer ? m_writer->GetSize() : m_output.GetTotal();
  } catch (...) {
    ReportCaught("Unable to get file size");
  }
  // Stamped even after a failure: the previous value is kept, and a failing query is not repeated
  // on every call.
  cache.at = now;
  cache.valid = true;
  return cache.value;
}

void KV2WriteManagerAxn::Finalize() {
  if (m_writer) {
    Guarded("Unable to finalize file", [&] {
      m_writer->Finalize();
      return true;
    });
  }
  // Guarded separately, so the output is closed even when finalising failed.
  Guarded("Unable to stop recording", [&] {
    m_writer.reset();
    m_output.Close();
    return true;
  });
}
