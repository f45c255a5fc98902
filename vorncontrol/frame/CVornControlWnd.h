#pragma once
// The inner window base of a channel display: it follows the client's
// current source and channel when its pane does, keeps the pane's title,
// paints through a persistent back buffer, shows a hint strip, answers a few
// keys and carries the snapshot commands every channel window offers.

#include "vorncontrol/frame/COverdrawMemDC.h"
#include "vorncontrol/frame/ChannelCommands.h"

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>

class CMainFrame;
class CVornControlApp;
class CVornControlPane;
class CVornHint;
class QAction;
class QPainter;
class SpikeSampleSet;
class VornControlColorOptions;

class CVornControlWnd : public QWidget, public ChannelCommands {
 public:
  // The context menu with "Erase" and "Show Options...".
  static constexpr int kContextMenu = 147;
  static constexpr int kPerformLda = 33330;

  CVornControlWnd(CVornControlPane* pane, QWidget* parent);
  ~CVornControlWnd() override;

  // Takes the pane and its option record.
  void SetPane(CVornControlPane* pane);
  CVornControlPane* Pane() const { return m_pane; }

  // In this order the overridable operations of every channel window.
  virtual void OnNotify(int code, std::uintptr_t argument);
  // True when the selection changed.
  virtual bool SetSource(std::uint8_t source);
  virtual void SetChannel(std::uint16_t channel);
  // Draws into the back buffer; full when it was just made.
  virtual void DrawAll(COverdrawMemDC& dc, bool full);
  virtual void UpdateTitle();
  // A channel cell's background, red in the low byte.
  virtual std::uint32_t GetChannelColor(std::uint16_t channel) const;
  virtual std::uint16_t GetChannel() const;
  virtual void PrepareAutoSort(SpikeSampleSet* set);

  // Frees the back buffer; asks for a repaint once the window was drawn.
  void InvalidateBackBuffer();
  // Bottom-centred at the rectangle's centre in the text colour and label font.
  void DrawCenteredText(QPainter& painter, const QRect& rect, const QString& text) const;
  void RecreateLabelFont();
  const QFont& LabelFont() const { return m_labelFont; }
  void ShowHint(const QString& text);
  void HideHint();
  CVornHint* Hint() const { return m_hint; }

  // Only within the client's frame with its application (HasApp).
  CVornControlApp& App() const;
  CMainFrame& Frame() const;
  bool HasApp() const;
  const VornControlColorOptions& Colors() const;
  bool IsDrawnOnce() const { return m_bDrawnOnce; }
  void SetDrawnOnce(bool drawn = true) { m_bDrawnOnce = drawn; }
  int Trodality() const { return m_iTrodality; }
  int ContextMenuId() const { return m_iContextMenuId; }
  void SetContextMenuId(int menuId) { m_iContextMenuId = menuId; }
  bool TitleShowsSnapshot() const { return m_bTitleShowsSnapshot; }
  void SetTitleShowsSnapshot(bool shows) { m_bTitleShowsSnapshot = shows; }
  COverdrawMemDC& BackBuffer() { return m_backBuffer; }
  const QRect& ClientRect() const { return m_clientRect; }
  // The title last written to the pane's docking pane.
  const QString& Title() const { return m_title; }
  // Writes a title to the pane's docking pane and keeps it.
  void WriteTitle(const QString& title);

  // A command of the window's menus: true when the window took it.
  virtual bool OnCommand(int command);
  // Its enabled and checked state and text; true when the window has it.
  virtual bool OnUpdateCommand(int command, QAction& action);

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

  // The snapshot commands on the window's source and channel.
  void OnTakeSnapshot();
  void OnForwardSnapshot();
  void OnStopSnapshot();
  void OnPerformPca();
  void OnPerformLda();

 private:
  void Message(const char* text) const;
  // Spike and continuous sources have sample sets.
  bool CanHaveSampleSet(std::uint8_t source) const;
  // 0 when no channel of the snapshot holds spikes.
  std::uint16_t FirstChannelWithSpikes(SpikeSampleSet& set) const;

  CVornControlPane* m_pane = nullptr;
  int m_iContextMenuId = kContextMenu;
  bool m_bTitleShowsSnapshot = true;
  COverdrawMemDC m_backBuffer;
  QFont m_labelFont;
  CVornHint* m_hint = nullptr;
  QRect m_clientRect;
  int m_iTrodality = 1;
  bool m_bDrawnOnce = false;
  QString m_title;
};
