#pragma once
// The MultiVorn pane: the one multi-channel overview of any mix of sources,
// its toolbar (with the "Mag:" edit), its option record with the saved
// channel list, and the operations the client core calls on it.

#include "vorncontrol/core/MultiVornPanes.h"
#include "vorncontrol/displays/MultiVornOptions.h"
#include "vornui/frame/VornPane.h"

#include <QPointer>

class CVornFloatSpinEdit;
class MultiVornWnd;
struct MultiVornSheetValues;

class MultiVornPane : public CVornPane, public ClientMultiVornPane {
 public:
  static constexpr int kViewCommand = 33216;
  static constexpr int kToolBar = 33267;
  static constexpr int kMagnificationEdit = 32967;
  static constexpr int kControlId = 0xE900;

  using Options = MultiVornOptions;

  MultiVornPane();
  ~MultiVornPane() override;

  // The one pane while it lives, else null.
  static MultiVornPane* Instance();

  void OnNotify(CVornPane* sender, int code, std::uintptr_t argument) override;
  bool Revalidate() override { return true; }
  QString TypeName() const override { return QStringLiteral("MultiVorn"); }
  QSize GetDefaultSize() const override { return {600, 600}; }
  QWidget* CreateView(QWidget* parent) override;
  // A live window's settings are what the record stores and takes.
  void ExchangeOptions(SettingsExchange& exchange) override;
  int GetSourceId() const override { return 0; }
  bool ShowOptionsSheet(QWidget* parent) override;

  // ClientMultiVornPane.
  bool AddChannel(std::uint8_t source, std::uint16_t channel) override;
  bool RemoveChannel(std::uint8_t source, std::uint16_t channel) override;
  bool HasChannel(std::uint8_t source, std::uint16_t channel) const override;
  void ClearSavedChannelList() override;

  // Window settings to the record (true) or back (false); nothing without
  // a window.
  void TransferOptions(bool toOptions);

  Options& MultiVornOptionsRecord() const { return static_cast<Options&>(*GetOptions()); }
  MultiVornWnd* GetWnd() const;
  // Null until the toolbar made it.
  CVornFloatSpinEdit* MagnificationEdit() const;
  void ShowMagnification(float value);
  // The toolbar's enabled and checked states from the window's rules.
  void UpdateToolBar();

  // The sheet's fields from the window's settings, and back (OK).
  static MultiVornSheetValues SheetValues(const MultiVornSettings& settings);
  static void ApplySheetValues(const MultiVornSheetValues& values, MultiVornSettings& settings);

 protected:
  bool LoadToolBar(QToolBar& toolBar) override;

 private:
  QPointer<MultiVornWnd> m_wnd;
  QPointer<CVornFloatSpinEdit> m_magEdit;
};
