#pragma once
// The pane of every channel-grid display: the control pane with the grid's
// option record, which the grid window's geometry reads and writes in place.

#include "vorncontrol/frame/CVornControlPane.h"
#include "vorncontrol/frame/GridGeometry.h"

#include <cstdint>

class CVornGridWnd;

class CVornGridPane : public CVornControlPane {
 public:
  // The grid's layout fields live in GridLayoutOptions so that the window's
  // GridGeometry works on this record directly.
  class Options : public CVornControlPane::Options, public GridLayoutOptions {
   public:
    Options();
    // The control pane's nine keys, then the grid's in their fixed order.
    void DoPropExchange(SettingsExchange& exchange) override;

    std::uint32_t m_uiEraseIntervalSecs = 10;  // 0: no erase timer
    bool m_bShowThresh = true;
    bool m_bInterpolateWfs = true;
    bool m_bLabelChans = true;
    // What a load without the key gives; each display's record sets it.
    bool m_bShowTopScaleDefault = false;
    bool m_bZoomsWithChain2 = false;
    bool m_bControlChainMag2 = false;
    bool m_bRespondToChainMag = false;
    bool m_bAutoMag = false;
    std::int32_t m_iEraseMode = 0;   // 0 standalone, 1 master, 2 slave
    std::int32_t m_iUpdateMode = 0;  // 0 fade, 1 rolling, 2 erase
    double m_dFadeFullon = 1.0;
    bool m_bOneChanOnly = false;
  };

  CVornGridPane(int viewCommandId, int sourceKind);

  Options& GridOptions() const { return static_cast<Options&>(*GetOptions()); }
  // The inner window when it is a grid window.
  CVornGridWnd* GetGridWnd() const;
};
