// The frame's layout with 50 shown panes: saving it to its file (what the
// exit does) and loading it back (what the start and the apply commands do).

#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornMainFrame.h"
#include "vornui/frame/VornPane.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Sets both how many panes Fill adds and how many the load benchmark expects to find afterwards.
constexpr int kPanes = 50;

class LayoutPane : public CVornPane {
 public:
  explicit LayoutPane(int command) : CVornPane(command) { m_pOptions = std::make_unique<Options>(); }
  QString TypeName() const override { return QString("Layout Pane %1").arg(GetViewCommandId()); }
  QSize GetDefaultSize() const override { return {120, 90}; }
};

class LayoutFrame : public CVornMainFrame {
 public:
  // Both flags are cleared in the constructor, so they are already off when MakeFrame calls
  // Create.
  LayoutFrame() : CVornMainFrame(128) {
    m_bLoadLayoutOnCreate = false;
    m_bSaveLayoutOnDestroy = false;
  }
  void Fill() {
    // Commands run from 1 to 10, so each is shared by five panes, and the second argument cycles
    // through 0 to 3. Pane 13, for example, gets command 4 and position 1.
    for (int i = 0; i < kPanes; ++i) AddPane(new LayoutPane(1 + i % 10), i % 4);
    resize(1600, 1200);
    show();
    // Handles the events that showing and resizing queued, so they do not land in the first timed
    // iteration.
    QCoreApplication::processEvents();
  }

 protected:
  // Returns the same pane type that Fill adds, whatever the command, so a frame that was loaded
  // stays comparable with the one that was saved.
  CVornPane* CreatePane(int command, std::uint32_t) override { return new LayoutPane(command); }
};

std::unique_ptr<LayoutFrame> MakeFrame() {
  auto frame = std::make_unique<LayoutFrame>();
  frame->Create();
  frame->Fill();
  return frame;
}

// QCoreApplication::processEvents leaves deferred deletions alone, so they must be sent
// explicitly. The null receiver means every object of this thread.
void DeletePendingWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void BM_SaveLayoutFileWith50Panes(benchmark::State& state) {
  auto frame = MakeFrame();
  QTemporaryDir dir;
  const std::string path = dir.filePath("layout.xml").toStdString();
  for (auto _ : state) benchmark::DoNotOptimize(frame->SaveLayoutFile(path));
}
BENCHMARK(BM_SaveLayoutFileWith50Panes)->Unit(benchmark::kMillisecond);

void BM_SaveLayoutToStringWith50Panes(benchmark::State& state) {
  auto frame = MakeFrame();
  std::string text;
  for (auto _ : state) {
    frame->SaveLayoutToString(text);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_SaveLayoutToStringWith50Panes)->Unit(benchmark::kMillisecond);

// Every load removes the 50 panes and makes them anew, with their windows.
void BM_LoadLayoutFileWith50Panes(benchmark::State& state) {
  auto frame = MakeFrame();
  QTemporaryDir dir;
  const std::string path = dir.filePath("layout.xml").toStdString();
  // The file has to exist before the first load, and writing it here keeps the save out of the
  // measurement.
  frame->SaveLayoutFile(path);
  bool loaded = true;
  for (auto _ : state) {
    // After one failure the short circuit skips all further loads, and the flag stays false until
    // the check below the loop.
    loaded = loaded && frame->LoadLayoutFile(path);
    QCoreApplication::processEvents();
    // Old windows are destroyed off the clock. Without this step they would pile up from one
    // iteration to the next.
    state.PauseTiming();
    DeletePendingWindows();
    state.ResumeTiming();
  }
  if (!loaded || frame->Panes().size() != std::size_t(kPanes)) state.SkipWithError("the layout did not load");
}
BENCHMARK(BM_LoadLayoutFileWith50Panes)->Unit(benchmark::kMillisecond);

}  // namespace
