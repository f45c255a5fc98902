/*
 * Builds the modeless progress window and passes the user's choices to two callbacks. It knows
 * nothing of the sequence: the status text is set from outside, and a click only calls back, so
 * closing the window is left to the callbacks.
 */
#include "vorncontrol/frame/CAutoConfigingDlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

CAutoConfigingDlg::CAutoConfigingDlg(QWidget* parent, std::function<void()> onCancel, std::function<void()> onHide)
    : QDialog(parent),
      m_onCancel(std::move(onCancel)),
      m_onHide(std::move(onHide)),
      m_pText(new QLabel(kFirstText, this)),
      m_pCancel(new QPushButton("Cancel", this)),
      m_pHide(new QPushButton("Hide", this)),
      m_pDoNotShow(new QCheckBox(kDoNotShowText, this)) {
  setWindowTitle(kTitle);
  setModal(false);
  // Wide enough for a long status, so the label needn't grow as the steps change.
  m_pText->setMinimumWidth(m_pText->fontMetrics().horizontalAdvance("Analyzing Continuous Snapshot...") + 20);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_pCancel);
  buttons->addWidget(m_pHide);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pText);
  layout->addLayout(buttons);
  layout->addWidget(m_pDoNotShow);
  // Enter must not cancel the sequence by accident.
  m_pCancel->setAutoDefault(false);
  m_pHide->setAutoDefault(false);
  connect(m_pCancel, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function throws, so either callback may be left out.
    if (m_onCancel) m_onCancel();
  });
  connect(m_pHide, &QPushButton::clicked, this, [this] {
    if (m_onHide) m_onHide();
  });
}

// Between steps (no status) the window is never blank.
void CAutoConfigingDlg::SetStatusText(const std::string& text) {
  m_pText->setText(text.empty() ? QString(kFirstText) : QString::fromStdString(text));
}

std::string CAutoConfigingDlg::GetStatusText() const { return m_pText->text().toStdString(); }

bool CAutoConfigingDlg::IsDoNotShowChecked() const { return m_pDoNotShow->isChecked(); }

void CAutoConfigingDlg::reject() {
  // Esc and the title bar end here. With a callback set, the dialog itself stays open until that
  // callback closes it.
  if (m_onHide) m_onHide();
  else QDialog::reject();
}
