#pragma once
// Gives each test its own namespace and runtime folder, and removes both when
// the test ends, so tests run in parallel and never meet a running system.

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

class TestNamespace {
 public:
  TestNamespace();
  ~TestNamespace();
  TestNamespace(const TestNamespace&) = delete;
  TestNamespace& operator=(const TestNamespace&) = delete;

  const std::string& name() const { return m_name; }
  const std::string& runtimeDir() const { return m_runtime; }

 private:
  std::string m_name;
  std::string m_runtime;
  std::string m_oldNs;
  std::string m_oldRuntime;
  bool m_hadNs = false;
  bool m_hadRuntime = false;
};

// A fixture for tests that create named objects.
class NamespacedTest : public ::testing::Test {
 protected:
  TestNamespace m_ns;
};

// Absolute path of a helper program built for the tests.
std::string helperPath(const char* name);

}  // namespace testsupport
