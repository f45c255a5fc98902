#pragma once
// The property grid of the options pages: a two-column tree (caption,
// value) of items that each know how to show and edit their value. Items
// with controls of their own (buttons, spins) place them over their row.

#include "vornui/controls/ControlGeometry.h"

#include <QMetaType>
#include <QString>
#include <QTreeWidget>

#include <memory>
#include <vector>

class VornPropertyGrid;

class PropertyGridItem {
 public:
  explicit PropertyGridItem(const QString& caption, const QString& value = {});
  virtual ~PropertyGridItem();
  PropertyGridItem(const PropertyGridItem&) = delete;
  PropertyGridItem& operator=(const PropertyGridItem&) = delete;

  QString GetCaption() const { return m_caption; }
  QString GetValue() const { return m_value; }
  // Typed or set text: the item reads it, shows it and tells the grid.
  virtual void SetValue(const QString& value);
  bool GetReadOnly() const { return m_readOnly; }
  void SetReadOnly(bool readOnly);
  VornPropertyGrid* GetGrid() const { return m_grid; }
  int GetIndent() const;
  QTreeWidgetItem* Node() const { return m_node; }

  // Called by the grid.
  virtual void OnSelect() {}
  virtual void OnDeselect() {}
  virtual void OnAttached() {}
  virtual void OnDetached() {}
  // Each time the grid is drawn: in-place controls follow their row.
  virtual void OnPlace() {}
  // The value's text as the grid shows it (empty for items that draw none).
  virtual QString DisplayText() const { return m_value; }
  // Pixels kept free at the right of the value for the item's own control.
  virtual int ValueRightReserve() const { return 0; }
  // Whether the value can be typed into.
  virtual bool IsTextEditable() const { return !m_readOnly; }

 protected:
  // Stores the text and reports the change to the grid.
  void OnValueChanged(const QString& value);
  void Refresh();

 private:
  friend class VornPropertyGrid;
  QString m_caption;
  QString m_value;
  bool m_readOnly = false;
  VornPropertyGrid* m_grid = nullptr;
  QTreeWidgetItem* m_node = nullptr;
};

class PropertyGridItemNumber : public PropertyGridItem {
 public:
  PropertyGridItemNumber(const QString& caption, int value = 0);
  void SetValue(const QString& value) override;
  int GetNumber() const { return m_number; }
  void SetNumber(int number);

 private:
  int m_number;
};

class PropertyGridItemDouble : public PropertyGridItem {
 public:
  PropertyGridItemDouble(const QString& caption, double value, const QString& format);
  void SetValue(const QString& value) override;
  double GetDouble() const { return m_double; }
  void SetDouble(double value);
  QString GetFormat() const { return m_format; }

 private:
  double m_double;
  QString m_format;
};

Q_DECLARE_METATYPE(PropertyGridItem*)

class VornPropertyGrid : public QTreeWidget {
  Q_OBJECT

 public:
  explicit VornPropertyGrid(QWidget* parent = nullptr);
  ~VornPropertyGrid() override;

  // The grid takes the item; under parent when given (a category).
  PropertyGridItem* AddItem(std::unique_ptr<PropertyGridItem> item, PropertyGridItem* parent = nullptr);
  void RemoveItem(PropertyGridItem* item);
  PropertyGridItem* ItemOf(const QTreeWidgetItem* node) const;
  PropertyGridItem* SelectedItem() const { return ItemOf(currentItem()); }

  // Ends an open edit, keeping what was typed.
  void CommitEdit();
  // Viewport rectangles of the item's row and value cell.
  ControlRect RowRect(const PropertyGridItem* item) const;
  ControlRect ValueRect(const PropertyGridItem* item) const;
  void ReportValueChanged(PropertyGridItem* item);

 signals:
  void ValueChanged(PropertyGridItem* item, const QString& value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Every way an editor closes passes here; it may be deleted only later.
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  // Every edit is of the value, whichever cell was clicked or typed into.
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

 private:
  void OnCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void OnItemEdited(QTreeWidgetItem* node, int column);

  std::vector<std::unique_ptr<PropertyGridItem>> m_items;
  QWidget* m_openEditor = nullptr;
  bool m_refreshing = false;
  friend class PropertyGridItem;
  friend class PropertyGridDelegate;
};
