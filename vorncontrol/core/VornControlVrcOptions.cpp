/*
 * Exchanges one experiment's options by key and settles which recording file types may be used.
 * The triggers exchange their own settings under a name passed to them, and the file types are
 * checked against the acquisition channel count, asked of the supplied function at each exchange.
 */
#include "vorncontrol/core/VornControlVrcOptions.h"

#include <string>

VornControlVrcOptions::VornControlVrcOptions(std::function<int()> acquisitionChannels)
    : m_acquisitionChannels(std::move(acquisitionChannels)) {}

void VornControlVrcOptions::DoPropExchange(SettingsExchange& px) {
  px.ExchangeString("DataDir", DataDir, "D:\\KorvanData");
  px.ExchangeI32("m_iImmedRec", m_iImmedRec, 0);
  px.ExchangeString("m_strDataFilePrefix", m_strDataFilePrefix, "dat");
  px.ExchangeI32("m_iDatePrefix", m_iDatePrefix, 0);
  px.ExchangeI32("m_nextFileSeqNum", m_nextFileSeqNum, 0);
  // Four objects of one type share the exchange, so each gets its own name.
  m_startTrigger.DoPropExchange(px, "Start");
  m_stopTrigger.DoPropExchange(px, "Stop");
  m_pauseTrigger.DoPropExchange(px, "Pause");
  m_resumeTrigger.DoPropExchange(px, "Resume");
  px.ExchangeBool("m_bStartPaused", m_bStartPaused, false);
  px.ExchangeBool("m_bAllowRestart", m_bAllowRestart, false);
  px.ExchangeBool("m_bAutoReArm", m_bAutoReArm, false);
  px.ExchangeI32("m_xFeature", m_xFeature, 1);
  px.ExchangeI32("m_yFeature", m_yFeature, 2);
  px.ExchangeI32("m_zFeature", m_zFeature, 3);
  px.ExchangeI32("m_trodalFeatureX", m_trodalFeatureX, 1025);
  px.ExchangeI32("m_trodalFeatureY", m_trodalFeatureY, 1026);
  px.ExchangeBool("m_bUseEnhancedPCA", m_bUseEnhancedPCA, false);
  px.ExchangeI32("m_trodalPCAMode", m_trodalPCAMode, 0);
  px.ExchangeBool("m_bWhitenPCA", m_bWhitenPCA, false);
  px.ExchangeI32("m_iReqNumContPasses", m_iReqNumContPasses, 1);
  // One source id per kind, under keys ending in 0 to 6.
  for (std::size_t kind = 0; kind < kSourceKinds; ++kind) {
    const std::string key = "m_idCurrSrcForChanType_" + std::to_string(kind);
    px.ExchangeU8(key.c_str(), m_idCurrSrcForChanType[kind], 0);
  }
  px.ExchangeU8("m_idCurrSrc", m_idCurrSrc, 0);
  // The limit below has to follow this call, since a load overwrites the member. With 256 channels
  // a loaded 1 (KVX and KV2) stays; with 257 it becomes 2 (KV2 only).
  px.ExchangeI32("m_FileTypesToSave2", m_FileTypesToSave2, kFilesKv2Only);
  // KVX files cannot hold more channels; what was stored stays as it was.
  if (m_acquisitionChannels && m_acquisitionChannels() > kMaxKvxAcquisitionChannels)
    m_FileTypesToSave2 = kFilesKv2Only;
  px.ExchangeI32("m_timeOriginEvent", m_timeOriginEvent, 0);
  px.ExchangeI32("m_timeOriginWordValue", m_timeOriginWordValue, 1);
}
