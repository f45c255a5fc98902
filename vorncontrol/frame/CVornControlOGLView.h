#pragma once
// The client's base of 3-D views: the channel windows' contract over an
// OpenGL view. It follows the client's current source and channel through
// the update hints as its pane asks, keeps the pane's title, shows a hint
// strip and a context menu, answers the channel windows' keys and carries
// the snapshot commands.

#include "vorncontrol/frame/ChannelCommands.h"
#include "vornui/gl/CVornOGLView.h"

#include <QString>

#include <cstdint>

class CMainFrame;
class CVornControlApp;
class CVornControlOGLPane;
class CVornHint;
class QAction;
class SpikeSampleSet;

class CVornControlOGLView : public CVornOGLView, public ChannelCommands {
 public:
  static constexpr int kContextMenu = 147;
  static constexpr int kPerformSorting = 33088;
  static constexpr const char* kNoSnapshotText = "No Snapshot is defined for this Source";

  explicit CVornControlOGLView(CVornControlOGLPane* pane = nullptr, QWidget* parent = nullptr);
  ~CVornControlOGLView() override;

  // Takes the pane and its option record.
  void SetPane(CVornControlOGLPane* pane);
  CVornControlOGLPane* Pane() const { return m_pane; }

  // --- Virtual operations ---------------------------------------------------
  virtual void OnNotify(int code, std::uintptr_t argument);
  // True when the selection changed.
  virtual bool SetSource(std::uint8_t source);
  virtual void SetChannel(std::uint16_t channel);
  virtual void UpdateTitle();
  virtual std::uint16_t GetChannel() const;
  virtual void PrepareAutoSort(SpikeSampleSet* set);

  void ShowHint(const QString& text);
  void HideHint();
  CVornHint* Hint() const { return m_hint; }
  // The view's menu at the point moved 5 pixels right and down.
  void OnContextMenu(const QPoint& globalPos);

  // A command of the view's menus: true when the view took it.
  virtual bool OnCommand(int command);
  // Its enabled and checked state and text; true when the view has it.
  virtual bool OnUpdateCommand(int command, QAction& action);

  int Trodality() const { return m_iTrodality; }
  int ChannelCount() const { return m_iChannelCount; }
  int ContextMenuId() const { return m_iContextMenuId; }
  void SetContextMenuId(int menuId) { m_iContextMenuId = menuId; }
  bool TitleShowsSnapshot() const { return m_bTitleShowsSnapshot; }
  void SetTitleShowsSnapshot(bool shows) { m_bTitleShowsSnapshot = shows; }
  // The title last written to the pane's docking pane.
  const QString& Title() const { return m_title; }

  static CMainFrame* Frame();
  static CVornControlApp* App();

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

  void OnTakeSnapshot();
  void OnForwardSnapshot();
  void OnStopSnapshot();
  void OnPerformPca();
  void OnPerformSorting();

 private:
  void CheckSource();
  std::uint8_t SourceId() const;
  // Whether the source's kind has sample sets at all.
  bool CanHaveSampleSet() const;
  void TurnShowSnapshot(bool on);

  CVornControlOGLPane* m_pane = nullptr;
  int m_iContextMenuId = kContextMenu;
  bool m_bTitleShowsSnapshot = true;
  CVornHint* m_hint = nullptr;
  int m_iChannelCount = 0;
  int m_iTrodality = 1;
  QString m_title;
};
