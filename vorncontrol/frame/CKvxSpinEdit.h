#pragma once
// Spin-edit cell controls of the spreadsheets: an integer spin with an
// On/Off mode and a decimal spin with a fine and a coarse step. Each asks
// its owner (the view) for the cell's range and tells it of every new value.
// Rows and columns are counted as the grid shows them: from 1, 0 being the
// header. GUI thread.

#include <QAbstractSpinBox>
#include <QStyledItemDelegate>

#include <optional>
#include <string>

class CKvxSpinEditOwner {
 public:
  virtual ~CKvxSpinEditOwner() = default;
  virtual int OnSpinValueChanged(int row, int column, int value) = 0;
  // Leaves the outputs as they are when the cell has no range of its own.
  virtual void GetSpinRange(int row, int column, int& minimum, int& maximum, int& step) = 0;
};

class CKvxSpinEditFloatOwner {
 public:
  virtual ~CKvxSpinEditFloatOwner() = default;
  // -1 refuses the value: the cell shows its earlier text again.
  virtual int OnSpinValueChanged(int row, int column, float value) = 0;
  virtual void GetSpinRange(int row, int column, float& minimum, float& maximum, float& fineStepLimit) = 0;
};

// What both spins share: free text in the edit, a cell, the arrows.
class CKvxSpinBase : public QAbstractSpinBox {
 public:
  explicit CKvxSpinBase(QWidget* parent = nullptr);

  void SetCell(int row, int column) {
    m_nRow = row;
    m_nColumn = column;
  }
  int Row() const { return m_nRow; }
  int Column() const { return m_nColumn; }
  QString Text() const;
  void SetText(const QString& text);
  // Set by a spin that wrote a new text; the delegate stores it.
  bool IsModified() const { return m_bModified; }
  void SetModified(bool modified) { m_bModified = modified; }

  // One arrow click, up or down.
  virtual void Spin(bool up) = 0;
  void stepBy(int steps) override;

 protected:
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
  // The cell becomes the grid's current cell; false when it cannot be
  // edited. A spin outside a grid edits itself.
  bool ActivateCell();
  // The new text stands whole and selected.
  void WriteSpunText(const QString& text);

 private:
  int m_nRow = 0;
  int m_nColumn = 0;
  bool m_bModified = false;
};

class CKvxSpinEdit : public CKvxSpinBase {
 public:
  explicit CKvxSpinEdit(QWidget* parent = nullptr);

  void SetOwner(CKvxSpinEditOwner* owner) { m_pOwner = owner; }
  CKvxSpinEditOwner* GetOwner() const { return m_pOwner; }
  // The control's own range; step 1.
  void SetRange(int minimum, int maximum) {
    m_nMin = minimum;
    m_nMax = maximum;
  }
  // What an empty text counts as; none by default (it reads as 0).
  void SetStartValue(std::optional<int> start) { m_startValue = start; }

  void Spin(bool up) override;
  // The owner reports the On/Off range (0, 1, step 1) for the cell.
  bool IsOnOffMode();

 protected:
  // In On/Off mode keys are not edited into the text.
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void Range(int& minimum, int& maximum, int& step);

  CKvxSpinEditOwner* m_pOwner = nullptr;
  int m_nMin = 0;
  int m_nMax = 2147483647;
  std::optional<int> m_startValue;
};

class CKvxSpinEditFloat : public CKvxSpinBase {
 public:
  static constexpr const char* kDefaultFormat = "%.2g";

  explicit CKvxSpinEditFloat(QWidget* parent = nullptr);

  void SetOwner(CKvxSpinEditFloatOwner* owner) { m_pOwner = owner; }
  CKvxSpinEditFloatOwner* GetOwner() const { return m_pOwner; }
  void SetRange(float minimum, float maximum) {
    m_fMin = minimum;
    m_fMax = maximum;
  }
  void SetStartValue(std::optional<float> start) { m_startValue = start; }
  // A printf format of one floating conversion; any other keeps the default.
  void SetFormat(const std::string& format);
  const std::string& GetFormat() const { return m_strFormat; }
  QString Format(float value) const;

  void Spin(bool up) override;

 private:
  CKvxSpinEditFloatOwner* m_pOwner = nullptr;
  float m_fMin = 0.0f;
  float m_fMax = 1e30f;
  std::optional<float> m_startValue;
  std::string m_strFormat = kDefaultFormat;
};

// True for a printf format holding exactly one e, f or g conversion (with
// flags, width and precision) and otherwise only text and "%%".
bool IsSingleFloatFormat(const std::string& format);

// Cells of a column edited by a spin: the model's edit text is the cell's
// text ("On"/"Off" in On/Off cells), stored when the editor closes.
class CKvxSpinDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

// A CKvxSpinEdit of the given own range.
class CKvxSpinEditDelegate : public CKvxSpinDelegate {
 public:
  CKvxSpinEditDelegate(CKvxSpinEditOwner* owner, int minimum, int maximum, QObject* parent = nullptr);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  CKvxSpinEditOwner* m_pOwner;
  int m_nMin, m_nMax;
};

// A CKvxSpinEditFloat of the given own range and format.
class CKvxSpinEditFloatDelegate : public CKvxSpinDelegate {
 public:
  CKvxSpinEditFloatDelegate(CKvxSpinEditFloatOwner* owner, float minimum, float maximum,
                            std::string format = CKvxSpinEditFloat::kDefaultFormat, QObject* parent = nullptr);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  CKvxSpinEditFloatOwner* m_pOwner;
  float m_fMin, m_fMax;
  std::string m_strFormat;
};
