#pragma once
// The server's options that outlive a run, held by the main window and
// exchanged key by key in the section "Vornus" of its settings file, and the
// figures the control cycle derives from them.

#include "vornui/core/SettingsExchange.h"
#include "vornui/core/SettingsFileNames.h"

#include <cstdint>
#include <string>

class VornusOptions {
 public:
  VornusOptions() = default;
  virtual ~VornusOptions() = default;
  VornusOptions(const VornusOptions&) = default;
  VornusOptions& operator=(const VornusOptions&) = default;

  // Every key with its default; a key missing when loading takes it.
  virtual void Exchange(SettingsExchange& exchange);

  std::uint32_t m_ulConfigPoolSize = 256;  // blocks of 1024 units
  std::uint32_t m_ulDefaultPoolSize = 16384;
  std::uint32_t m_ulDefaultPrivatePoolSize = 2048;
  std::string m_strVornNetAddr;
  std::uint32_t m_uiVornNetPort = 13245;
  bool m_bServerEmulEnabled2 = true;
  std::uint32_t m_uiServerEmulMMFSize2 = 64;  // MB
  std::uint32_t m_maxContRate = 1000;         // Hz
  bool m_bMinimizeClientLatency = false;
  bool m_bDontShowClientLatencyWarning = false;
  std::uint32_t m_clientDataWidth = 12;  // bits
  bool m_bAutoLoadLastVrs = true;
  bool m_bAutoSaveVrs = false;
  bool m_bShowStateMgrLogMsgs = false;
  bool m_bSuppressFirmwareWarningPopups = false;
  std::string m_mappingFileName;
  std::uint32_t m_timeStampResolutionMode = 1;  // 1: 25 us ticks, 0: 1 us

  // Topology Wizard answers and the default folder: zero and empty until the
  // settings file is read, which gives them their defaults.
  std::uint32_t m_totalChans = 0;
  std::uint32_t m_singleChans = 0;
  std::uint32_t m_stereoChans = 0;
  std::uint32_t m_tetrodeChans = 0;
  std::uint32_t m_passThruChans = 0;
  bool m_bPassThruVoltageDiv = false;
  bool m_bSplit = false;
  bool m_bVDX = false;
  bool m_bUserData = false;
  bool m_bWBLowpass = false;
  std::uint32_t m_dividerFactor = 0;
  std::uint32_t m_spikeChans = 0;
  std::uint32_t m_FPChans = 0;
  std::uint32_t m_trodalityType = 0;
  std::uint32_t m_ADDevice = 0;
  std::uint32_t m_HSTGain = 0;
  std::uint32_t m_auxAI = 0;
  std::uint32_t m_numDI = 0;
  bool m_bAIFilter = false;
  bool m_bAIFilteredOnly = false;
  std::string m_defaultVRSDir;

  // The VornNet server: the local address it listens on, the peer addresses
  // allowed to join (dotted addresses and networks such as 10.1.2.0/24,
  // separated by commas or blanks) and how many peers it serves at once.
  // Loopback only unless told: a peer in "Config" may redefine the system.
  std::string m_strVornNetListenAddr = "127.0.0.1";
  std::string m_strVornNetAllowedPeers = "127.0.0.1";
  std::uint32_t m_uiVornNetMaxPeers = 64;
};

// Colours of the main window's channel mapper, red in the low byte.
class VornusColorOptions {
 public:
  VornusColorOptions() = default;
  virtual ~VornusColorOptions() = default;
  VornusColorOptions(const VornusColorOptions&) = default;
  VornusColorOptions& operator=(const VornusColorOptions&) = default;

  virtual void Exchange(SettingsExchange& exchange);
  void SetDarkPreset();
  void SetLightPreset();

  std::uint32_t m_BkColor = 0;
  std::uint32_t m_GridColor = 0x40406E;
  std::uint32_t m_TextColor = 0xFF00FF;
};

// The main window's exchange: the section "Vornus" under the document's
// root, the options and then the colours.
void ExchangeVornusSection(SettingsExchange& root, VornusOptions& options, VornusColorOptions& colors);

// The server's settings folder and files ("SynaptraServer", "V160").
SettingsFileNames GetServerSettingsFileNames();

// Reads the settings file into the document (a missing or damaged file gives
// the empty document) and the options from it, every missing key taking its
// default. The document keeps the other sections for the save.
void LoadServerSettings(SettingsDocument& document, const std::string& path, VornusOptions& options,
                        VornusColorOptions& colors);
// Stores the options into the document and writes it; false (logged) when
// the file cannot be written.
bool SaveServerSettings(SettingsDocument& document, const std::string& path, VornusOptions& options,
                        VornusColorOptions& colors);

// Pools are sized in units of 16 bytes, the options in blocks of 1024 units.
// A count that does not fit 32 bits gives 0xFFFFFFFF, a size no pool can be
// made with, instead of a wrapped small one.
constexpr std::uint32_t kUnitsPerPoolBlock = 1024;
constexpr std::uint32_t kMinPrivatePoolUnits = 2'000'000;
constexpr std::uint32_t kMaxDataPoolDefBlocks = 1'000'000;

std::uint32_t ConfigPoolUnits(const VornusOptions& options);
// A DataPoolDef size of 0 or above 1,000,000 blocks stands for the default.
std::uint32_t DataPoolUnits(const VornusOptions& options, std::uint32_t dataPoolDefBlocks);

struct PrivatePoolSize {
  std::uint32_t units;
  bool raised;  // the option was below the minimum (the caller warns)
};
PrivatePoolSize PrivatePoolUnits(const VornusOptions& options);

// Timestamp ticks per second: 40,000 (25 us) for a non-zero mode, else
// 1,000,000 (1 us).
double TimestampRate(const VornusOptions& options);
