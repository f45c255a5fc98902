#pragma once
// The pane base of every channel display: the source it shows (in its
// option record), the kind of source it accepts, its current channel, and
// the sources up and down the chain that the display needs.

#include "vorncontrol/frame/SourceChain.h"
#include "vornui/frame/VornPane.h"

#include <QPointer>

#include <cstdint>

class CMainFrame;
class CVornControlApp;
class CVornControlWnd;

class CVornControlPane : public CVornPane {
 public:
  class Options : public VornPaneOptions {
   public:
    // Writes all nine keys itself (the toolbar's four first).
    void DoPropExchange(SettingsExchange& exchange) override;

    std::uint8_t m_idSrc = 0;
    bool m_bSelectedSrcFollowsCurrent = true;
    std::int32_t m_iReplotEvery = 1;
    std::int32_t m_iMaxSpikesToDraw = 500;
    bool m_bShowsSnapshot = false;
    // The default of m_bShowsSnapshot: each pane kind's record sets it.
    bool m_bShowsSnapshotDefault = false;
  };

  CVornControlPane(int viewCommandId, int sourceKind);
  ~CVornControlPane() override;

  // Hint 17 resolves the chain first; every hint then goes to the window.
  void OnNotify(CVornPane* sender, int code, std::uintptr_t argument) override;
  // The source is still defined, in the pool's list and of the pane's kind;
  // the window then selects it again.
  bool Revalidate() override;
  int GetSourceId() const override { return ControlOptions().m_idSrc; }
  // A different source clears the chain, which the next resolve finds afresh.
  virtual void SetSourceId(std::uint8_t source);
  virtual void ResolveSourceChain();
  const PaneSourceChain& Chain() const { return m_chain; }

  int GetSourceKind() const { return m_iSourceKind; }
  void SetSourceKind(int kind) { m_iSourceKind = kind; }
  // 0 for all channels of the source.
  std::uint16_t GetChannel() const { return m_uiChannel; }
  void SetChannel(std::uint16_t channel) { m_uiChannel = channel; }
  // TRODALITY of the source, 1 when it is not defined or below 1.
  std::int32_t GetTrodality() const;

  Options& ControlOptions() const { return static_cast<Options&>(*GetOptions()); }
  // The inner window, or null before it is made.
  CVornControlWnd* GetWnd() const;
  void AttachWnd(CVornControlWnd* wnd);

  // The client's frame and application; null outside the client.
  static CMainFrame* ClientFrame();
  static CVornControlApp* ClientApp();

 protected:
  // For pane kinds whose record derives from Options.
  void SetOptions(std::unique_ptr<Options> options) { m_pOptions = std::move(options); }

 private:
  PaneSourceChain m_chain;
  int m_iSourceKind;
  std::uint16_t m_uiChannel = 0;
  QPointer<CVornControlWnd> m_wnd;
};
