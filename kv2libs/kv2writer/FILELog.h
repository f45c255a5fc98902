#pragma once
// The KV2 writer's one-line logger: each message becomes one line on the
// process's standard output, "hh:mm:ss.mmm LEVEL  [  tid] - " and the text,
// indented by a tab for each level past DEBUG.
//
//   FILE_LOG(logDEBUG) << "init file start";

#include <cstdio>
#include <sstream>
#include <string>

enum TLogLevel { logERROR, logWARNING, logINFO, logDEBUG, logDEBUG1, logDEBUG2, logDEBUG3, logDEBUG4 };

template <class OutputPolicy>
class StreamLog {
 public:
  StreamLog(const char* file, int line) : m_file(file), m_line(line) {}
  StreamLog(const StreamLog&) = delete;
  StreamLog& operator=(const StreamLog&) = delete;
  virtual ~StreamLog() {
    m_os << '\n';
    OutputPolicy::Output(m_os.str());
  }

  std::ostringstream& Get(TLogLevel level) {
    m_os << LinePrefix(level);
    return m_os;
  }

  // Every level is produced: the reporting level is the highest and stays so.
  static TLogLevel ReportingLevel() { return logDEBUG4; }
  // Six characters each; "UNKNOWN" outside the levels.
  static const char* ToString(TLogLevel level);
  static std::string LinePrefix(TLogLevel level);

 private:
  std::ostringstream m_os;
  const char* m_file;
  int m_line;
};

// Finished lines go to a C stream, the standard output unless a caller
// (a test) points Stream() elsewhere.
class Output2FILE {
 public:
  static std::FILE*& Stream();
  static void Output(const std::string& line);
};

class FILELog : public StreamLog<Output2FILE> {
 public:
  using StreamLog::StreamLog;
};

#define FILE_LOG(level)                                                                  \
  if ((level) > FILELog::ReportingLevel() || Output2FILE::Stream() == nullptr) {        \
  } else                                                                                 \
    FILELog(__FILE__, __LINE__).Get(level)
