#pragma once
// A namespace of its own for a benchmark run, so it never meets a running
// system or another benchmark; removed when the run ends.

#include "vornlib/os/SharedMemory.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class BenchNamespace {
 public:
  BenchNamespace() {
    m_name = "bench" + std::to_string(::getpid()) + "_" + std::to_string(s_counter++);
    char tmpl[] = "/tmp/synaptra-test-XXXXXX";
    m_runtime = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    ::setenv("SYNAPTRA_NAMESPACE", m_name.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
  }
  ~BenchNamespace() {
    if (auto ns = os::Namespace::named(m_name)) os::removeNamespaceIfDead(ns.value());
    std::error_code ec;
    std::filesystem::remove_all(m_runtime, ec);
  }
  BenchNamespace(const BenchNamespace&) = delete;
  BenchNamespace& operator=(const BenchNamespace&) = delete;

 private:
  static inline int s_counter = 0;
  std::string m_name;
  std::string m_runtime;
};
