#pragma once
// An options sheet (a dialog with a page list) that opens on the page of
// the position last confirmed with OK in any sheet of this kind.

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QListWidget;
class QStackedWidget;

class CSaveSelPropertySheet : public QDialog {
 public:
  CSaveSelPropertySheet(const QString& caption, QWidget* parent = nullptr);

  // The sheet takes the page.
  void AddPage(QWidget* page, const QString& title);
  int PageCount() const;
  int ActiveIndex() const;
  void SetActivePage(int index);
  QWidget* Page(int index) const;
  QListWidget* PageList() const { return m_list; }
  QDialogButtonBox* Buttons() const { return m_buttons; }

  // The page that every sheet of this kind opens on next.
  static void SetLastPage(int index);
  static int LastPage();

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QListWidget* m_list;
  QStackedWidget* m_pages;
  QDialogButtonBox* m_buttons;
};
