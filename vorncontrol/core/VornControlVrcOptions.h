#pragma once
// The options of one experiment: recording files and triggers, feature
// axes, PCA choices and the current sources. They travel in every .vrc file
// as well as in the settings file.

#include "vorncontrol/core/ActionTrigger.h"
#include "vornui/core/SettingsExchange.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class VornControlVrcOptions {
 public:
  static constexpr std::int32_t kFilesKvxOnly = 0;
  static constexpr std::int32_t kFilesKvxAndKv2 = 1;
  static constexpr std::int32_t kFilesKv2Only = 2;
  // Above this many acquisition channels only KV2 files are written.
  static constexpr int kMaxKvxAcquisitionChannels = 256;
  static constexpr std::size_t kSourceKinds = 7;

  // acquisitionChannels gives the acquisition channel count at each
  // exchange; without it the count is 0.
  explicit VornControlVrcOptions(std::function<int()> acquisitionChannels = {});
  virtual ~VornControlVrcOptions() = default;
  VornControlVrcOptions(const VornControlVrcOptions&) = default;
  VornControlVrcOptions& operator=(const VornControlVrcOptions&) = default;

  virtual void DoPropExchange(SettingsExchange& exchange);
  void SetAcquisitionChannelCount(std::function<int()> count) { m_acquisitionChannels = std::move(count); }

  std::string DataDir = "D:\\KorvanData";
  std::int32_t m_iImmedRec = 0;
  std::string m_strDataFilePrefix = "dat";
  std::int32_t m_iDatePrefix = 0;
  std::int32_t m_nextFileSeqNum = 0;
  ActionTrigger m_startTrigger;
  ActionTrigger m_stopTrigger;
  ActionTrigger m_pauseTrigger;
  ActionTrigger m_resumeTrigger;
  bool m_bStartPaused = false;
  bool m_bAllowRestart = false;
  bool m_bAutoReArm = false;
  std::int32_t m_xFeature = 1;
  std::int32_t m_yFeature = 2;
  std::int32_t m_zFeature = 3;
  std::int32_t m_trodalFeatureX = 1025;
  std::int32_t m_trodalFeatureY = 1026;
  bool m_bUseEnhancedPCA = false;
  std::int32_t m_trodalPCAMode = 0;
  bool m_bWhitenPCA = false;
  std::int32_t m_iReqNumContPasses = 1;
  std::array<std::uint8_t, kSourceKinds> m_idCurrSrcForChanType{};
  std::uint8_t m_idCurrSrc = 0;
  std::int32_t m_FileTypesToSave2 = kFilesKvxOnly;
  std::int32_t m_timeOriginEvent = 0;  // 0 recording start, 1 event word, 2-33 single-bit events 1-32
  std::int32_t m_timeOriginWordValue = 1;

 private:
  std::function<int()> m_acquisitionChannels;
};
