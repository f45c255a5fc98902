#pragma once
// The continuous display's pane: a one-column channel grid that sweeps the
// analog signal of its source, with its own toolbar (and the "Mag:" edit)
// and option record.

#include "vorncontrol/frame/CVornGridPane.h"

#include <QPointer>

#include <optional>

class CContGridWnd;
class CVornFloatSpinEdit;

class CContinuousPane : public CVornGridPane {
 public:
  static constexpr int kViewCommand = 32826;
  static constexpr int kSourceKind = 3;
  static constexpr int kToolBar = 181;
  static constexpr int kMagnificationEdit = 32967;
  static constexpr int kDockingOptions = 19;  // no-close, caption menu button
  enum SweepMode : int { kStandalone = 0, kMaster = 1, kSlave = 2 };

  class Options : public CVornGridPane::Options {
   public:
    Options();
    // Its own keys first, then the grid record's.
    void DoPropExchange(SettingsExchange& exchange) override;

    bool m_bShowAssocSpikeTicks = true;
    double m_dTickHeightFraction = 0.1;
    std::int32_t m_eSweepMode = kMaster;
    bool m_bShowVoltageScale = true;
    double m_tsPerPixel = 1000;

    // Until the timestamp rate is known: a new pane takes its value, a
    // loaded record without the key the key's default, when it arrives.
    enum class Pending { None, NewPane, LoadedDefault };
    Pending m_tsPerPixelPending = Pending::None;
    // The rate known now (the pending value taken), P kept within 1 .. R.
    void OnTimestampRate(double rate);
  };

  CContinuousPane();
  ~CContinuousPane() override;

  QString TypeName() const override { return QStringLiteral("Continuous"); }
  QWidget* CreateView(QWidget* parent) override;
  bool ShowOptionsSheet(QWidget* parent) override;

  Options& ContOptions() const { return static_cast<Options&>(*GetOptions()); }
  CContGridWnd* GetContWnd() const;

  // The toolbar made its magnification control.
  void OnControlCreated(int controlId, QWidget* parent);
  // Null until the toolbar made it.
  CVornFloatSpinEdit* MagnificationEdit() const;
  void ShowMagnification(float value);
  // The toolbar buttons' enabled and checked states from the window's rules.
  void UpdateToolBar();

  // The client's timestamp rate when its state holds one.
  static std::optional<double> KnownTimestampRate();

 protected:
  bool LoadToolBar(QToolBar& toolBar) override;

 private:
  QPointer<CVornFloatSpinEdit> m_magEdit;
};
