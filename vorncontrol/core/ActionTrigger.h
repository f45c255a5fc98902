#pragma once
// One recording trigger of the experiment's options: an action (start, stop,
// pause, resume) that follows a number of input events or a time. The
// options keep four of them, exchanged under their names.

#include "vornui/core/SettingsExchange.h"

#include <cstdint>

class ActionTrigger {
 public:
  static constexpr std::int32_t kUserOnly = 0;
  static constexpr std::int32_t kAfterEvents = 1;
  static constexpr std::int32_t kAfterTime = 2;

  ActionTrigger() = default;
  virtual ~ActionTrigger() = default;
  ActionTrigger(const ActionTrigger&) = default;
  ActionTrigger& operator=(const ActionTrigger&) = default;

  // The six stored keys, each as "<name>_<key>"; without a name, bare.
  virtual void DoPropExchange(SettingsExchange& exchange, const char* name = nullptr);

  std::int32_t m_eRangeMode = kUserOnly;
  std::uint8_t m_idEventSrc = 0;     // 0: any source
  std::uint16_t m_idEventChan = 0;   // 0: any channel
  std::uint16_t m_wStrobeValue = 1;  // what a strobed event must carry
  std::uint32_t m_uiNumEventOccs = 1;
  double m_dAfterSecs = 0.0;

  // Not stored.
  std::uint32_t m_uiOccurrences = 0;
  double m_dTimerStart = -1.0;  // -1: no wait runs
};
