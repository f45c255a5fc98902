/*
 * Supplies the option record of a channel-grid pane and its exchange with the settings. The pane
 * creates the record when it is built, and the grid window and its geometry then work on that same
 * object.
 */
#include "vorncontrol/frame/CVornGridPane.h"

#include "vorncontrol/frame/CVornGridWnd.h"

#include <memory>

// These fields belong to the base record, so they are set in the body after its own construction.
CVornGridPane::Options::Options() {
  m_iReplotEvery = 10;
  m_iMaxSpikesToDraw = 500;
  m_bShowsSnapshot = true;
  m_bShowsSnapshotDefault = true;
}

// The last argument is the value a load without the key gives, separate from a new record's: the
// erase interval is then 50, not 10.
void CVornGridPane::Options::DoPropExchange(SettingsExchange& px) {
  CVornControlPane::Options::DoPropExchange(px);
  px.ExchangeUInt("m_uiEraseIntervalSecs", m_uiEraseIntervalSecs, 50);
  px.ExchangeBool("m_bShowThresh", m_bShowThresh, true);
  px.ExchangeBool("m_bInterpolateWfs", m_bInterpolateWfs, true);
  // -1 means no stored count; ApplyStoredLayout then lays the grid out automatically.
  px.ExchangeI32("m_iDisplayedCellsX", m_iDisplayedCellsX, -1);
  px.ExchangeI32("m_iDisplayedCellsY", m_iDisplayedCellsY, -1);
  px.ExchangeI32("m_iDisplayedCellsX_2", m_iDisplayedCellsX_2, -1);
  px.ExchangeI32("m_iDisplayedCellsY_2", m_iDisplayedCellsY_2, -1);
  px.ExchangeI32("m_iDisplayedCellsX_4", m_iDisplayedCellsX_4, -1);
  px.ExchangeI32("m_iDisplayedCellsY_4", m_iDisplayedCellsY_4, -1);
  px.ExchangeBool("m_bRowMajor", m_bRowMajor, true);
  px.ExchangeBool("m_bLabelChans", m_bLabelChans, false);
  px.ExchangeBool("m_bShowTopScale", m_bShowTopScale, m_bShowTopScaleDefault);
  px.ExchangeBool("m_bZoomsWithChain2", m_bZoomsWithChain2, false);
  px.ExchangeBool("m_bUsePerChMagnification", m_bUsePerChMagnification, false);
  px.ExchangeBool("m_bControlChainMag2", m_bControlChainMag2, false);
  px.ExchangeBool("m_bRespondToChainMag", m_bRespondToChainMag, false);
  px.ExchangeBool("m_bAutoMag", m_bAutoMag, false);
  px.ExchangeFloat("m_fMagnificationForSrc", m_fMagnificationForSrc, 1.0f);
  px.ExchangeI32("m_iEraseMode", m_iEraseMode, 0);
  px.ExchangeI32("m_iUpdateMode", m_iUpdateMode, 0);
  px.ExchangeDouble("m_dFadeFullon", m_dFadeFullon, 1.0);
  px.ExchangeBool("m_bOneChanOnly", m_bOneChanOnly, false);
}

CVornGridPane::CVornGridPane(int viewCommandId, int sourceKind) : CVornControlPane(viewCommandId, sourceKind) {
  // GridOptions casts statically to this type, so a derived pane may only install a record derived
  // from it.
  m_pOptions = std::make_unique<Options>();
}

CVornGridWnd* CVornGridPane::GetGridWnd() const { return dynamic_cast<CVornGridWnd*>(GetView()); }
