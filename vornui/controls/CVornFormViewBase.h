#pragma once
// The base of the form views (dialog-like panes' views): a context menu
// from the frame's menus on the right button or the menu key.

#include <QPointer>
#include <QWidget>

class QMenu;
class ViewMenus;

class CVornFormViewBase : public QWidget {
 public:
  explicit CVornFormViewBase(int templateId, QWidget* parent = nullptr);

  int TemplateId() const { return m_templateId; }
  // 0: no context menu.
  void SetContextMenuId(int menuId) { m_contextMenuId = menuId; }
  int ContextMenuId() const { return m_contextMenuId; }
  void SetMenus(ViewMenus* menus) { m_menus = menus; }
  // The menu open now, if any.
  QMenu* OpenMenu() const { return m_openMenu; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

  // For the views derived from this one: their inner window.
  QWidget* m_pInnerWindow = nullptr;

 private:
  int m_templateId;
  int m_contextMenuId = 0;
  ViewMenus* m_menus = nullptr;
  QPointer<QMenu> m_openMenu;
};
