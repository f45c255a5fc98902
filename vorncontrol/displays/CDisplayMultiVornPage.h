#pragma once
// The one page ("MultiVorn Options") of the "MultiVorn View Options" sheet.
// The sheet fills it from the window's settings and reads it back on OK;
// the page keeps every value within its limits and refuses OK otherwise.

#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QButtonGroup;

// What the page edits, in the sheet's units (percentages, sigmas, seconds).
struct MultiVornSheetValues {
  double autoMagSeconds = 10.0;
  int autoMagPercent = 80;
  bool redoAutoMag = false;
  bool bipolarTicks = false;
  bool featureCurrent = false;
  bool selectedToTop = false;
  bool fitChannels = false;
  bool rapidScopes = true;
  bool scopesFillColumn = true;
  bool unitScopes = true;
  bool unitTimelines = true;
  bool showScopes = true;
  bool spikeCounts = true;
  bool countsAsPercent = true;
  bool varianceEnvelopes = false;
  bool transparentLabels = false;
  int featuredPercent = 250;
  int fftSize = 512;
  int oversample = 32;
  double minFreq = 5;
  double maxFreq = 200;
  int varianceWindow = 50;
  int eraseInterval = 10;
  // 0 automatic, 1 in a row, 2 in a column.
  int unitArrangement = 0;
  double envelopeSigmas = 3.0;
  bool fillSpectralGraph = true;
  int shadePercent = 30;
  bool followMagHints = true;
  bool operator==(const MultiVornSheetValues&) const = default;
};

class CDisplayMultiVornPage : public QWidget {
 public:
  static constexpr int kTemplate = 263;

  // A field out of its limits: its text and range, as the refusal says it.
  struct Limit {
    const char* name;
    double low, high;
  };

  explicit CDisplayMultiVornPage(QWidget* parent = nullptr);

  void Load(const MultiVornSheetValues& values);
  // The first field outside its limits, or null when every one is inside.
  const Limit* FindOutOfLimits() const;
  // Refused (the user told which field) when a field is outside its limits.
  bool Validate();
  MultiVornSheetValues Values() const;

  // The editable fields by their dialog ids, for the sheet's users.
  QLineEdit* Field(int id) const;
  QCheckBox* Check(int id) const;
  QButtonGroup* Arrangement() const { return m_arrangement; }

  enum : int {
    kAutoMagSeconds = 1200,
    kAutoMagPercent = 1201,
    kFeaturedPercent = 1202,
    kFftSize = 1203,
    kOversample = 1204,
    kMinFreq = 1205,
    kMaxFreq = 1206,
    kVarianceWindow = 1207,
    kEraseInterval = 1208,
    kEnvelopeSigmas = 1209,
    kShadePercent = 1210,
    kRedoAutoMag = 1220,
    kBipolarTicks,
    kFeatureCurrent,
    kSelectedToTop,
    kFitChannels,
    kRapidScopes,
    kScopesFillColumn,
    kUnitScopes,
    kUnitTimelines,
    kShowScopes,
    kSpikeCounts,
    kCountsAsPercent,
    kVarianceEnvelopes,
    kTransparentLabels,
    kFillSpectralGraph,
    kFollowMagHints,
  };

 private:
  QLineEdit* AddField(int id, const char* text);
  QCheckBox* AddCheck(int id, const char* text);
  double Number(int id) const;

  QButtonGroup* m_arrangement;
};
