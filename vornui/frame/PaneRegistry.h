#pragma once
// The frame's panes keyed by docking-pane id. Walking order is part of the
// behaviour (FindPaneByCommand returns the first match): 17 buckets by
// id mod 17, bucket 0 first, newest entry first within a bucket.

#include <array>
#include <cstdint>
#include <vector>

template <typename Pane>
class PaneRegistry {
 public:
  static constexpr std::uint32_t kBuckets = 17;

  // A second entry under an id replaces the first in place.
  void Insert(std::uint32_t id, Pane* pane) {
    auto& bucket = m_buckets[id % kBuckets];
    for (Entry& e : bucket)
      if (e.id == id) {
        e.pane = pane;
        return;
      }
    bucket.insert(bucket.begin(), Entry{id, pane});
    ++m_count;
  }

  bool Remove(std::uint32_t id) {
    auto& bucket = m_buckets[id % kBuckets];
    for (auto it = bucket.begin(); it != bucket.end(); ++it)
      if (it->id == id) {
        bucket.erase(it);
        --m_count;
        return true;
      }
    return false;
  }

  Pane* Find(std::uint32_t id) const {
    for (const Entry& e : m_buckets[id % kBuckets])
      if (e.id == id) return e.pane;
    return nullptr;
  }

  // Calls fn(id, pane) in registry order until it returns true; the pane it stopped at.
  template <typename Fn>
  Pane* FindIf(Fn fn) const {
    for (const auto& bucket : m_buckets)
      for (const Entry& e : bucket)
        if (fn(e.id, e.pane)) return e.pane;
    return nullptr;
  }

  // A copy in registry order, for walks whose receivers may change the registry.
  std::vector<Pane*> Snapshot() const {
    std::vector<Pane*> panes;
    panes.reserve(m_count);
    for (const auto& bucket : m_buckets)
      for (const Entry& e : bucket) panes.push_back(e.pane);
    return panes;
  }

  std::size_t Size() const { return m_count; }
  void Clear() {
    for (auto& bucket : m_buckets) bucket.clear();
    m_count = 0;
  }

 private:
  struct Entry {
    std::uint32_t id;
    Pane* pane;
  };
  std::array<std::vector<Entry>, kBuckets> m_buckets;
  std::size_t m_count = 0;
};
