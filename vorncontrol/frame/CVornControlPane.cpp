/*
 * Keeps a channel display's source, channel and resolved chain, and links them to the inner window
 * that draws them. OnNotify updates the chain and then forwards each hint to the window;
 * Revalidate checks that the stored source still fits the pane and has the window select it again.
 * The window may be attached explicitly or be the pane's view, and GetWnd hides that difference
 * from the other methods.
 */
#include "vorncontrol/frame/CVornControlPane.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vorncontrol/frame/CVornControlWnd.h"
#include "vornlib/packets/Vdp.h"

namespace {

// The view command whose window Revalidate leaves alone.
constexpr int kEventInputView = 33006;

}  // namespace

void CVornControlPane::Options::DoPropExchange(SettingsExchange& exchange) {
  exchange.ExchangeBool("m_bShowToolbar", m_bShowToolbar, false);
  exchange.ExchangeI32("m_eToolbarPos", m_eToolbarPos, 0);
  exchange.ExchangeBool("m_bShowTextBelowIcons", m_bShowTextBelowIcons, false);
  exchange.ExchangeBool("m_bShowLargeIcons", m_bShowLargeIcons, false);
  exchange.ExchangeU8("m_idSrc", m_idSrc, 0);
  exchange.ExchangeBool("m_bSelectedSrcFollowsCurrent", m_bSelectedSrcFollowsCurrent, true);
  exchange.ExchangeI32("m_iReplotEvery", m_iReplotEvery, 1);
  exchange.ExchangeI32("m_iMaxSpikesToDraw", m_iMaxSpikesToDraw, 500);
  exchange.ExchangeBool("m_bShowsSnapshot", m_bShowsSnapshot, m_bShowsSnapshotDefault);
}

CVornControlPane::CVornControlPane(int viewCommandId, int sourceKind)
    : CVornPane(viewCommandId), m_iSourceKind(sourceKind) {
  // ControlOptions casts without a check, so any record put in place later must also derive from
  // this Options.
  m_pOptions = std::make_unique<Options>();
}

CVornControlPane::~CVornControlPane() {
  // The base deletes the window after this part of the pane is gone.
  if (CVornControlWnd* wnd = GetWnd()) wnd->SetPane(nullptr);
}

CMainFrame* CVornControlPane::ClientFrame() { return dynamic_cast<CMainFrame*>(CVornMainFrame::Instance()); }

CVornControlApp* CVornControlPane::ClientApp() {
  CMainFrame* frame = ClientFrame();
  return frame ? frame->GetApp() : nullptr;
}

void CVornControlPane::OnNotify(CVornPane*, int code, std::uintptr_t argument) {
  // The chain is resolved before the window gets the hint, so the window finds the new sources
  // when it reacts.
  if (code == vorn_notify::kDefinitionsChanged) ResolveSourceChain();
  if (CVornControlWnd* wnd = GetWnd()) wnd->OnNotify(code, argument);
}

bool CVornControlPane::Revalidate() {
  CVornControlApp* app = ClientApp();
  if (!app) return false;
  { auto barrier = app->GetStateMachine().Acquire(); }
  const std::uint8_t source = ControlOptions().m_idSrc;
  const TopologySource* s = app->GetTopology().FindSource(source);
  // An undefined source has no data type to examine, so the null test must stay in front of the
  // category test.
  if (!s || !app->GetPoolSources().Contains(source) || GetVDPCategory(s->dataType) != m_iSourceKind) return false;
  // The window is given the source even if it already shows it, which lets it pick up changed
  // properties. A pane without a window still counts as valid.
  if (CVornControlWnd* wnd = GetWnd(); wnd && GetViewCommandId() != kEventInputView) wnd->SetSource(source);
  return true;
}

void CVornControlPane::SetSourceId(std::uint8_t source) {
  Options& o = ControlOptions();
  // Storing the same id keeps the chain. A new id clears it, because ids resolved for one source
  // do not apply to another.
  if (o.m_idSrc != source) ClearSourceChain(m_chain);
  o.m_idSrc = source;
}

void CVornControlPane::ResolveSourceChain() {
  CVornControlApp* app = ClientApp();
  if (!app) return;
  Options& o = ControlOptions();
  ::ResolveSourceChain(*app, m_chain, o.m_idSrc, o.m_bSelectedSrcFollowsCurrent, m_iSourceKind, m_uiChannel);
}

std::int32_t CVornControlPane::GetTrodality() const {
  CVornControlApp* app = ClientApp();
  // Callers get 1, a single electrode, when there is no application or the source is not defined,
  // so they need no error case.
  if (!app) return 1;
  { auto barrier = app->GetStateMachine().Acquire(); }
  const std::uint8_t source = ControlOptions().m_idSrc;
  if (!app->GetTopology().FindSource(source)) return 1;
  return app->GetTrodality(source);
}

CVornControlWnd* CVornControlPane::GetWnd() const {
  // An attached window takes precedence over the view. The QPointer becomes null when that window
  // is destroyed, and the lookup then falls back to the view.
  if (m_wnd) return m_wnd;
  return dynamic_cast<CVornControlWnd*>(GetView());
}

// The pane only observes the window through a QPointer and does not take ownership; passing null
// detaches it.
void CVornControlPane::AttachWnd(CVornControlWnd* wnd) { m_wnd = wnd; }
