/*
 * Lets a test see what a running frame delivers: a pane records each notification with its sender,
 * code, argument and thread, and its view records the keys it gets. Kind decides whether the pane
 * has a toolbar or makes its view through a factory. StartOffscreenApplication has to run before
 * any widget is made; it also stores the thread id that OnNotify compares with the calling thread.
 */
#pragma once
// Panes for the frame's tests: each draws one solid colour and records the
// hints and keys it receives.

#include "vornui/frame/VornPane.h"

#include <QApplication>
#include <QColor>
#include <QKeyEvent>
#include <QPainter>
#include <QToolBar>
#include <QWidget>

#include <functional>
#include <thread>
#include <vector>

namespace frame_test {

class ColourView : public QWidget {
 public:
  ColourView(QColor colour, QWidget* parent) : QWidget(parent), m_colour(colour) {
    // A plain QWidget accepts no focus by click or Tab, and keys go to the widget with focus.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(40, 40);
  }
  std::vector<int> m_keysDown;
  std::vector<int> m_keysUp;
  std::vector<QString> m_texts;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }
  void keyPressEvent(QKeyEvent* e) override {
    m_keysDown.push_back(e->key());
    m_texts.push_back(e->text());
  }
  void keyReleaseEvent(QKeyEvent* e) override { m_keysUp.push_back(e->key()); }

 private:
  QColor m_colour;
};

struct Hint {
  CVornPane* sender;
  int code;
  std::uintptr_t argument;
  bool onGuiThread;
};

enum class Kind { Plain, WithToolbar, WithViewClass };

class TestPane : public CVornPane {
 public:
  TestPane(int command, QColor colour, Kind kind = Kind::Plain, QString name = "Test Pane", bool* deleted = nullptr)
      : CVornPane(command), m_colour(colour), m_name(std::move(name)), m_deleted(deleted) {
    m_pOptions = std::make_unique<Options>();
    if (kind == Kind::WithToolbar) SetToolBar(900, "Test Bar");
    if (kind == Kind::WithViewClass) SetViewClass([c = colour](QWidget* parent) { return new ColourView(c, parent); });
  }
  ~TestPane() override {
    // The flag belongs to the test and has to outlive the pane.
    if (m_deleted) *m_deleted = true;
  }

  QString TypeName() const override { return m_name; }
  QWidget* CreateView(QWidget* parent) override { return new ColourView(m_colour, parent); }
  void OnNotify(CVornPane* sender, int code, std::uintptr_t argument) override {
    // Recorded before the hook runs, so a hook that starts another broadcast leaves the outer code
    // ahead of the inner one, as in 13, 40.
    m_hints.push_back({sender, code, argument, std::this_thread::get_id() == s_guiThread});
    if (m_onHint) m_onHint(code);
  }
  // Valid only while the view is a ColourView; a test that sets another view class must not call
  // this.
  ColourView* View() const { return static_cast<ColourView*>(GetView()); }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const Hint& h : m_hints) codes.push_back(h.code);
    return codes;
  }

  // Until StartOffscreenApplication sets it, this id matches no running thread.
  static inline std::thread::id s_guiThread;
  std::vector<Hint> m_hints;
  std::function<void(int code)> m_onHint;

 protected:
  bool LoadToolBar(QToolBar& bar) override {
    bar.addAction("Go");
    return true;
  }

 private:
  QColor m_colour;
  QString m_name;
  bool* m_deleted;
};

// The one application of a suite's process, on the offscreen display; its
// thread is the GUI thread the panes check hints against.
inline void StartOffscreenApplication() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Static because QApplication keeps references to them.
  static int argc = 1;
  static char name[] = "vornui_frame_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
  TestPane::s_guiThread = std::this_thread::get_id();
}

}  // namespace frame_test
