#pragma once
// The docking pane of one registered pane: a QDockWidget named after its
// id, which tells the frame when it is shown, closed or right-clicked.

#include <QDockWidget>

#include <cstdint>

class CVornMainFrame;
class CVornPane;

class CVornDockingPane : public QDockWidget {
 public:
  CVornDockingPane(CVornMainFrame* frame, std::uint32_t id, CVornPane* pane);

  std::uint32_t GetId() const { return m_id; }
  CVornPane* GetPane() const { return m_pane; }
  void SetPane(CVornPane* pane) { m_pane = pane; }
  // Option bits: 0x1 cannot be closed, 0x10 caption menu button.
  int GetOptions() const { return m_options; }
  void SetOptions(int options);
  bool HasWindow() const { return widget() != nullptr; }
  // Hidden title bars leave an empty strip; otherwise a pane with the caption
  // menu button gets a caption of ours that holds it.
  void SetTitleHidden(bool hidden);
  // In an auto-hide side bar rather than docked or floating.
  bool IsAutoHidden() const { return m_autoHidden; }
  void SetAutoHidden(bool hidden) { m_autoHidden = hidden; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void RefreshTitleBar();

  CVornMainFrame* m_frame;
  std::uint32_t m_id;
  CVornPane* m_pane;
  int m_options = 0;
  bool m_autoHidden = false;
  bool m_titleHidden = false;
};
