#pragma once
// The client's pane base for 3-D views: the source chosen in its record, the
// pane's current channel and the chain sources resolved for it, as the
// channel panes hold them, over the OpenGL pane level.

#include "vorncontrol/frame/SourceChain.h"
#include "vornui/gl/CVornOGLPane.h"

#include <cstdint>

class CMainFrame;
class CVornControlApp;
class CVornControlOGLView;

class CVornControlOGLPane : public CVornOGLPane {
 public:
  class Options : public CVornOGLPane::Options {
   public:
    void DoPropExchange(SettingsExchange& exchange) override;

    std::uint8_t m_idSrc = 0;
    bool m_bSelectedSrcFollowsCurrent = true;
    std::int32_t m_iReplotEvery = 1;
    std::int32_t m_iMaxSpikesToDraw = 500;
    bool m_bShowsSnapshot = false;
    // The exchange default of m_bShowsSnapshot; not exchanged.
    bool m_bShowsSnapshotDefault = false;
  };

  CVornControlOGLPane(int viewCommandId, int sourceKind);

  void OnNotify(CVornPane* sender, int code, std::uintptr_t argument) override;
  bool Revalidate() override;
  int GetSourceId() const override { return ControlOptions().m_idSrc; }
  void SetSourceId(std::uint8_t source);
  void ResolveSourceChain();
  const PaneSourceChain& Chain() const { return m_chain; }

  int GetSourceKind() const { return m_iSourceKind; }
  void SetSourceKind(int kind) { m_iSourceKind = kind; }
  std::uint16_t GetChannel() const { return m_uiChannel; }
  void SetChannel(std::uint16_t channel) { m_uiChannel = channel; }

  Options& ControlOptions() const { return static_cast<Options&>(*GetOptions()); }
  // The pane's view, or null before it is made.
  CVornControlOGLView* GetOGLView() const;

  static CMainFrame* ClientFrame();
  static CVornControlApp* ClientApp();

 private:
  int m_iSourceKind;
  std::uint16_t m_uiChannel = 0;
  PaneSourceChain m_chain;
};
