#pragma once
// Private to the topology sources: a record of a map of owned records, or
// null.

template <class Map, class K>
auto* findIn(const Map& map, const K& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : it->second.get();
}
