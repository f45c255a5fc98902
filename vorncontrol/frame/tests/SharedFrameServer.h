#pragma once
// The real server on a demo chain, the main frame shown on the offscreen
// display and the application connected to it with data running: made once
// for a suite (from SetUpTestSuite), so that its cases share one server.

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"

#include "vorncontrol/core/tests/RealServerFixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class SharedFrameServer : public clienttest::RealServerFixture {
 public:
  void TestBody() override {}
  // ready is false when any step failed.
  // With a console program the server runs under it and takes its lines.
  void Start(const enginetest::DemoTopology& demo, int width, int height, const std::string& console = {}) {
    ASSERT_NO_FATAL_FAILURE(StartServer(demo, console));
    frame = std::make_unique<CMainFrame>();
    m_app = std::make_unique<CVornControlApp>(*frame, 10000);
    frame->SetApp(m_app.get());
    ASSERT_TRUE(frame->Create());
    frame->resize(width, height);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    ASSERT_NO_FATAL_FAILURE(StartData());
    ready = true;
  }
  void Stop() {
    if (frame) {
      frame->RemoveAllPanes();
      frame->SetApp(nullptr);
    }
    m_app.reset();
    frame.reset();
    TearDown();
  }
  CVornControlApp& App() { return *m_app; }
  std::string Tail() { return m_lines.Tail(); }
  const enginetest::DemoTopology& Demo() const { return m_demo; }
  std::string DataFolder() const { return m_program.DataFolder(); }
  std::string ProgramPath() const { return m_program.Path(); }
  // A line to the console and the wait for its answer.
  void WriteConsoleLine(const std::string& line) { m_server->writeLine(line); }
  bool WaitForConsoleLine(const std::string& line) { return enginetest::ProgramFolder::WaitForLine(*m_server, line); }

  std::unique_ptr<CMainFrame> frame;
  bool ready = false;
};
