#pragma once
// The modeless "Auto-Configuring..." window: the step auto-configure is at,
// "Cancel" (cancels the sequence), "Hide" (closes the window, the sequence
// goes on) and the check box that keeps it from showing in future runs.
// Closing it from its title bar or with Esc is Hide.

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

class CAutoConfigingDlg : public QDialog {
 public:
  static constexpr int kResource = 201;
  static constexpr const char* kTitle = "Auto-Configuring...";
  static constexpr const char* kFirstText = "Please Wait...";
  static constexpr const char* kDoNotShowText = "Do not show this dialog in the future";

  CAutoConfigingDlg(QWidget* parent, std::function<void()> onCancel, std::function<void()> onHide);

  void SetStatusText(const std::string& text);
  std::string GetStatusText() const;
  bool IsDoNotShowChecked() const;

  QPushButton* CancelButton() const { return m_pCancel; }
  QPushButton* HideButton() const { return m_pHide; }
  QCheckBox* DoNotShowBox() const { return m_pDoNotShow; }

 protected:
  void reject() override;

 private:
  std::function<void()> m_onCancel;
  std::function<void()> m_onHide;
  QLabel* m_pText;
  QPushButton* m_pCancel;
  QPushButton* m_pHide;
  QCheckBox* m_pDoNotShow;
};
