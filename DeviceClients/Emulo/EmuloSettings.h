#pragma once
// The device's settings as the .vrs file keeps them. The .ddt path is kept
// as written (an older file may give it with a drive letter) and mapped to a
// local path only when the file is opened.

#include "vornus/engine/framework/DevSettings.h"

#include <string>

class EmuloSettings : public DevSettings {
 public:
  EmuloSettings();

  int m_genMethod = 1;
  float m_dSqWvFreq = 10.0f;
  bool m_bLog = false;
  float m_dNoiseAmpl = 0.05f;
  float m_fMinADCVoltage = -5.0f;
  float m_fMaxADCVoltage = 5.0f;
  std::string m_strDDTPath = "C:\\KorvanData\\Korvan\\ddt\\cty2.ddt";
};
