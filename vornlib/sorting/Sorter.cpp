/*
 * Holds the settings sorting works from and walks batches of spikes, passing each valid one to
 * Classify. SortSpikes finds spike boundaries with SpikeBytes, which depends on the current
 * trodality. Unit changes run under UnitLock, while PCA records are created on first use and each
 * is loaded under its own lock. Channel count and trodality should be set before the first
 * successful GetPCA, which fixes the number of records.
 */
#include "vornlib/sorting/Sorter.h"

namespace {

// Bytes of the spike at the front of bytes, stepping trodality VDPs by their
// size rule; 0 when the bytes end before its VDPs do.
std::size_t SpikeBytes(std::span<const std::uint8_t> bytes, int trodality) {
  std::size_t off = 0;
  for (int i = 0; i < trodality; ++i) {
    if (bytes.size() - off < vdp_layout::kHeaderBytes) return 0;
    const std::size_t words = vdp::lengthWords(bytes.data() + off);
    // Compared by subtraction, after the header check, so the unsigned arithmetic cannot wrap.
    if (bytes.size() - off - vdp_layout::kHeaderBytes < 2 * words) return 0;
    // If header and payload fit but the full step would pass the end, the offset stops at the end
    // and the VDP still counts.
    off = std::min(off + vdp::sizeBytes(bytes.data() + off), bytes.size());
  }
  return off;
}

}  // namespace

Sorter::Sorter(std::uint8_t sourceId, int sortMethod) : m_cSourceId(sourceId), m_nSortMethod(sortMethod) {
  for (std::uint16_t i = 0; i < 3; ++i) {
    FeatureDefinition d;
    d.m_wFeature = std::uint16_t(i + 1);
    (void)m_featureSpace.SetDefinition(i, d);
  }
  for (std::uint16_t i = 0; i < 4; ++i) {
    FeatureDefinition d;
    d.m_wFeature = 1025;  // Peak
    d.m_wParam = std::uint16_t(i + 1);
    (void)m_trodalFeatureSpace.SetDefinition(i, d);
  }
  // A plain pointer back to this object, valid only while the sorter stays at its address.
  m_featureSpace.m_pPCASupplier = this;
}

SpikePCA* Sorter::GetPCA(std::uint16_t ch) {
  if (ch == 0 || ch > m_nNumChannels) return nullptr;
  // The acquire load pairs with the release store below: a thread that sees a nonzero count also
  // sees the finished table and skips the mutex. The second check under the mutex keeps two first
  // callers from both building it.
  std::size_t n = m_nPCAs.load(std::memory_order_acquire);
  if (n == 0) {
    std::lock_guard<std::mutex> lock(m_pcaCreation);
    n = m_nPCAs.load(std::memory_order_relaxed);
    if (n == 0) {
      n = std::size_t(m_nNumChannels / m_nTrodality);
      m_pcas.resize(n);
      m_nPCAs.store(n, std::memory_order_release);
    }
  }
  // The trodality may have changed since the records were made.
  const std::size_t index = std::size_t(ch - 1) / std::size_t(m_nTrodality);
  return index < n ? &m_pcas[index] : nullptr;
}

bool Sorter::SetNumUnits(std::uint16_t ch, int n) {
  if (n < 0) return false;
  std::lock_guard<std::recursive_mutex> lock(UnitLock());
  if (n == 0) {
    if (ch != 0) RemoveAllUnits(ch);
    return true;
  }
  // Only ever removes units, highest number first: going from 5 to 3 removes 5, then 4. A count at
  // or above the present one changes nothing.
  for (int u = GetNumUnits(ch); u > n; --u) RemoveUnit(ch, std::uint8_t(u));
  return true;
}

bool Sorter::SortSpikes(int n, std::span<std::uint8_t> spikes) {
  std::size_t off = 0;
  for (int i = 0; i < n; ++i) {
    const std::span<std::uint8_t> rest = spikes.subspan(off);
    const std::size_t bytes = SpikeBytes(rest, m_nTrodality);
    if (bytes == 0) return false;
    // Spikes marked invalid are stepped over unclassified. When a later spike is cut short the
    // call returns false, but those before it have already been classified.
    if (rest[vdp_layout::kUnit] != vdp::kSpikeInvalid) (void)Classify(rest.first(bytes));
    off += bytes;
  }
  return true;
}

bool Sorter::SetUnitEnable(std::uint16_t ch, std::uint8_t u, bool enable) {
  // Under the lock: a classification on another thread reads the flag.
  std::lock_guard<std::recursive_mutex> lock(UnitLock());
  // Unit 0 stands for all units of the channel and succeeds even when there are none.
  if (u != 0) {
    UnitInfo* r = GetUnitInfo(ch, u);
    if (!r) return false;
    r->m_bEnabled = enable;
    return true;
  }
  for (int k = 1; k <= GetNumUnits(ch); ++k)
    if (UnitInfo* r = GetUnitInfo(ch, std::uint8_t(k))) r->m_bEnabled = enable;
  return true;
}

bool Sorter::SetSamplesPerSpike(int n) {
  if (n < 1 || n > kMaxSamplesPerSpike) return false;
  m_nSamplesPerSpike = n;
  return true;
}

bool Sorter::SetTrodality(int n) {
  if (n < 1 || n > kMaxTrodality) return false;
  m_nTrodality = n;
  return true;
}

bool Sorter::SetNumChannels(int n) {
  if (n < 0 || n > kMaxChannels) return false;
  m_nNumChannels = n;
  // Every channel is enabled again, whatever was set before.
  m_channelEnabled.assign(std::size_t(n), true);
  return true;
}

void Sorter::SetSortRangeStart(std::uint16_t sample) {
  m_featureSpace.m_wSortRangeStart = sample;
  m_trodalFeatureSpace.m_wSortRangeStart = sample;
}

void Sorter::SetSortRangeEnd(std::uint16_t sample) {
  m_featureSpace.m_wSortRangeEnd = sample;
  m_trodalFeatureSpace.m_wSortRangeEnd = sample;
}

bool Sorter::SetPCA(std::uint16_t ch, std::span<const std::uint8_t> payload) {
  SpikePCA* pca = GetPCA(ch);
  if (!pca) return false;
  std::lock_guard<std::recursive_mutex> lock(pca->m_lock);
  return pca->SetFromVDP(payload);
}

Sorter::SampleRange Sorter::CompareRange() const {
  const int sps = m_nSamplesPerSpike, start = m_featureSpace.m_wSortRangeStart;
  const int end = m_featureSpace.m_wSortRangeEnd;
  // With 32 samples, 5 to 20 is kept and 5 to 40 becomes 5 to 31. An end at or before the start,
  // such as 5 to 3, also runs to sample 31.
  const int e = end < sps ? end : sps - 1;
  return {start, start < e ? e : sps - 1};
}
