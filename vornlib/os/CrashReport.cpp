/*
 * Turns a fatal signal or a reported fatal error into a text report and an exit, and SIGINT or
 * SIGTERM into a flag plus a readable descriptor. Installation fills the static buffers and the
 * UTC offset before it registers the fatal handlers, so a handler it registers finds them
 * complete. Both fatal paths run enterOnce, then writeReport, then _exit(1), and build their text
 * in Line objects on the stack. The shutdown path has its own two atomics: its handler stores the
 * flag, then adds to an eventfd, and the program's loop reads either.
 */
#include "vornlib/os/CrashReport.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace os {

const char* toString(CrashError e) {
  switch (e) {
    case CrashError::TooLong: return "crash report setup too long";
    case CrashError::Failed: return "cannot install the crash handlers";
  }
  return "unknown crash handling error";
}

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The fatal handlers run on this stack where it is installed, and need room for Line objects of
// over 4,600 bytes each, the frame array and backtrace itself.
constexpr std::size_t kAltStackBytes = 128 * 1024;
constexpr int kMaxFrames = 64;

// Prepared at installation, read by the handlers.
char g_folder[4096];
char g_program[256];
char g_message[2048];
long g_utcOffsetSeconds = 0;
// Kernel id of the thread that writes the report; 0 means none, since no thread has that id.
std::atomic<long> g_handlingThread{0};
std::atomic<bool> g_shutdown{false};
std::atomic<int> g_shutdownFd{-1};

// Async-signal-safe formatting into a fixed buffer; text past the end is cut.
class Line {
 public:
  Line& text(const char* s) {
    while (*s && m_len < sizeof m_buf - 1) m_buf[m_len++] = *s++;
    return *this;
  }
  // Collects the digits lowest first, pads with zeros and emits them in reverse: 7 with minDigits
  // 2 is stored as '7', '0' and comes out as "07". The do loop makes 0 print as one digit.
  Line& number(unsigned long v, int minDigits = 1) {
    char digits[24];
    int n = 0;
    do digits[n++] = char('0' + v % 10), v /= 10;
    while (v && n < 24);
    while (n < minDigits && n < 24) digits[n++] = '0';
    while (n) ch(digits[--n]);
    return *this;
  }
  Line& ch(char c) {
    if (m_len < sizeof m_buf - 1) m_buf[m_len++] = c;
    return *this;
  }
  // Fixed width, highest four bits first: on a 64-bit system 0x1f becomes "0x" and 16 digits
  // ending in "1f".
  Line& hex(std::uintptr_t v) {
    char digits[2 + 2 * sizeof v + 1] = "0x";
    for (int i = 0; i < int(2 * sizeof v); ++i)
      digits[2 + i] = "0123456789abcdef"[(v >> (4 * (2 * sizeof v - 1 - i))) & 0xF];
    digits[sizeof digits - 1] = 0;
    return text(digits);
  }
  // m_len stays at least one below the buffer size, so the terminator fits even after text was
  // cut.
  const char* c_str() {
    m_buf[m_len] = 0;
    return m_buf;
  }
  std::size_t size() const { return m_len; }

 private:
  char m_buf[4096 + 512];
  std::size_t m_len = 0;
};

// Continues after a partial write and retries an interrupted one; any other failure drops the rest
// silently, because a handler has nobody to report it to.
void writeAll(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= std::size_t(w);
  }
}
void writeText(int fd, const char* s) { writeAll(fd, s, std::strlen(s)); }

struct Civil {
  long year;
  unsigned month, day, hour, minute, second;
};

// Days since 1970 to the proleptic Gregorian calendar (H. Hinnant's algorithm):
// localtime_r takes the time-zone lock, which a crashed thread may hold.
Civil civilFromSeconds(long t) {
  long days = t / 86400, rest = t % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: t = -1 gives days 0 and
  // rest -1, which become day -1 and 86399, or 23:59:59 on 1969-12-31.
  if (rest < 0) rest += 86400, --days;
  // Moves day 0 to 0000-03-01, so that a leap day ends its year. For t = 0, day 719468 falls in
  // era 4 with doe 135080, yoe 369, doy 306 and mp 10, which gives d = 1, m = 1 and y = 369 + 1600
  // + 1 = 1970.
  days += 719468;
  long era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = unsigned(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  long y = long(yoe) + era * 400 + (m <= 2);
  return {y, m, d, unsigned(rest / 3600), unsigned(rest / 60 % 60), unsigned(rest % 60)};
}

Civil localNow() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The offset is the one read at installation, so a later daylight-saving change does not show in
  // report times.
  return civilFromSeconds(long(ts.tv_sec) + g_utcOffsetSeconds);
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
  }
  return "signal";
}

const void* instructionOf(const void* context) {
  if (!context) return nullptr;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

// A second fault on the thread that is writing the report ends the process at
// once; other threads that fault meanwhile wait for it to finish.
void enterOnce() {
  long self = ::syscall(SYS_gettid);
  long expected = 0;
  // A failed exchange stores the current holder's id in expected, which the next line compares
  // with this thread.
  if (g_handlingThread.compare_exchange_strong(expected, self)) return;
  if (expected == self) ::_exit(1);
  for (;;) ::pause();
}

int openReport(const Civil& c) {
  Line path;
  // With the longest folder (3,795 bytes) and program name (255) that installation accepts, the
  // path takes 4,075 bytes, so Line never cuts it. A report of the same program in the same second
  // overwrites the earlier one.
  path.text(g_folder).text("/").text(g_program).text("-").number(c.year, 4).text("-").number(c.month, 2);
  path.text("-").number(c.day, 2).text("-").number(c.hour, 2).text("-").number(c.minute, 2);
  path.text("-").number(c.second, 2).text(".dmp");
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

void writeReport(const char* reason, const void* address, const void* instruction) {
  // Standard error comes first, so the message appears even with no folder set or when the report
  // cannot be opened.
  writeText(2, g_message);
  writeText(2, "\n");
  if (!g_folder[0]) return;
  // Read once, so the file name and the Time line agree.
  Civil c = localNow();
  int fd = openReport(c);
  if (fd < 0) return;
  Line head;
  head.text("Process: ").number(unsigned(::getpid())).text("\nThread: ").number(unsigned(::syscall(SYS_gettid)));
  head.text("\nTime: ").number(c.year, 4).text("-").number(c.month, 2).text("-").number(c.day, 2);
  head.text(" ").number(c.hour, 2).text(":").number(c.minute, 2).text(":").number(c.second, 2);
  head.text("\nReason: ").text(reason).text("\nAddress: ").hex(reinterpret_cast<std::uintptr_t>(address));
  if (instruction) head.text("\nInstruction: ").hex(reinterpret_cast<std::uintptr_t>(instruction));
  head.text("\nStack:\n");
  writeText(fd, g_message);
  writeText(fd, "\n\nProgram: ");
  writeText(fd, g_program);
  writeText(fd, "\n");
  // The header goes out before the stack is walked: if backtrace itself faults, enterOnce ends the
  // process and the lines written so far remain in the file.
  writeAll(fd, head.c_str(), head.size());
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, n, fd);
  ::close(fd);
}

void onFatalSignal(int sig, siginfo_t* info, void* context) {
  enterOnce();
  Line reason;
  reason.text("signal ").number(unsigned(sig)).text(" (").text(signalName(sig)).text("), code ");
  // Codes of signals sent by a process are negative, and number() takes only unsigned values, so
  // the sign is written separately.
  if (info->si_code < 0) reason.text("-").number(unsigned(-info->si_code));
  else reason.number(unsigned(info->si_code));
  writeReport(reason.c_str(), info->si_addr, instructionOf(context));
  ::_exit(1);
}

void onShutdownSignal(int) {
  // The write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  // Stored before the write, so a loop woken by the descriptor already finds the flag set.
  g_shutdown.store(true);
  int fd = g_shutdownFd.load();
  if (fd >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(fd, &one, sizeof one);
  }
  errno = saved;
}

// Refuses text that would not fit with its terminator instead of cutting it: 256 bytes takes at
// most 255 characters.
bool copyInto(char* dst, std::size_t size, const std::string& s) {
  if (s.size() >= size) return false;
  std::memcpy(dst, s.c_str(), s.size() + 1);
  return true;
}

long currentUtcOffset() {
  time_t now = ::time(nullptr);
  struct tm local {};
  return ::localtime_r(&now, &local) ? local.tm_gmtoff : 0;
}

// Give exactly one of fn and plain; fn needs SA_SIGINFO in flags, or the kernel would not pass its
// extra arguments.
Result<void, CrashError> setAction(int sig, void (*fn)(int, siginfo_t*, void*), void (*plain)(int), int flags) {
  struct sigaction sa {};
  if (fn) sa.sa_sigaction = fn;
  else sa.sa_handler = plain;
  ::sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  auto r = sysCall("sigaction", [&] { return ::sigaction(sig, &sa, nullptr); });
  if (r.failed()) {
    OS_WARN("Cannot install the handler of signal %d: %s", sig, errnoText(r.err).c_str());
    return Unexpected{CrashError::Failed};
  }
  return {};
}

}  // namespace

Result<void, CrashError> installFatalSignalHandlers(const CrashReportSetup& setup) {
  if (!copyInto(g_folder, sizeof g_folder - 300, setup.folder) || !copyInto(g_program, sizeof g_program, setup.programName) ||
      !copyInto(g_message, sizeof g_message, setup.message)) {
    OS_WARN("Crash report folder, program name or message too long");
    return Unexpected{CrashError::TooLong};
  }
  g_utcOffsetSeconds = currentUtcOffset();
  // The first backtrace loads libgcc's unwinder; a handler must not be the first.
  void* warm[2];
  ::backtrace(warm, 2);
  for (int sig : kFatalSignals) {
    // SA_NODEFER: a fault inside the handler re-enters it and ends the process
    // with code 1, instead of the kernel's forced default action.
    auto r = setAction(sig, onFatalSignal, nullptr, SA_SIGINFO | SA_ONSTACK | SA_NODEFER);
    if (!r) return r;
  }
  return {};
}

Result<void, CrashError> installAlternateSignalStack() {
  stack_t current {};
  // A stack the thread already has is kept, whatever its size, so a repeated call maps nothing
  // new.
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return {};
  void* mem = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) {
    OS_WARN("Cannot allocate an alternate signal stack: %s", errnoText(errno).c_str());
    return Unexpected{CrashError::Failed};
  }
  stack_t st {};
  st.ss_sp = mem;
  st.ss_size = kAltStackBytes;
  if (::sigaltstack(&st, nullptr) != 0) {
    OS_WARN("Cannot install an alternate signal stack: %s", errnoText(errno).c_str());
    ::munmap(mem, kAltStackBytes);
    return Unexpected{CrashError::Failed};
  }
  return {};
}

void reportFatalErrorAndExit(const char* reason, const void* address) {
  enterOnce();
  writeReport(reason, address, nullptr);
  ::_exit(1);
}

Result<void, CrashError> installShutdownSignalHandlers() {
  // Created before the handlers are set, so no signal they catch finds -1, and kept on a repeated
  // call, so a descriptor already handed out stays valid. Non-blocking keeps the handler's write
  // from ever waiting.
  if (g_shutdownFd.load() < 0) {
    auto r = sysCall("eventfd", [] { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
    if (r.failed()) {
      OS_WARN("Cannot create the shutdown descriptor: %s", errnoText(r.err).c_str());
      return Unexpected{CrashError::Failed};
    }
    g_shutdownFd.store(int(r.value));
  }
  for (int sig : {SIGINT, SIGTERM}) {
    auto r = setAction(sig, nullptr, onShutdownSignal, SA_RESTART);
    if (!r) return r;
  }
  return {};
}

bool shutdownRequested() { return g_shutdown.load(); }

int shutdownDescriptor() { return g_shutdownFd.load(); }

}  // namespace os
