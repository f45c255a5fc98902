/*
 * Registers each field under its own member name, the name its value also goes by in the settings
 * XML.
 */
#include "EmuloSettings.h"

EmuloSettings::EmuloSettings() {
  RegisterInt("m_genMethod", &m_genMethod);
  RegisterFloat("m_dSqWvFreq", &m_dSqWvFreq);
  RegisterBool("m_bLog", &m_bLog);
  RegisterFloat("m_dNoiseAmpl", &m_dNoiseAmpl);
  RegisterFloat("m_fMinADCVoltage", &m_fMinADCVoltage);
  RegisterFloat("m_fMaxADCVoltage", &m_fMaxADCVoltage);
  RegisterString("m_strDDTPath", &m_strDDTPath);
}
