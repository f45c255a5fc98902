/*
 * Holds the source, channel and resolved source chain for a pane with a 3-D view, and finds the
 * client's frame and application for both. Hints enter through OnNotify, which brings the chain up
 * to date and then passes them to the view. The view writes its selection back through SetSourceId
 * and SetChannel, and ResolveSourceChain works from those stored values.
 */
#include "vorncontrol/frame/CVornControlOGLPane.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vorncontrol/frame/CVornControlOGLView.h"
#include "vornlib/packets/Vdp.h"

void CVornControlOGLPane::Options::DoPropExchange(SettingsExchange& x) {
  CVornOGLPane::Options::DoPropExchange(x);
  x.ExchangeU8("m_idSrc", m_idSrc, 0);
  x.ExchangeBool("m_bSelectedSrcFollowsCurrent", m_bSelectedSrcFollowsCurrent, true);
  x.ExchangeI32("m_iReplotEvery", m_iReplotEvery, 1);
  x.ExchangeI32("m_iMaxSpikesToDraw", m_iMaxSpikesToDraw, 500);
  // The default comes from the record itself, so m_bShowsSnapshotDefault has to be set before the
  // exchange runs.
  x.ExchangeBool("m_bShowsSnapshot", m_bShowsSnapshot, m_bShowsSnapshotDefault);
}

CVornControlOGLPane::CVornControlOGLPane(int viewCommandId, int sourceKind)
    : CVornOGLPane(viewCommandId), m_iSourceKind(sourceKind) {
  m_pOptions = std::make_unique<Options>();
}

CMainFrame* CVornControlOGLPane::ClientFrame() { return dynamic_cast<CMainFrame*>(CVornMainFrame::Instance()); }

CVornControlApp* CVornControlOGLPane::ClientApp() {
  CMainFrame* frame = ClientFrame();
  return frame ? frame->GetApp() : nullptr;
}

CVornControlOGLView* CVornControlOGLPane::GetOGLView() const { return dynamic_cast<CVornControlOGLView*>(GetView()); }

void CVornControlOGLPane::OnNotify(CVornPane*, int code, std::uintptr_t argument) {
  // The chain is resolved here even when the pane has no view yet, and before an existing view
  // hears of the change.
  if (code == vorn_notify::kDefinitionsChanged) ResolveSourceChain();
  if (CVornControlOGLView* view = GetOGLView()) view->OnNotify(code, argument);
}

bool CVornControlOGLPane::Revalidate() {
  CVornControlApp* app = ClientApp();
  if (!app) return false;
  { auto barrier = app->GetStateMachine().Acquire(); }
  const std::uint8_t source = ControlOptions().m_idSrc;
  const TopologySource* s = app->GetTopology().FindSource(source);
  // All three must hold: the source is defined, it is in the pool's list, and its data type falls
  // in this pane's category. A source id redefined with another kind of data fails the last test.
  return s && app->GetPoolSources().Contains(source) && GetVDPCategory(s->dataType) == m_iSourceKind;
}

void CVornControlOGLPane::SetSourceId(std::uint8_t source) {
  Options& o = ControlOptions();
  // Ids found on one chain are never used on another.
  if (o.m_idSrc != source) ClearSourceChain(m_chain);
  o.m_idSrc = source;
}

// The member hides the free function of the same name, so the call below needs its leading :: to
// avoid calling itself.
void CVornControlOGLPane::ResolveSourceChain() {
  CVornControlApp* app = ClientApp();
  if (!app) return;
  Options& o = ControlOptions();
  ::ResolveSourceChain(*app, m_chain, o.m_idSrc, o.m_bSelectedSrcFollowsCurrent, m_iSourceKind, m_uiChannel);
}
