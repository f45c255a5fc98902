#pragma once
// The client's program-wide behaviour options, exchanged by key with a
// default for each in the section "VornControl" of the settings file.

#include "vornui/core/SettingsExchange.h"

#include <cstdint>
#include <string>

class VornControlOptions {
 public:
  // hardwareKind (1 none, 2 A/D cards, 4 digital amplifiers, 8 headstage
  // amplifiers) decides the fast-updating default.
  explicit VornControlOptions(std::int32_t hardwareKind = 1);
  virtual ~VornControlOptions() = default;
  VornControlOptions(const VornControlOptions&) = default;
  VornControlOptions& operator=(const VornControlOptions&) = default;

  virtual void DoPropExchange(SettingsExchange& exchange);

  // The hardware kind the fast-updating default follows at the next exchange.
  void SetHardwareKind(std::int32_t kind) { m_iHardwareKind = kind; }
  static bool FastUpdatingDefault(std::int32_t hardwareKind) { return hardwareKind == 4 || hardwareKind == 8; }

  bool m_bAutoLoadVrc2 = false;
  bool m_bPersistLayoutToVrc = true;
  std::int32_t m_AutoLoadMode2 = 0;  // 0 the last-used file, else the default file
  std::string m_DefaultVRCFileName2;
  bool m_bScaleTemplatesWithGain = false;
  bool m_bRecollectSpikesAfterChanges2 = true;
  bool m_bDisableAutoAfterLoadingVRC = true;
  bool m_bAutoSpikeSnapshotCollection = false;
  bool m_bMasterModeOverride = false;
  std::string m_strLockedChans = "0 :";
  bool m_bGangTrodes = true;
  bool m_bShowAutoConfDlg = true;
  bool m_bFastUpdating;
  bool m_bAllowVRCSaveDuringDaq = false;
  bool m_bOnlyShowDropsWhileRecording = false;
  bool m_bForceLiveDuringAutoSortSource = true;
  bool m_bEllipsifyDrawnPolygons = false;
  bool m_bAutoSaveVRC = false;
  bool m_bAutoSaveVRS = false;
  bool m_bAutoSaveTimestampOffsetFile = false;
  bool m_bAutoShowComments = false;
  bool m_bEnableRecordingProtection = false;
  std::int32_t m_recProtectMinutes = 1;
  std::int32_t m_recProtectSecs = 0;
  bool m_bDisplayUserDefinedChanNames = false;
  std::int32_t m_labelFontSizePoints = 8;  // 4 to 24
  std::int32_t m_minFreeDiskSpaceMB = 256;
  bool m_bAutoCreateSpectral3D = true;
  bool m_bAutoCreatePropSS2 = true;
  bool m_bShowAllPropSSCols = true;

 private:
  std::int32_t m_iHardwareKind;
};
