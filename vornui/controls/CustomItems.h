#pragma once
// The property-grid items of the options pages: a toggle button, and an
// integer and a real number with spin buttons.

#include "vornui/controls/VornPropertyGrid.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QToolButton;

// The button that a toggle item places over its row.
class CInplaceButton : public QPushButton {
 public:
  static constexpr int kControlId = 100;
  explicit CInplaceButton(QWidget* parent);
};

// Up and down arrows, no text; arrow keys step too.
class SpinArrows : public QWidget {
  Q_OBJECT

 public:
  explicit SpinArrows(QWidget* parent);
  QToolButton* Up() const { return m_up; }
  QToolButton* Down() const { return m_down; }

 signals:
  void Stepped(int delta);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* m_up;
  QToolButton* m_down;
};

class CCustomItemButton : public PropertyGridItem {
 public:
  CCustomItemButton(const QString& text, bool fullRow, bool state);
  ~CCustomItemButton() override;

  virtual bool IsOff() const { return !m_state; }
  bool GetState() const { return m_state; }
  void SetState(bool state);
  CInplaceButton* Button() const { return m_button; }

  void OnSelect() override { Place(); }
  void OnAttached() override { Place(); }
  void OnDetached() override;
  void OnPlace() override { Place(); }
  QString DisplayText() const override { return {}; }
  bool IsTextEditable() const override { return false; }

 private:
  void Place();
  void OnClicked();

  QString m_text;
  bool m_state;
  bool m_fullRow;
  QPointer<CInplaceButton> m_button;
};

// What both spin items share: the spin control at the row's right end while
// the item is selected and can be changed.
class SpinItemControl {
 public:
  virtual ~SpinItemControl();
  SpinArrows* Arrows() const { return m_arrows; }

 protected:
  void Show(PropertyGridItem& item);
  void Hide();
  void Detach();
  virtual void OnSpin(int delta) = 0;

 private:
  QPointer<SpinArrows> m_arrows;
};

class CCustomItemSpin : public PropertyGridItemNumber, public SpinItemControl {
 public:
  CCustomItemSpin(const QString& caption, int value, int* bound = nullptr);
  void SetValue(const QString& value) override;

  void OnSelect() override { Show(*this); }
  void OnDeselect() override { Hide(); }
  void OnDetached() override { Detach(); }
  void OnPlace() override;
  int ValueRightReserve() const override { return grid_geometry::kSpinReserve; }

 protected:
  void OnSpin(int delta) override;

 private:
  int* m_bound;
};

class CCustomItemFloatSpin : public PropertyGridItemDouble, public SpinItemControl {
 public:
  CCustomItemFloatSpin(const QString& caption, float value, const QString& format, float* bound = nullptr);
  void SetValue(const QString& value) override;

  void OnSelect() override { Show(*this); }
  void OnDeselect() override { Hide(); }
  void OnDetached() override { Detach(); }
  void OnPlace() override;
  int ValueRightReserve() const override { return grid_geometry::kSpinReserve; }

 protected:
  void OnSpin(int delta) override;

 private:
  float* m_bound;
};
