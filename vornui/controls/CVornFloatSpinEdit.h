#pragma once
// A number field with spin buttons for toolbars ("Mag:", "Sort Mult:"):
// the value is its text, two decimals; a click steps it by the small or
// the large step around a threshold. The owner hears every spin first and
// may take it over, and is told (Executed) after each change.

#include "vornui/controls/FloatSpinStep.h"

#include <QAbstractSpinBox>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace vornui_detail {

// The edit itself: a spin box whose steps go to its owner.
class FloatSpinBox : public QAbstractSpinBox {
 public:
  FloatSpinBox(QWidget* parent, std::function<void(int)> onStep);
  void stepBy(int steps) override;
  QLineEdit* Line() const { return lineEdit(); }
  // Where the style draws the up or down button.
  QRect ButtonRect(bool up) const;

 protected:
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

 private:
  std::function<void(int)> m_onStep;
};

}  // namespace vornui_detail

class CVornFloatSpinEdit : public QWidget {
  Q_OBJECT

 public:
  // The owner's spin notification; true when it handled the spin itself.
  using SpinHandler = std::function<bool(int delta)>;

  CVornFloatSpinEdit(int width, const QString& caption, float threshold, float smallStep, float largeStep,
                     QWidget* parent = nullptr);
  CVornFloatSpinEdit(int width, const QString& caption, const FloatSpinSteps& steps, QWidget* parent = nullptr)
      : CVornFloatSpinEdit(width, caption, steps.threshold, steps.smallStep, steps.largeStep, parent) {}

  float GetValue() const;
  void SetValue(float value);
  void SetText(const QString& text);
  QString Text() const;
  void SetSpinHandler(SpinHandler handler) { m_spinHandler = std::move(handler); }

  vornui_detail::FloatSpinBox* Edit() const { return m_edit; }
  QLabel* Caption() const { return m_caption; }

 signals:
  // After a spin or a typed change.
  void Executed();

 private:
  void Spin(int delta);

  FloatSpinSteps m_steps;
  SpinHandler m_spinHandler;
  QLabel* m_caption = nullptr;
  vornui_detail::FloatSpinBox* m_edit = nullptr;
};
