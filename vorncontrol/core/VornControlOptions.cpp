/*
 * Moves the program-wide options through a settings exchange, each call naming a key, its member
 * and a default. These defaults stand apart from the member initialisers in the class, so an
 * object that was never exchanged can hold other values than one loaded from empty settings. The
 * fast-updating default is computed from the hardware kind, both in the constructor and in the
 * exchange.
 */
#include "vorncontrol/core/VornControlOptions.h"

// m_bFastUpdating is declared before m_iHardwareKind and so is initialised first; it must take the
// parameter, as the member holds no value yet.
VornControlOptions::VornControlOptions(std::int32_t hardwareKind)
    : m_bFastUpdating(FastUpdatingDefault(hardwareKind)), m_iHardwareKind(hardwareKind) {}

void VornControlOptions::DoPropExchange(SettingsExchange& px) {
  px.ExchangeBool("m_bAutoLoadVrc2", m_bAutoLoadVrc2, false);
  px.ExchangeBool("m_bPersistLayoutToVrc", m_bPersistLayoutToVrc, true);
  px.ExchangeI32("m_AutoLoadMode2", m_AutoLoadMode2, 0);
  px.ExchangeString("m_DefaultVRCFileName2", m_DefaultVRCFileName2, "");
  px.ExchangeBool("m_bScaleTemplatesWithGain", m_bScaleTemplatesWithGain, false);
  px.ExchangeBool("m_bRecollectSpikesAfterChanges2", m_bRecollectSpikesAfterChanges2, false);
  px.ExchangeBool("m_bDisableAutoAfterLoadingVRC", m_bDisableAutoAfterLoadingVRC, true);
  px.ExchangeBool("m_bAutoSpikeSnapshotCollection", m_bAutoSpikeSnapshotCollection, false);
  px.ExchangeBool("m_bMasterModeOverride", m_bMasterModeOverride, false);
  // No locks: the number of entries, then a colon, after which entries would follow.
  px.ExchangeString("m_strLockedChans", m_strLockedChans, "0 :");
  px.ExchangeBool("m_bGangTrodes", m_bGangTrodes, true);
  px.ExchangeBool("m_bShowAutoConfDlg", m_bShowAutoConfDlg, true);
  // Kinds 4 and 8 default to true, others to false. The kind is read at this moment, so
  // SetHardwareKind has to come before the exchange to count.
  px.ExchangeBool("m_bFastUpdating", m_bFastUpdating, FastUpdatingDefault(m_iHardwareKind));
  px.ExchangeBool("m_bAllowVRCSaveDuringDaq", m_bAllowVRCSaveDuringDaq, true);
  px.ExchangeBool("m_bOnlyShowDropsWhileRecording", m_bOnlyShowDropsWhileRecording, false);
  px.ExchangeBool("m_bForceLiveDuringAutoSortSource", m_bForceLiveDuringAutoSortSource, true);
  px.ExchangeBool("m_bEllipsifyDrawnPolygons", m_bEllipsifyDrawnPolygons, false);
  px.ExchangeBool("m_bAutoSaveVRC", m_bAutoSaveVRC, false);
  px.ExchangeBool("m_bAutoSaveVRS", m_bAutoSaveVRS, false);
  px.ExchangeBool("m_bAutoSaveTimestampOffsetFile", m_bAutoSaveTimestampOffsetFile, false);
  px.ExchangeBool("m_bAutoShowComments", m_bAutoShowComments, false);
  px.ExchangeBool("m_bEnableRecordingProtection", m_bEnableRecordingProtection, false);
  px.ExchangeI32("m_recProtectMinutes", m_recProtectMinutes, 1);
  px.ExchangeI32("m_recProtectSecs", m_recProtectSecs, 0);
  px.ExchangeBool("m_bDisplayUserDefinedChanNames", m_bDisplayUserDefinedChanNames, false);
  px.ExchangeI32("m_labelFontSizePoints", m_labelFontSizePoints, 8);
  px.ExchangeI32("m_minFreeDiskSpaceMB", m_minFreeDiskSpaceMB, 256);
  px.ExchangeBool("m_bAutoCreateSpectral3D", m_bAutoCreateSpectral3D, true);
  px.ExchangeBool("m_bAutoCreatePropSS2", m_bAutoCreatePropSS2, true);
  px.ExchangeBool("m_bShowAllPropSSCols", m_bShowAllPropSSCols, true);
}
