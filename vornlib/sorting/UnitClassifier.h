#pragma once
// Automatic unit finding on a snapshot of spikes: the interface the four
// algorithms share, and the routines they have in common. A client keeps one
// prototype per algorithm and classifies with a fresh copy of it, so a run
// never disturbs the prototype. All working memory belongs to one
// classification, so runs on several threads do not interfere.

#include "vornlib/features/FeatureSpace.h"
#include "vornlib/sorting/UnitInfo.h"
#include "vornlib/sorting/UnitMgr.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

namespace unit_finding {
inline constexpr int kNone = 0;
inline constexpr int kValleySeeking = 100;
inline constexpr int kTDistEM = 200;
inline constexpr int kStdEM = 300;
inline constexpr int kPeakSeeking = 400;
}  // namespace unit_finding

// A seed the user placed in the feature plane, in feature units.
struct SeedPoint {
  float x;
  float y;
};

class UnitClassifier : public UnitMgr<UnitInfo> {
 public:
  // The highest unit a spike can carry: 255 marks an invalid spike.
  static constexpr int kMaxUnits = 254;

  UnitClassifier() = default;
  // Parameters only; units and the feature space stay with the prototype.
  explicit UnitClassifier(const UnitClassifier& prototype) : m_bUse3D(prototype.m_bUse3D) {}

  // Finds the units of nSpikes spikes back to back in spikes (each as many
  // VDPs as the first one's trodality), writes each spike's unit into its
  // unit byte and fills the unit records. nSeeds is -1 without seeds; extra
  // is unused. False when the algorithm refuses; nothing changes then.
  virtual bool Classify(int nSpikes, std::span<std::uint8_t> spikes, int nSeeds, const SeedPoint* seeds,
                        int extra);

  int m_nUnitFindingCode = unit_finding::kNone;
  // Not owned; set by the caller before every Classify.
  FeatureSpace* m_pFeatureSpace = nullptr;
  bool m_bUse3D = false;
};

namespace unit_classifier {

// The spikes of one classification, each as its whole bytes.
struct SpikeBlock {
  std::vector<std::span<std::uint8_t>> events;
  std::uint8_t sourceId = 0;
  std::uint16_t channel = 0;
};

// Splits the block into its events; false when the bytes end before nSpikes do.
bool SplitSpikes(int nSpikes, std::span<std::uint8_t> spikes, SpikeBlock& out);
// Feature points of every event, scaled; z stays empty unless threeD.
struct Points {
  std::vector<double> x, y, z;
};
Points ComputePoints(const FeatureSpace& fs, const SpikeBlock& block, bool threeD, double scale);
// Adds units 1..nUnits, writes every spike's unit byte and fills m_spikes.
// units holds one entry per event, 0 unsorted.
void Publish(UnitClassifier& owner, const SpikeBlock& block, std::span<const std::uint8_t> units, int nUnits);
// Refusal text to the process log at level 0.
void LogRefusal(int line, const char* text);
// The feature-space guards every algorithm shares, logged with the
// algorithm's name ("Valley Seeking", ...). checkDims refuses a
// three-dimensional run on fewer than three definitions.
bool FeaturesReady(const UnitClassifier& c, std::uint16_t channel, const char* name, bool checkDims);

// The linear congruential generator of the seeding, fixed seed so runs repeat.
class SeedRandom {
 public:
  static constexpr std::uint32_t kSeed = 1392013007u;
  int Next() {
    m_state = m_state * 214013u + 2531011u;
    return int((m_state >> 16) & 0x7fffu);
  }

 private:
  std::uint32_t m_state = kSeed;
};

// Scratch of one classification: the centre table and the labels.
struct ClassifierScratch {
  static constexpr int kMaxCentres = 27;
  static constexpr int kMaxLabelled = 1000;
  std::array<std::array<double, 3>, kMaxCentres> centres{};
  int centreCount = 0;
  std::vector<int> labels;
};

// k-means++ seeding of k centres (k at most n and kMaxCentres).
void SeedCentresPlusPlus(ClassifierScratch& s, const double* x, const double* y, const double* z, int n, int k,
                         bool threeD);
// Lloyd's k-means over the scratch centres; labels into labels, or into the
// scratch labels when null. False (nothing written) for more than 1000 points.
bool AssignNearestCentres(ClassifierScratch& s, const double* x, const double* y, const double* z, bool threeD,
                          int maxIterations, int n, int* labels);

// Bron-Kerbosch with pivoting. Wide enough for every cluster count merging can
// meet (at most 74 clusters survive the minimum size at 33..1000 spikes).
using VertexMask = std::bitset<128>;
struct CliqueSearch {
  std::vector<VertexMask> adjacency;  // one mask per vertex
  std::vector<VertexMask> cliques;    // in the order found
};
void FindMaximalCliques(CliqueSearch& search, VertexMask R, VertexMask P, VertexMask X);

double Digamma(double x);
// log |Gamma(x)|; the sign of Gamma(x) into sign when given.
double LogGamma(double x, int* sign = nullptr);
double Erf(double x);
// Ascending by the first int of each entry, for qsort.
int CompareInts(const void* a, const void* b);

}  // namespace unit_classifier
