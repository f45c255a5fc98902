/*
 * Owns the builders in a sorted map and passes bulk calls on to each in key order. WriteAllPages
 * has to run before WriteAllIndexes, since a builder's index covers only the pages it has written.
 */
#pragma once
// The page builders of one kind, by (source id, channel) in ascending
// order: the order in which their pages and indexes are written last.

#include "kv2libs/kv2writer/KV2ChannelConsolidator.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

template <class Builder>
class KV2Consolidators {
 public:
  // Null when no builder has this key; the map keeps ownership of what is returned.
  Builder* Find(std::uint8_t source, std::uint16_t channel) const {
    const auto it = m_builders.find(Key(source, channel));
    return it == m_builders.end() ? nullptr : it->second.get();
  }
  Builder* Insert(std::uint8_t source, std::uint16_t channel, std::unique_ptr<Builder> builder) {
    auto& slot = m_builders[Key(source, channel)];
    // A builder already under this key is destroyed, along with its unwritten items and its page
    // list.
    slot = std::move(builder);
    return slot.get();
  }
  void WriteAllPages() {
    for (auto& [key, builder] : m_builders) builder->WritePage();
  }
  void WriteAllIndexes() {
    for (auto& [key, builder] : m_builders) builder->WriteIndex();
  }
  std::int64_t GetLatestTimestamp() const {
    // Starting from 0 means that an empty set, or one with only negative times, gives 0.
    std::int64_t latest = 0;
    for (const auto& [key, builder] : m_builders) latest = std::max(latest, builder->GetLatestTimestamp());
    return latest;
  }
  std::uint64_t GetPendingBytes() const {
    std::uint64_t bytes = 0;
    for (const auto& [key, builder] : m_builders) bytes += builder->GetPendingBytes();
    return bytes;
  }
  template <class Visit>
  void ForEach(Visit&& visit) const {
    // Only the map is const here: the visitor gets a modifiable builder.
    for (const auto& [key, builder] : m_builders) visit(key.first, key.second, *builder);
  }
  std::size_t Size() const { return m_builders.size(); }

 private:
  using KeyType = std::pair<int, int>;
  static KeyType Key(std::uint8_t source, std::uint16_t channel) { return {int(source), int(channel)}; }
  std::map<KeyType, std::unique_ptr<Builder>> m_builders;
};
