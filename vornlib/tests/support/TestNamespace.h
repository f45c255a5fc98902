#pragma once
// Gives each test its own namespace and runtime folder, and removes both when
// the test ends, so tests run in parallel and never meet a running system.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A second namespace, for a second system beside the test's own. The test
// process stays in its own: the second one is only handed to the programs
// started in it (Env), and removed at the end like the first.
class SecondNamespace {
 public:
  SecondNamespace();
  ~SecondNamespace();
  SecondNamespace(const SecondNamespace&) = delete;
  SecondNamespace& operator=(const SecondNamespace&) = delete;

  std::vector<std::string> Env() const;

 private:
  struct Saved {
    std::string ns, runtime;
    Saved();
    void Restore() const;
  };
  Saved m_saved;  // before m_ns, which moves this process into its namespace
  TestNamespace m_ns;
};

// A fixture for tests that create named objects.
class NamespacedTest : public ::testing::Test {
 protected:
  TestNamespace m_ns;
};

// Absolute path of a helper program built for the tests.
std::string helperPath(const char* name);

}  // namespace testsupport
