// The MultiVorn pane against the real server on the demo chain with the
// wideband source and the keyboard events in "Main": Emulo replays a file
// of square waves whose levels tell the channels apart (their falling
// edges are the stored unit's spikes) and a field-potential tone on
// channel 5. The real main frame on the offscreen display, real input.
// One server serves every case; each case opens the pane afresh.

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/displays/CDisplayMultiVornPage.h"
#include "vorncontrol/displays/MultiVornPane.h"
#include "vorncontrol/displays/MultiVornWnd.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornui/controls/ColorRef.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"

#include "support/DdtFile.h"
#include "vornlib/os/PresenceLock.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/pools/ClientCxn.h"
#include "SharedFrameServer.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

namespace {

using enginetest::DemoTopology;

constexpr int kChannels = 8;
constexpr double kRate = 40000;
constexpr int kToneChannel = 5;
constexpr double kToneHz = 40;

// Channel c's square wave: 10 Hz, a step of 0.5 V (the stored unit's edge),
// its levels raised by 0.1 V a channel.
double Offset(int channel) { return 0.1 * (channel - 1); }
double Level(int channel, bool high) { return Offset(channel) + (high ? 0.25 : -0.25); }

void WriteRecording(const std::string& path) {
  const int frames = int(kRate);  // one second, replayed in a loop
  std::vector<std::int16_t> samples(std::size_t(frames) * kChannels);
  for (int f = 0; f < frames; ++f)
    for (int c = 1; c <= kChannels; ++c) {
      double v;
      if (c == kToneChannel) v = 0.3 * std::sin(2 * M_PI * kToneHz * f / kRate);
      else v = Level(c, (f / 2000) % 2 == 0);
      samples[std::size_t(f * kChannels + c - 1)] = std::int16_t(std::lround(v * 32768.0));
    }
  enginetest::writeDdt(path, enginetest::ddtHeader(kChannels), samples);
}

// The suite's frame and server, on a demo whose Emulo replays the test's
// recording, with WB and the keyboard events in "Main".
void StartMultiVornServer(SharedFrameServer& server) {
  const std::string ddt = server.DataFolder() + "/multivorn.ddt";
  QDir().mkpath(QString::fromStdString(server.DataFolder()));
  WriteRecording(ddt);
  DemoTopology demo;
  demo.channels = kChannels;
  demo.widebandToMain = true;
  demo.keyboardEvents = true;
  demo.ddtPath = ddt;
  server.Start(demo, 1400, 1000);
}

class MultiVornServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    frame_test::StartOffscreenApplication();
    s_server = new SharedFrameServer;
    StartMultiVornServer(*s_server);
  }
  static void TearDownTestSuite() {
    if (s_server) s_server->Stop();
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_server && s_server->ready) << "the server did not start"; }
  void TearDown() override {
    if (s_server && s_server->frame) s_server->frame->RemoveAllPanes();
    if (s_server) s_server->App().SaveMultiVornChannels(nullptr, nullptr, 0);
  }

  CMainFrame& Frame() { return *s_server->frame; }
  CVornControlApp& App() { return s_server->App(); }
  std::uint8_t Source(DemoTopology::Stage stage) const { return s_server->Demo().Source(stage, 0); }
  std::uint8_t Spk() const { return Source(DemoTopology::kSorted); }
  std::uint8_t Spkc() const { return Source(DemoTopology::kSpikeBand); }
  std::uint8_t Wb() const { return Source(DemoTopology::kEmulo); }
  std::uint8_t Fp() const { return Source(DemoTopology::kFieldPotential); }
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 30000) { return QTest::qWaitFor(pred, timeoutMs); }

  bool Enabled(int command) {
    QAction* action = Frame().Commands().Action(command);
    if (!action) return false;
    Frame().Commands().Update(command);
    return action->isEnabled();
  }
  // 33216 through the frame's View menu command; the pane drawn once.
  MultiVornPane* Open() {
    EXPECT_TRUE(Frame().Commands().Execute(CMainFrame::kViewMultiVorn));
    MultiVornPane* pane = dynamic_cast<MultiVornPane*>(Frame().FindMultiVornPane());
    const bool shown = WaitFor([&] { return pane && pane->GetWnd() && pane->GetWnd()->IsInitialised() && pane->GetWnd()->isVisible() &&
             pane->GetWnd()->width() > 100;
    });
    EXPECT_TRUE(shown) << s_server->Tail();
    return shown ? pane : nullptr;
  }
  MultiVornWnd& Wnd() { return *dynamic_cast<MultiVornPane*>(Frame().FindMultiVornPane())->GetWnd(); }
  // Names in display order.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& row : Wnd().Layout().Rows()) names.push_back(row->name);
    return names;
  }
  std::vector<std::pair<int, int>> Keys() {
    std::vector<std::pair<int, int>> keys;
    for (const auto& row : Wnd().Layout().Rows()) keys.emplace_back(row->source, row->channel);
    return keys;
  }
  QImage Grab(const char* artefact) {
    Wnd().grab();
    QImage picture = Wnd().BackBuffer().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(FRAME_ARTEFACT_DIR);
    picture.save(QString(FRAME_ARTEFACT_DIR) + "/" + artefact);
    return picture;
  }
  // Whole sweeps drawn since now.
  void WaitSweeps(double sweeps) {
    const double seconds = Wnd().Settings().m_sweepWidthSecs * sweeps;
    QElapsedTimer clock;
    clock.start();
    // The data tick is what advances the picture; wait on the clock of the data.
    const std::uint64_t from = App().GetLatestTimestamp();
    const double rate = App().GetStateMachine().GetTimestampFreq(0, 0);
    ASSERT_TRUE(WaitFor([&] { return double(App().GetLatestTimestamp() - from) >= seconds * rate; }, 60000));
  }
  bool Command(int id) {
    HostMessageEvent message(id, 0, 0);
    message.setAccepted(false);
    QCoreApplication::sendEvent(&Wnd(), &message);
    return message.isAccepted();
  }

  static inline SharedFrameServer* s_server = nullptr;
};

std::uint32_t Pixel(const QImage& image, int x, int y) { return FromQColor(QColor(image.pixel(x, y))); }

TEST_F(MultiVornServer, OpensEmptyAddsByKeyAndRefusesWhatCannotBeShown) {
  // Without the pane there is nothing to add to.
  EXPECT_FALSE(App().AddChannelToMultiVorn(Wb(), 1));
  EXPECT_TRUE(Enabled(CMainFrame::kViewMultiVorn));
  MultiVornPane* pane = Open();
  ASSERT_NE(pane, nullptr);
  EXPECT_FALSE(Enabled(CMainFrame::kViewMultiVorn)) << "one MultiVorn pane at a time";

  // The empty display's hint, in the text colour across the middle.
  const VornControlColorOptions& colours = Frame().ColorOptions();
  QImage empty = Grab("multivorn_empty.png");
  ASSERT_FALSE(empty.isNull());
  int hint = 0;
  for (int y = empty.height() / 2 - 20; y < empty.height() / 2; ++y)
    for (int x = 0; x < empty.width(); ++x) hint += Pixel(empty, x, y) == colours.m_TextColor;
  EXPECT_GT(hint, 50);

  // "D": channels 1 to 4 of SPK, SPKC, WB and FP, each channel's four together.
  const bool fitBefore = Wnd().Settings().m_bFitChansInWindow;
  Wnd().setFocus();
  QTest::keyClick(&Wnd(), Qt::Key_D);
  std::vector<std::pair<int, int>> expected;
  for (int c = 1; c <= 4; ++c)
    for (std::uint8_t s : {Spk(), Spkc(), Wb(), Fp()}) expected.emplace_back(s, c);
  EXPECT_EQ(Keys(), expected);
  EXPECT_NE(Wnd().Settings().m_bFitChansInWindow, fitBefore);

  // The core's operations: one row however often a channel is added.
  EXPECT_TRUE(App().AddChannelToMultiVorn(Wb(), 6));
  EXPECT_TRUE(App().AddChannelToMultiVorn(Wb(), 6));
  EXPECT_EQ(Wnd().Layout().RowCount(), 17);
  EXPECT_EQ(Keys().back(), std::make_pair(int(Wb()), 6));
  EXPECT_TRUE(App().IsChannelInMultiVorn(Wb(), 6));
  // Refused: beyond the source, an unknown source.
  const struct {
    std::uint8_t source;
    std::uint16_t channel;
  } refused[] = {{Wb(), kChannels + 1}, {200, 1}};
  for (const auto& r : refused) {
    EXPECT_FALSE(App().AddChannelToMultiVorn(r.source, r.channel)) << int(r.source) << ":" << r.channel;
    EXPECT_FALSE(App().IsChannelInMultiVorn(r.source, r.channel));
  }
  EXPECT_EQ(Wnd().Layout().RowCount(), 17);

  // A channel disabled by ENABLE leaves at the next drawing pass, and cannot come back.
  ASSERT_TRUE(App().SetChannelEnable(false, Fp(), 3));
  EXPECT_TRUE(WaitFor([&] { return !App().IsChannelInMultiVorn(Fp(), 3); })) << s_server->Tail();
  EXPECT_FALSE(App().AddChannelToMultiVorn(Fp(), 3));
  ASSERT_TRUE(App().SetChannelEnable(true, Fp(), 3));
  EXPECT_TRUE(WaitFor([&] { return App().AddChannelToMultiVorn(Fp(), 3); }));

  EXPECT_TRUE(App().RemoveChannelFromMultiVorn(Wb(), 6));
  EXPECT_FALSE(App().IsChannelInMultiVorn(Wb(), 6));
  EXPECT_FALSE(App().RemoveChannelFromMultiVorn(Wb(), 6));
}

TEST_F(MultiVornServer, WidebandRowsHoldTheirLevelsAndTheCursorLeadsTheData) {
  ASSERT_NE(Open(), nullptr);
  for (int c = 1; c <= 4; ++c) ASSERT_TRUE(App().AddChannelToMultiVorn(Wb(), std::uint16_t(c)));
  ASSERT_NO_FATAL_FAILURE(WaitSweeps(2.2));
  const QImage picture = Grab("multivorn_wideband.png");
  const VornControlColorOptions& colours = Frame().ColorOptions();
  // The cursor: one column of the selection colour at the same x in every row.
  std::set<int> cursorXs;
  for (const auto& row : Wnd().Layout().Rows()) {
    const int y = (row->rect.top + row->rect.bottom) / 2;
    for (int x = row->rect.left + 1; x < row->rect.right - 1; ++x)
      if (Pixel(picture, x, y) == colours.m_SelColor) cursorXs.insert(x);
  }
  ASSERT_EQ(cursorXs.size(), 1u);
  const int cursor = *cursorXs.begin();
  const double sweep = Wnd().Settings().m_sweepWidthSecs;
  for (const auto& row : Wnd().Layout().Rows()) {
    SCOPED_TRACE(row->name);
    ASSERT_FALSE(row->rect.IsEmpty());
    const double centre = (row->rect.top + row->rect.bottom) * 0.5;
    const double scale = row->rect.Height() * row->magnification * 0.5;
    const int high = int(std::lround(centre - Level(row->channel, true) * scale));
    const int low = int(std::lround(centre - Level(row->channel, false) * scale));
    // The newest sweep, from the left to the cursor: every signal pixel on
    // a level, or on an edge between them.
    int onLevels = 0, elsewhere = 0, edges = 0, columns = 0, newest = -1;
    for (int x = row->rect.left + 1; x < cursor; ++x) {
      int top = INT32_MAX, bottom = INT32_MIN, n = 0;
      // Labels stand over the trace.
      bool labelled = false;
      for (int y = row->rect.top + 1; y < row->rect.bottom - 1; ++y)
        labelled |= Pixel(picture, x, y) == colours.m_TextColor;
      for (int y = row->rect.top + 1; y < row->rect.bottom - 1; ++y)
        if (Pixel(picture, x, y) == colours.m_SignalColor) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
          ++n;
        }
      if (n > 0) newest = x;
      // The name's box at the left, the scale's at the right.
      labelled |= x < row->rect.left + 48 || x > row->rect.right - 110;
      if (labelled) continue;
      ++columns;
      if (n == 0) continue;
      if (bottom - top > 3) {
        ++edges;
        EXPECT_LE(std::abs(top - high), 1) << x;
        EXPECT_LE(std::abs(bottom - low), 1) << x;
      } else if (std::abs(top - high) <= 1 || std::abs(top - low) <= 1) {
        ++onLevels;
      } else {
        ++elsewhere;
      }
    }
    ASSERT_GT(columns, 40) << "the cursor at " << cursor;
    EXPECT_GT(onLevels, columns / 3);
    EXPECT_EQ(elsewhere, 0);
    // 10 Hz: two edges a period, over the part the cursor has swept.
    const double seconds = sweep * columns / row->rect.Width();
    EXPECT_GE(edges, int(seconds * 20 * 0.7));
    // The cursor stands just past the newest data.
    EXPECT_GE(newest, cursor - 3);
  }
}

TEST_F(MultiVornServer, ReopenedShowsTheSameRowsAndTheSheetKeepsItsLimits) {
  ASSERT_NE(Open(), nullptr);
  const std::pair<std::uint8_t, std::uint16_t> added[] = {{Fp(), 2}, {Spk(), 3}, {Wb(), 1}, {Spkc(), 4}, {Wb(), 7}};
  for (const auto& [s, c] : added) ASSERT_TRUE(App().AddChannelToMultiVorn(s, c));
  const auto before = Keys();
  Frame().ClosePane(Frame().FindPaneByCommand(CMainFrame::kViewMultiVorn));
  ASSERT_TRUE(WaitFor([&] { return Frame().FindMultiVornPane() == nullptr; }));
  EXPECT_TRUE(App().HasSavedMultiVornChannels());
  ASSERT_NE(Open(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return Keys() == before; })) << "reopened with " << Keys().size() << " rows";

  // The sheet: refused out of limits, applied on OK only.
  MultiVornPane* pane = dynamic_cast<MultiVornPane*>(Frame().FindMultiVornPane());
  vornui::RecordedPrompts prompts;
  const struct {
    int field;
    const char* text;
    bool accepted;
  } cases[] = {
      {CDisplayMultiVornPage::kEnvelopeSigmas, "7", false},
      {CDisplayMultiVornPage::kEraseInterval, "8000", false},
      {CDisplayMultiVornPage::kVarianceWindow, "1", false},
      {CDisplayMultiVornPage::kEnvelopeSigmas, "4.5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const MultiVornSettings before = Wnd().Settings();
    const std::size_t asked = prompts.Requests().size();
    bool stillOpen = false;
    QTimer::singleShot(0, [&] {
      auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(sheet, nullptr);
      auto* field = sheet->findChild<QLineEdit*>(QString::number(c.field));
      ASSERT_NE(field, nullptr);
      field->setText(QString::fromUtf8(c.text));
      sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      stillOpen = sheet->isVisible();
      if (stillOpen) sheet->reject();
    });
    const bool ok = pane->ShowOptionsSheet(&Frame());
    EXPECT_EQ(ok, c.accepted);
    EXPECT_EQ(stillOpen, !c.accepted);
    EXPECT_EQ(prompts.Requests().size(), asked + (c.accepted ? 0 : 1));
    if (c.accepted) EXPECT_FLOAT_EQ(Wnd().Settings().m_varianceEnvelopeSigmas, 4.5f);
    else EXPECT_EQ(Wnd().Settings(), before);
  }
  EXPECT_FLOAT_EQ(pane->MultiVornOptionsRecord().m_settings.m_varianceEnvelopeSigmas, 4.5f);
}

// The selection requests written into "Config" since it opened: (source,
// channel) of each, requests and acknowledgements apart.
class SelectionRequests {
 public:
  SelectionRequests() { EXPECT_EQ(m_config.Open("Config", true, true), 0); }
  void Read() {
    for (int n; (n = m_config.GetNexVDPs(m_buffer.data(), 1 << 14, m_buffer.size())) > 0;) {
      vdp::Walker walk({m_buffer.data(), m_buffer.size()});
      for (int i = 0; i < n; ++i) {
        const auto v = walk.next();
        if (!v) break;
        const VDPHeader h = vdp::loadHeader(v->data());
        if (h.m_cType != VDPTYPE_CMD || h.m_wChannel != vdp_param::SELECT_SRCCHAN) continue;
        const std::pair<int, int> key(h.m_cSourceId, GetVDPChannel(v->data()));
        if (h.m_cSubType == VDPSUBTYPE_REQ) requests.push_back(key);
        if (h.m_cSubType == VDPSUBTYPE_ACK) acks.push_back(key);
      }
    }
  }
  std::vector<std::pair<int, int>> requests, acks;

 private:
  ClientCxn m_config;
  std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(1 << 20);
};

TEST_F(MultiVornServer, RightClickSelectsTellsTheServerOnlyAsMasterAndOpensTheMenu) {
  ASSERT_NE(Open(), nullptr);
  for (int c = 1; c <= 4; ++c) ASSERT_TRUE(App().AddChannelToMultiVorn(Spkc(), std::uint16_t(c)));
  App().SelectSourceChannel(Wb(), 1);
  auto rowCentre = [&](int channel) {
    const MultiVornRow* row = Wnd().Layout().Find(Spkc(), std::uint16_t(channel));
    return row ? QPoint((row->rect.left + row->rect.right) / 2, (row->rect.top + row->rect.bottom) / 2) : QPoint();
  };
  SelectionRequests config;
  QTest::mouseClick(&Wnd(), Qt::RightButton, {}, rowCentre(3));
  EXPECT_EQ(App().GetCurrentSource(), Spkc());
  EXPECT_EQ(App().GetCurrentChannel(Spkc()), 3);
  EXPECT_EQ(Wnd().SelectedSource(), Spkc());
  EXPECT_EQ(Wnd().SelectedChannel(), 3);
  // Menu 260: the command table in order.
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  std::vector<int> ids;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) ids.push_back(a->data().toInt());
  EXPECT_EQ(ids, MultiVornWnd::CommandTable());
  menu->close();
  // The plug-in of the spike band answers the monitor request.
  const std::pair<int, int> three(Spkc(), 3);
  EXPECT_TRUE(WaitFor([&] {
    config.Read();
    return std::count(config.acks.begin(), config.acks.end(), three) > 0;
  })) << s_server->Tail();
  EXPECT_GE(std::count(config.requests.begin(), config.requests.end(), three), 1);

  // Where the server is itself a network client, only the selection changes.
  bool existed = false;
  auto netClient = os::PresenceLock::create("VornusIsClient", existed);
  ASSERT_TRUE(netClient.ok());
  config.Read();
  config.requests.clear();
  QTest::mouseClick(&Wnd(), Qt::RightButton, {}, rowCentre(2));
  if (auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget())) open->close();
  EXPECT_EQ(App().GetCurrentChannel(Spkc()), 2);
  // What the click wrote is in "Config" by the next ticks.
  ASSERT_NO_FATAL_FAILURE(WaitSweeps(0.1));
  config.Read();
  EXPECT_EQ(config.requests, (std::vector<std::pair<int, int>>{}));
  netClient.value().close();
}

TEST_F(MultiVornServer, SlowRowsBecomeSpectrogramsByCommand) {
  ASSERT_NE(Open(), nullptr);
  for (int c : {kToneChannel, 6}) ASSERT_TRUE(App().AddChannelToMultiVorn(Fp(), std::uint16_t(c)));
  ASSERT_TRUE(App().AddChannelToMultiVorn(Wb(), 1));
  App().SelectSourceChannel(Fp(), kToneChannel);
  ASSERT_TRUE(WaitFor([&] { return Wnd().SelectedChannel() == kToneChannel; }));
  const MultiVornRow* tone = Wnd().Layout().Find(Fp(), kToneChannel);
  const MultiVornRow* other = Wnd().Layout().Find(Fp(), 6);
  const MultiVornRow* wide = Wnd().Layout().Find(Wb(), 1);
  ASSERT_TRUE(tone && other && wide);
  ASSERT_TRUE(tone->CanShowSpectrogram()) << tone->rate;
  EXPECT_FALSE(wide->CanShowSpectrogram());
  EXPECT_TRUE(Wnd().UpdateCommand(MultiVornWnd::kSpectrogramOne).enabled);
  EXPECT_TRUE(Command(MultiVornWnd::kSpectrogramOne));
  EXPECT_TRUE(tone->ShowsSpectrogram());
  EXPECT_FALSE(other->ShowsSpectrogram());
  // Its spectral graph takes a box in the scope column.
  EXPECT_FALSE(tone->scopeBox.IsEmpty());
  EXPECT_EQ(Wnd().UpdateCommand(MultiVornWnd::kSpectrogramOne).checked, std::optional<bool>(true));

  // Every slow row, and none other.
  EXPECT_TRUE(Command(MultiVornWnd::kSpectrogramAll));
  EXPECT_TRUE(tone->ShowsSpectrogram());
  EXPECT_TRUE(other->ShowsSpectrogram());
  EXPECT_FALSE(wide->spectrogram);
  EXPECT_GE(Wnd().Settings().m_sweepWidthSecs, 2.5);

  const float scale = Wnd().Scan().Spectrogram().FullScale();
  EXPECT_TRUE(Command(MultiVornWnd::kSpectrogramHotter));
  EXPECT_FLOAT_EQ(Wnd().Scan().Spectrogram().FullScale(), scale * 0.8f);
  EXPECT_TRUE(Command(MultiVornWnd::kSpectrogramColder));
  EXPECT_FLOAT_EQ(Wnd().Scan().Spectrogram().FullScale(), scale * 0.8f * 1.25f);

  EXPECT_TRUE(Command(MultiVornWnd::kSpectrogramAll));
  EXPECT_FALSE(tone->ShowsSpectrogram());
  EXPECT_FALSE(other->ShowsSpectrogram());
}

TEST_F(MultiVornServer, TheCurrentChannelMovesToTheTopAndGrowsAsTheOptionsSay) {
  ASSERT_NE(Open(), nullptr);
  for (int c = 1; c <= 4; ++c) ASSERT_TRUE(App().AddChannelToMultiVorn(Wb(), std::uint16_t(c)));
  MultiVornSettings settings = Wnd().Settings();
  settings.m_bSelectedMovesToTop = true;
  settings.m_bFeatureCurrentChannel = true;
  settings.m_bFitChansInWindow = false;
  Wnd().ApplySettings(settings);
  App().SelectSourceChannel(Wb(), 3);
  ASSERT_TRUE(WaitFor([&] { return Keys().front() == std::make_pair(int(Wb()), 3); }));
  const MultiVornRow* featured = Wnd().Layout().Find(Wb(), 3);
  const MultiVornRow* plain = Wnd().Layout().Find(Wb(), 1);
  ASSERT_TRUE(featured && plain);
  EXPECT_NEAR(featured->rect.Height(), plain->rect.Height() * settings.m_featuredHMult, 2);

  // Up and Down walk the rows; with Shift they swap them.
  Wnd().setFocus();
  QTest::keyClick(&Wnd(), Qt::Key_Down);
  EXPECT_EQ(App().GetCurrentChannel(Wb()), Keys()[1].second);
  const auto before = Keys();
  QTest::keyClick(&Wnd(), Qt::Key_Up, Qt::ShiftModifier);
  auto swapped = before;
  std::swap(swapped[0], swapped[1]);
  EXPECT_EQ(Keys(), swapped);
  // Remove All asks first; Cancel keeps the rows.
  vornui::RecordedPrompts prompts;
  prompts.QueueAnswer(vornui::PromptAnswer::Cancel);
  EXPECT_TRUE(Command(MultiVornWnd::kRemoveAll));
  EXPECT_EQ(Wnd().Layout().RowCount(), 4);
  prompts.QueueAnswer(vornui::PromptAnswer::Ok);
  EXPECT_TRUE(Command(MultiVornWnd::kRemoveAll));
  EXPECT_EQ(Wnd().Layout().RowCount(), 0);
  EXPECT_EQ(prompts.Requests().size(), 2u);
  // With no rows there is nothing to ask.
  EXPECT_TRUE(Command(MultiVornWnd::kRemoveAll));
  EXPECT_EQ(prompts.Requests().size(), 2u);
}

TEST_F(MultiVornServer, ALayoutFileBringsNoRows) {
  ASSERT_NE(Open(), nullptr);
  const std::pair<std::uint8_t, std::uint16_t> rows[] = {{Wb(), 2}, {Spk(), 1}, {Fp(), 4}};
  for (const auto& [s, c] : rows) ASSERT_TRUE(App().AddChannelToMultiVorn(s, c));
  const std::string layout = s_server->DataFolder() + "/multivorn.layout";
  ASSERT_TRUE(Frame().SaveLayoutFile(layout));
  // The file holds the rows, but the pane comes back without them.
  ASSERT_TRUE(Frame().LoadLayoutFile(layout));
  ASSERT_TRUE(WaitFor([&] {
    auto* pane = dynamic_cast<MultiVornPane*>(Frame().FindMultiVornPane());
    return pane && pane->GetWnd() && pane->GetWnd()->IsInitialised();
  }));
  ASSERT_NO_FATAL_FAILURE(WaitSweeps(0.05));
  EXPECT_EQ(Wnd().Layout().RowCount(), 0);
  EXPECT_FALSE(App().HasSavedMultiVornChannels());
}

}  // namespace
