#pragma once
// Where a KVX writer reports a failure of its file (a full disk, a file-size
// limit): the client routes it to the message that stops the recording, as
// it does the KV2 writer's reports.

#include <string>

class KvxErrorReporter {
 public:
  virtual void ReportError(const std::string& text) = 0;

 protected:
  ~KvxErrorReporter() = default;
};
