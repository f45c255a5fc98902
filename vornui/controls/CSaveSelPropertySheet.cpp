/*
 * Keeps a list of titles and a stack of pages in step: choosing a row switches the stack, whose
 * current index is the active page. OK stores that index in SavedSheetPage, which the sheets
 * share, and the next sheet reads it when shown. Cancel stores nothing.
 */
#include "vornui/controls/CSaveSelPropertySheet.h"

#include "vornui/controls/SavedSheetPage.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

CSaveSelPropertySheet::CSaveSelPropertySheet(const QString& caption, QWidget* parent)
    : QDialog(parent),
      m_list(new QListWidget(this)),
      m_pages(new QStackedWidget(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
  setWindowTitle(caption);
  auto* body = new QHBoxLayout;
  m_list->setMaximumWidth(160);
  body->addWidget(m_list);
  body->addWidget(m_pages, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body);
  layout->addWidget(m_buttons);
  connect(m_list, &QListWidget::currentRowChanged, m_pages, &QStackedWidget::setCurrentIndex);
  connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CSaveSelPropertySheet::AddPage(QWidget* page, const QString& title) {
  // The page joins the stack before its row can be selected, because selecting a row makes the
  // stack switch to that index.
  m_pages->addWidget(page);
  m_list->addItem(title);
  if (m_list->currentRow() < 0) m_list->setCurrentRow(0);
}

int CSaveSelPropertySheet::PageCount() const { return m_pages->count(); }

int CSaveSelPropertySheet::ActiveIndex() const { return m_pages->currentIndex(); }

// Goes through the list so that the highlighted row and the page change together. An index out of
// range is ignored, and the current page stays.
void CSaveSelPropertySheet::SetActivePage(int index) {
  if (index >= 0 && index < PageCount()) m_list->setCurrentRow(index);
}

QWidget* CSaveSelPropertySheet::Page(int index) const { return m_pages->widget(index); }

void CSaveSelPropertySheet::SetLastPage(int index) { SavedSheetPage::Set(index); }

int CSaveSelPropertySheet::LastPage() { return SavedSheetPage::Get(); }

void CSaveSelPropertySheet::accept() {
  // Stored before the dialog closes. A sheet without pages has the active index -1.
  SavedSheetPage::Set(ActiveIndex());
  QDialog::accept();
}

void CSaveSelPropertySheet::showEvent(QShowEvent* event) {
  // Only when the sheet opens, not when the system shows it again.
  if (!event->spontaneous() && SavedSheetPage::Get() >= 0) SetActivePage(SavedSheetPage::PageToOpen(PageCount()));
  QDialog::showEvent(event);
}
