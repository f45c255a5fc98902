#pragma once
// The drop-down list cell control of the spreadsheets: when a choice is
// made (the selection changes or the list closes) it tells the grid view it
// was made for, which handles a REFERENCE or a DIGITAL_REFERENCE choice.
// Rows and columns as the grid shows them (from 1). GUI thread.

#include <QComboBox>
#include <QStringList>
#include <QStyledItemDelegate>

class COGGridView;

// The two handlers a view hosting combo cells adds to its grid view.
class KvxComboBoxOwner {
 public:
  virtual ~KvxComboBoxOwner() = default;
  virtual void OnReferenceChoice(int row, int column, int choice) = 0;
  virtual void OnDigitalReferenceChoice(int row, int column, int choice) = 0;
};

class KvxComboBox : public QComboBox {
 public:
  static constexpr int kReferenceParameter = 250;
  static constexpr int kDigitalReferenceParameter = 252;

  // The owner view is the grid's view when that view hosts combo cells.
  KvxComboBox(COGGridView* grid, int controlId, int parameterId, QWidget* parent = nullptr);

  void SetRouteByParameter(bool route) { m_bRouteByParameter = route; }
  bool IsRouteByParameter() const { return m_bRouteByParameter; }
  int GetParameterId() const { return m_nParameterId; }
  int GetControlId() const { return m_nControlId; }
  KvxComboBoxOwner* GetOwnerView() const { return m_pOwnerView; }
  void SetCell(int row, int column) {
    m_nRow = row;
    m_nColumn = column;
  }

  void hidePopup() override;

 private:
  // A choice was made: the view's handler for the parameter.
  void OnChoice();

  KvxComboBoxOwner* m_pOwnerView;
  int m_nControlId;
  int m_nParameterId;
  bool m_bRouteByParameter = false;
  int m_nRow = 0;
  int m_nColumn = 0;
};

// Cells of a column edited by a KvxComboBox of fixed choices; the model's
// edit text is the chosen text.
class KvxComboBoxDelegate : public QStyledItemDelegate {
 public:
  KvxComboBoxDelegate(COGGridView* grid, int controlId, int parameterId, bool routeByParameter, QStringList choices,
                      QObject* parent = nullptr);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

 private:
  COGGridView* m_pGrid;
  int m_nControlId, m_nParameterId;
  bool m_bRouteByParameter;
  QStringList m_choices;
};
