/*
 * Builds the options form in code and moves its settings between a MultiVornSheetValues and the
 * widgets. The widgets are the only store: Load writes text and check marks into them, Values
 * parses them again, and both reach them by id through Field and Check. Validate has to pass
 * before Values is called, because a field that holds no number parses to NaN, and converting NaN
 * to int is undefined. Validate walks one table of limits in order and reports the first field
 * that falls outside.
 */
#include "vorncontrol/displays/CDisplayMultiVornPage.h"

#include "vornlib/base/FormatText.h"
#include "vornui/prompts/Prompts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Stands for "no upper end". Validate compares against this exact value to pick the "at least"
// wording, and Number passes only finite values, so no parsed number can exceed it.
constexpr double kUnbounded = std::numeric_limits<double>::max();

// Ties a widget id to its inclusive limits. The order of kLimits decides which field is reported
// when several are out. An id listed there needs a field made by AddField, since Number does not
// test for a missing widget.
struct FieldLimit {
  int id;
  CDisplayMultiVornPage::Limit limit;
};

// The rolling window feeds sqrt(M2 / (window - 1)) and 64 rings of window
// + 1 waveforms a row; the enlargement and the frequencies divide.
constexpr FieldLimit kLimits[] = {
    {CDisplayMultiVornPage::kAutoMagSeconds, {"Auto-Magnify Collection Time", 1, 300}},
    {CDisplayMultiVornPage::kAutoMagPercent, {"Height for Auto-Magnify", 1, 100}},
    {CDisplayMultiVornPage::kFeaturedPercent, {"Enlargement Factor", 1, 100000}},
    {CDisplayMultiVornPage::kFftSize, {"FFT Size", 128, 1024}},
    {CDisplayMultiVornPage::kOversample, {"Oversampling", 2, 128}},
    {CDisplayMultiVornPage::kMinFreq, {"Lowest Frequency", 0, kUnbounded}},
    {CDisplayMultiVornPage::kMaxFreq, {"Highest Frequency", 0, kUnbounded}},
    {CDisplayMultiVornPage::kVarianceWindow, {"Rolling Variance Window", 2, 1000}},
    {CDisplayMultiVornPage::kEraseInterval, {"Scope Erase Interval", 0, 7200}},
    {CDisplayMultiVornPage::kEnvelopeSigmas, {"Envelope Width", 0.5, 6}},
    {CDisplayMultiVornPage::kShadePercent, {"Envelope Shade", 1, 100}},
};

// Ten significant digits keep 2.5 as "2.5". Longer values are rounded, so 0.123456789012 is read
// back by Values as 0.123456789.
QString Text(double value) { return QString::number(value, 'g', 10); }

}  // namespace

// Each id that Load and Values use must get its widget here, since neither tests for a missing
// one. The widgets end up owned by Qt parents, so nothing has to be deleted by hand.
CDisplayMultiVornPage::CDisplayMultiVornPage(QWidget* parent)
    : QWidget(parent), m_arrangement(new QButtonGroup(this)) {
  setWindowTitle(QStringLiteral("MultiVorn Options"));
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  layout->addLayout(left);
  layout->addLayout(right);

  auto* rows = new QGroupBox(QStringLiteral("Rows"));
  auto* rowsLayout = new QVBoxLayout(rows);
  left->addWidget(rows);
  // Adding a box to a group's layout changes its parent from the page to that group. Check still
  // finds it because findChild also searches nested children.
  auto check = [this](QVBoxLayout* to, int id, const char* text) { to->addWidget(AddCheck(id, text)); };
  check(rowsLayout, kFitChannels, "Fit Channels in Window");
  check(rowsLayout, kFeatureCurrent, "Enlarge Current Channel");
  check(rowsLayout, kSelectedToTop, "Move Current Channel to Top");
  check(rowsLayout, kUnitTimelines, "Spike Ticks on Separate Timelines");
  check(rowsLayout, kBipolarTicks, "Bipolar Amplitude Ticks");
  check(rowsLayout, kTransparentLabels, "Transparent Labels");
  check(rowsLayout, kFollowMagHints, "Follow Magnification of Other Views");

  auto* scopes = new QGroupBox(QStringLiteral("Spike Waveform Windows"));
  auto* scopesLayout = new QVBoxLayout(scopes);
  left->addWidget(scopes);
  check(scopesLayout, kShowScopes, "Show Scope Windows");
  check(scopesLayout, kUnitScopes, "Per-Unit Waveform Windows");
  check(scopesLayout, kScopesFillColumn, "Scope Windows Fill Column");
  check(scopesLayout, kRapidScopes, "Rapid-Update Mode for Spike Waveform Windows");
  check(scopesLayout, kSpikeCounts, "Show Unit Spike Counts");
  check(scopesLayout, kCountsAsPercent, "Show Counts as Percent");
  check(scopesLayout, kVarianceEnvelopes, "Show Unit Variance Envelopes");
  auto* arrangement = new QHBoxLayout;
  const struct {
    int id;
    const char* text;
  } radios[] = {{0, "Automatic"}, {1, "Unit Row"}, {2, "Unit Column"}};
  for (const auto& r : radios) {
    auto* radio = new QRadioButton(QString::fromUtf8(r.text));
    radio->setObjectName(QStringLiteral("arrangement%1").arg(r.id));
    // The button id is the unitArrangement value itself, so Load selects by number and checkedId
    // gives the same number back. A new choice also needs the range test in Load widened.
    m_arrangement->addButton(radio, r.id);
    arrangement->addWidget(radio);
  }
  // The radios have no parent widget until their row joins the group's layout here.
  scopesLayout->addLayout(arrangement);

  auto* fields = new QFormLayout;
  right->addLayout(fields);
  auto field = [&](int id, const char* text) { fields->addRow(QString::fromUtf8(text), AddField(id, text)); };
  field(kAutoMagSeconds, "Auto-Magnify Collection Time (s)");
  field(kAutoMagPercent, "Height for Auto-Magnify (%)");
  field(kFeaturedPercent, "Enlargement Factor (%)");
  field(kEraseInterval, "Scope Erase Interval (s)");
  field(kVarianceWindow, "Rolling Variance Window");
  field(kEnvelopeSigmas, "Envelope Width (sigmas)");
  field(kShadePercent, "Envelope Shade (%)");
  field(kFftSize, "FFT Size");
  field(kOversample, "Oversampling");
  field(kMinFreq, "Lowest Frequency (Hz)");
  field(kMaxFreq, "Highest Frequency (Hz)");
  right->addWidget(AddCheck(kRedoAutoMag, "Redo Auto-Magnify when a Channel is Added"));
  right->addWidget(AddCheck(kFillSpectralGraph, "Fill Spectral Graph"));
  right->addStretch();

  // The spectrogram's sizes are fixed here; rapid update has no interval.
  Field(kFftSize)->setEnabled(false);
  // A disabled field keeps its text, so both sizes are still loaded, checked against their limits
  // and read back.
  Field(kOversample)->setEnabled(false);
  QCheckBox* rapid = Check(kRapidScopes);
  connect(rapid, &QCheckBox::toggled, this, [this](bool on) { Field(kEraseInterval)->setEnabled(!on); });
}

// The id in decimal becomes the object name, which is the key Field searches by: id 1203 is found
// as "1203".
QLineEdit* CDisplayMultiVornPage::AddField(int id, const char*) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::number(id));
  edit->setParent(this);
  return edit;
}

QCheckBox* CDisplayMultiVornPage::AddCheck(int id, const char* text) {
  auto* box = new QCheckBox(QString::fromUtf8(text));
  box->setObjectName(QString::number(id));
  box->setParent(this);
  return box;
}

// Null when the id names no line edit. A check box's id gives null too, because findChild matches
// the type as well as the name.
QLineEdit* CDisplayMultiVornPage::Field(int id) const {
  return findChild<QLineEdit*>(QString::number(id));
}

QCheckBox* CDisplayMultiVornPage::Check(int id) const { return findChild<QCheckBox*>(QString::number(id)); }

// Empty text, trailing letters as in "10 s", and infinities all come back as NaN, so callers have
// a single failure case. Parsing follows the C locale, as Text does, so the decimal separator is a
// point whatever the system's settings.
double CDisplayMultiVornPage::Number(int id) const {
  bool ok = false;
  const double value = Field(id)->text().trimmed().toDouble(&ok);
  return ok && std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

void CDisplayMultiVornPage::Load(const MultiVornSheetValues& v) {
  Field(kAutoMagSeconds)->setText(Text(v.autoMagSeconds));
  Field(kAutoMagPercent)->setText(Text(v.autoMagPercent));
  Field(kFeaturedPercent)->setText(Text(v.featuredPercent));
  Field(kFftSize)->setText(Text(v.fftSize));
  Field(kOversample)->setText(Text(v.oversample));
  Field(kMinFreq)->setText(Text(v.minFreq));
  Field(kMaxFreq)->setText(Text(v.maxFreq));
  Field(kVarianceWindow)->setText(Text(v.varianceWindow));
  Field(kEraseInterval)->setText(Text(v.eraseInterval));
  Field(kEnvelopeSigmas)->setText(Text(v.envelopeSigmas));
  Field(kShadePercent)->setText(Text(v.shadePercent));
  const std::pair<int, bool> checks[] = {
      {kRedoAutoMag, v.redoAutoMag},         {kBipolarTicks, v.bipolarTicks},
      {kFeatureCurrent, v.featureCurrent},   {kSelectedToTop, v.selectedToTop},
      {kFitChannels, v.fitChannels},         {kRapidScopes, v.rapidScopes},
      {kScopesFillColumn, v.scopesFillColumn}, {kUnitScopes, v.unitScopes},
      {kUnitTimelines, v.unitTimelines},     {kShowScopes, v.showScopes},
      {kSpikeCounts, v.spikeCounts},         {kCountsAsPercent, v.countsAsPercent},
      {kVarianceEnvelopes, v.varianceEnvelopes}, {kTransparentLabels, v.transparentLabels},
      {kFillSpectralGraph, v.fillSpectralGraph}, {kFollowMagHints, v.followMagHints}};
  for (const auto& [id, on] : checks) Check(id)->setChecked(on);
  // The toggled signal fires only on a change, so a Load that leaves the rapid box as it was would
  // not run the constructor's handler. Setting the state here covers that case.
  Field(kEraseInterval)->setEnabled(!v.rapidScopes);
  // A stored arrangement outside 0 to 2, such as 5, selects Automatic. The group is exclusive, so
  // checking one button clears the previous one.
  if (QAbstractButton* b = m_arrangement->button(v.unitArrangement >= 0 && v.unitArrangement <= 2 ? v.unitArrangement : 0))
    b->setChecked(true);
}

// Tests the number as typed, before Values drops its fraction, so 1024.5 is refused for a limit of
// 1024. The result points into the static table and needs no freeing.
const CDisplayMultiVornPage::Limit* CDisplayMultiVornPage::FindOutOfLimits() const {
  for (const FieldLimit& f : kLimits) {
    const double value = Number(f.id);
    // NaN (not a number) fails both comparisons' negation.
    if (!(value >= f.limit.low && value <= f.limit.high)) return &f.limit;
  }
  return nullptr;
}

// Prompts for one field at a time; with several out of limits, the next is named on the following
// attempt.
bool CDisplayMultiVornPage::Validate() {
  const Limit* bad = FindOutOfLimits();
  if (!bad) return true;
  const std::string text =
      bad->high == kUnbounded
          ? FormatText("%s: please enter a number of at least %g.", bad->name, bad->low)
          : FormatText("%s: please enter a number between %g and %g.", bad->name, bad->low, bad->high);
  vornui::Prompts::Show(text, vornui::PromptButtons::Ok, vornui::PromptIcon::Warning);
  return false;
}

MultiVornSheetValues CDisplayMultiVornPage::Values() const {
  MultiVornSheetValues v;
  v.autoMagSeconds = Number(kAutoMagSeconds);
  // The conversion drops the fraction, so 80.9 reads as 80. The lower limits of the whole-number
  // fields are whole themselves, so a value that passed Validate stays in range after truncation.
  v.autoMagPercent = int(Number(kAutoMagPercent));
  v.featuredPercent = int(Number(kFeaturedPercent));
  v.fftSize = int(Number(kFftSize));
  v.oversample = int(Number(kOversample));
  v.minFreq = Number(kMinFreq);
  v.maxFreq = Number(kMaxFreq);
  v.varianceWindow = int(Number(kVarianceWindow));
  v.eraseInterval = int(Number(kEraseInterval));
  v.envelopeSigmas = Number(kEnvelopeSigmas);
  v.shadePercent = int(Number(kShadePercent));
  v.redoAutoMag = Check(kRedoAutoMag)->isChecked();
  v.bipolarTicks = Check(kBipolarTicks)->isChecked();
  v.featureCurrent = Check(kFeatureCurrent)->isChecked();
  v.selectedToTop = Check(kSelectedToTop)->isChecked();
  v.fitChannels = Check(kFitChannels)->isChecked();
  v.rapidScopes = Check(kRapidScopes)->isChecked();
  v.scopesFillColumn = Check(kScopesFillColumn)->isChecked();
  v.unitScopes = Check(kUnitScopes)->isChecked();
  v.unitTimelines = Check(kUnitTimelines)->isChecked();
  v.showScopes = Check(kShowScopes)->isChecked();
  v.spikeCounts = Check(kSpikeCounts)->isChecked();
  v.countsAsPercent = Check(kCountsAsPercent)->isChecked();
  v.varianceEnvelopes = Check(kVarianceEnvelopes)->isChecked();
  v.transparentLabels = Check(kTransparentLabels)->isChecked();
  v.fillSpectralGraph = Check(kFillSpectralGraph)->isChecked();
  v.followMagHints = Check(kFollowMagHints)->isChecked();
  // checkedId is -1 while no radio is checked, as on a page that was never loaded, and that reads
  // as 0.
  v.unitArrangement = std::max(0, m_arrangement->checkedId());
  return v;
}
