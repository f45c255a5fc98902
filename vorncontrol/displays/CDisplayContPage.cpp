/*
 * Builds the display options page, fills it from the pane's record and writes the user's choices
 * back. The constructor creates the controls and then calls Load; Apply runs the other way,
 * storing the simple options first and then the magnification sharing and the row count. With a
 * window open those last two go through the window, and without one they go straight into the
 * record.
 */
#include "vorncontrol/displays/CDisplayContPage.h"

#include "vorncontrol/displays/CContGridWnd.h"
#include "vorncontrol/displays/CContinuousPane.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The box is made without a parent; the layout hands it to the widget it belongs to, which then
// owns it.
QCheckBox* AddCheck(QVBoxLayout* layout, int id, const char* text) {
  auto* box = new QCheckBox(QString::fromUtf8(text));
  box->setObjectName(QString::number(id));
  layout->addWidget(box);
  return box;
}

}  // namespace

CDisplayContPage::CDisplayContPage(CContinuousPane& pane, QWidget* parent) : QWidget(parent), m_pane(pane) {
  setWindowTitle(QStringLiteral("Display"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_rows = new QSpinBox;
  m_rows->setObjectName(QStringLiteral("1044"));
  // The spin runs further than the rows a page takes; Apply keeps 1 .. 512.
  m_rows->setRange(1, 1024);
  form->addRow(QStringLiteral("Rows : "), m_rows);
  layout->addLayout(form);
  m_labelChans = AddCheck(layout, 1013, "Label Channels");
  m_showThresh = AddCheck(layout, 1049, "Show Threshold (when zoomed)");
  m_showTicks = AddCheck(layout, 1078, "Show Tick Marks for Associated Sorting Source Spikes");
  m_zoomWithChain = AddCheck(layout, 1079, "Zoom with Chain");
  m_showsSnapshot = AddCheck(layout, 1082, "Allow Toggling to Show Snapshot");
  m_voltageScale = AddCheck(layout, 1012, "Show Voltage Scale");
  m_timeScale = AddCheck(layout, 1147, "Show Time Scale");

  auto* modes = new QGroupBox(QStringLiteral("Sweep Mode"));
  auto* modeLayout = new QHBoxLayout(modes);
  m_sweepMode = new QButtonGroup(this);
  const struct {
    int id;
    const char* text;
    int mode;
  } radios[] = {{1096, "Standalone", CContinuousPane::kStandalone},
                {1006, "Master", CContinuousPane::kMaster},
                {1017, "Slave", CContinuousPane::kSlave}};
  for (const auto& r : radios) {
    auto* radio = new QRadioButton(QString::fromUtf8(r.text));
    radio->setObjectName(QString::number(r.id));
    // The button's group id is the sweep mode, not the control id, so checkedId can be stored
    // directly: "Master" has control id 1006 but yields 1.
    m_sweepMode->addButton(radio, r.mode);
    modeLayout->addWidget(radio);
  }
  layout->addWidget(modes);

  auto* mag = new QGroupBox(QStringLiteral(" Magnification "));
  auto* magLayout = new QVBoxLayout(mag);
  m_sameMag = AddCheck(magLayout, 1068, "Use Same Magnification for all Channels");
  m_chainControl = AddCheck(magLayout, 1062, "Chain Control");
  layout->addWidget(mag);
  layout->addStretch();
  // Load touches every control, so it must come after all of them exist.
  Load();
}

void CDisplayContPage::Load() {
  const CContinuousPane::Options& o = m_pane.ContOptions();
  const int t = m_pane.GetTrodality();
  // The row count is kept per trodality. A record holding 0 shows as 1, and 600 shows as 512.
  m_rows->setValue(std::clamp(o.GetDisplayedCellsY(t), 1, kMaxRows));
  m_labelChans->setChecked(o.m_bLabelChans);
  m_showThresh->setChecked(o.m_bShowThresh);
  m_showTicks->setChecked(o.m_bShowAssocSpikeTicks);
  m_zoomWithChain->setChecked(o.m_bZoomsWithChain2);
  m_showsSnapshot->setChecked(o.m_bShowsSnapshot);
  m_voltageScale->setChecked(o.m_bShowVoltageScale);
  m_timeScale->setChecked(o.m_bShowTopScale);
  // A mode without a button leaves all three unchecked; checkedId is then -1 and Apply keeps the
  // stored mode.
  if (QAbstractButton* b = m_sweepMode->button(o.m_eSweepMode)) b->setChecked(true);
  // The box states the opposite of the flag, so Apply inverts it again.
  m_sameMag->setChecked(!o.m_bUsePerChMagnification);
  m_chainControl->setChecked(o.m_bControlChainMag2);
}

void CDisplayContPage::Apply() {
  CContinuousPane::Options& o = m_pane.ContOptions();
  // The spin accepts up to 1024, so an entry of 1000 is stored as 512.
  const int rows = std::clamp(m_rows->value(), 1, kMaxRows);
  o.m_bLabelChans = m_labelChans->isChecked();
  o.m_bShowThresh = m_showThresh->isChecked();
  o.m_bShowAssocSpikeTicks = m_showTicks->isChecked();
  o.m_bZoomsWithChain2 = m_zoomWithChain->isChecked();
  o.m_bShowsSnapshot = m_showsSnapshot->isChecked();
  o.m_bShowVoltageScale = m_voltageScale->isChecked();
  o.m_bShowTopScale = m_timeScale->isChecked();
  if (m_sweepMode->checkedId() >= 0) o.m_eSweepMode = m_sweepMode->checkedId();
  o.m_bControlChainMag2 = m_chainControl->isChecked();
  // One box sets both chain flags, though Load shows only the control flag.
  o.m_bRespondToChainMag = m_chainControl->isChecked();
  const bool perChannel = !m_sameMag->isChecked();
  CContGridWnd* wnd = m_pane.GetContWnd();
  if (!wnd) {
    // With no window there are no channels to update, so only the record changes; the display
    // always has one column.
    o.m_bUsePerChMagnification = perChannel;
    o.SetDisplayedCellsY(rows, m_pane.GetTrodality());
    o.SetDisplayedCellsX(1, m_pane.GetTrodality());
    return;
  }
  // Magnifications are touched only when the sharing changes, so applying other options leaves
  // them as they are.
  if (perChannel != o.m_bUsePerChMagnification) {
    if (!perChannel) {
      // The value for all is the one the current channel showed.
      const float value = wnd->GetMagnification(m_pane.GetChannel());
      // The flag changes only after the value has been read under per-channel sharing. If the
      // current channel showed 2.0, 2.0 becomes the value for all.
      o.m_bUsePerChMagnification = false;
      wnd->SetMagnification(1, value, true);
    } else {
      // The flag is set before the loop so that the window already works per channel. Channels
      // count from 1, and each starts from the magnification they shared.
      o.m_bUsePerChMagnification = true;
      const int channels = wnd->Geometry().ChannelCount();
      for (int ch = 1; ch <= channels; ++ch) wnd->SetMagnification(ch, o.m_fMagnificationForSrc, false);
    }
  }
  // Comes last, when the other options are already in the record.
  wnd->SetDisplayedCells(rows, 1);
}
