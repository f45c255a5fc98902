/*
 * Moves the server's options between memory and the settings document, and turns them into pool
 * sizes and a tick rate. Loading and saving share the same Exchange methods; the SettingsExchange
 * passed in decides the direction. Loading fills the document before the exchange reads it, while
 * saving runs the exchange before the document is written. The sizing functions just read the
 * options, so a changed option shows in their next result.
 */
#include "vornus/engine/VornusOptions.h"

#include "vornlib/base/ProgramPaths.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kDarkBackground = 0x000000;
constexpr std::uint32_t kLightBackground = 0xFFFFFF;
// Red is the low byte: red 0x6E, green and blue 0x40.
constexpr std::uint32_t kGrid = 0x40406E;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlack = 0x000000;

// The product is formed in 64 bits and then capped. 4,194,303 blocks still fit, as 4,294,966,272
// units; one block more would be 2^32 and wrap to 0 in 32 bits, so it gives 0xFFFFFFFF.
std::uint32_t BlocksToUnits(std::uint64_t blocks) {
  return std::uint32_t(std::min<std::uint64_t>(blocks * kUnitsPerPoolBlock, UINT32_MAX));
}

}  // namespace

// The quoted names are the keys in the file. Renaming one makes existing files lose that value and
// fall back to the default given here. Where the header also gives a member a non-zero start
// value, change both together, or an object that has not been loaded will differ from one loaded
// from an empty file.
void VornusOptions::Exchange(SettingsExchange& x) {
  x.ExchangeU32("m_ulConfigPoolSize", m_ulConfigPoolSize, 256);
  x.ExchangeU32("m_ulDefaultPoolSize", m_ulDefaultPoolSize, 16384);
  x.ExchangeU32("m_ulDefaultPrivatePoolSize", m_ulDefaultPrivatePoolSize, 2048);
  x.ExchangeU32("m_uiVornNetPort", m_uiVornNetPort, 13245);
  x.ExchangeString("m_strVornNetAddr", m_strVornNetAddr, "");
  x.ExchangeBool("m_bServerEmulEnabled2", m_bServerEmulEnabled2, true);
  x.ExchangeU32("m_uiServerEmulMMFSize2", m_uiServerEmulMMFSize2, 64);
  x.ExchangeU32("m_maxContRate", m_maxContRate, 1000);
  x.ExchangeBool("m_bMinimizeClientLatency", m_bMinimizeClientLatency, false);
  x.ExchangeBool("m_bDontShowClientLatencyWarning", m_bDontShowClientLatencyWarning, false);
  x.ExchangeU32("m_clientDataWidth", m_clientDataWidth, 12);
  x.ExchangeBool("m_bAutoLoadLastVrs", m_bAutoLoadLastVrs, true);
  x.ExchangeBool("m_bAutoSaveVrs", m_bAutoSaveVrs, false);
  x.ExchangeBool("m_bShowStateMgrLogMsgs", m_bShowStateMgrLogMsgs, false);
  x.ExchangeString("m_mappingFileName", m_mappingFileName, "");
  x.ExchangeU32("m_timeStampResolutionMode", m_timeStampResolutionMode, 1);
  x.ExchangeBool("m_bSuppressFirmwareWarningPopups", m_bSuppressFirmwareWarningPopups, false);
  x.ExchangeU32("m_totalChans", m_totalChans, 64);
  x.ExchangeU32("m_singleChans", m_singleChans, 64);
  x.ExchangeU32("m_stereoChans", m_stereoChans, 0);
  x.ExchangeU32("m_tetrodeChans", m_tetrodeChans, 0);
  x.ExchangeU32("m_passThruChans", m_passThruChans, 0);
  x.ExchangeBool("m_bPassThruVoltageDiv", m_bPassThruVoltageDiv, false);
  x.ExchangeBool("m_bSplit", m_bSplit, false);
  x.ExchangeBool("m_bVDX", m_bVDX, true);
  x.ExchangeBool("m_bUserData", m_bUserData, true);
  x.ExchangeBool("m_bWBLowpass", m_bWBLowpass, false);
  x.ExchangeU32("m_dividerFactor", m_dividerFactor, 1);
  x.ExchangeU32("m_spikeChans", m_spikeChans, 0);
  x.ExchangeU32("m_FPChans", m_FPChans, 0);
  x.ExchangeU32("m_trodalityType", m_trodalityType, 0);
  x.ExchangeU32("m_ADDevice", m_ADDevice, 0);
  x.ExchangeU32("m_HSTGain", m_HSTGain, 0);
  x.ExchangeU32("m_auxAI", m_auxAI, 0);
  x.ExchangeU32("m_numDI", m_numDI, 1);
  x.ExchangeBool("m_bAIFilter", m_bAIFilter, false);
  x.ExchangeBool("m_bAIFilteredOnly", m_bAIFilteredOnly, false);
  // The drive-letter default stands for the same folder under the home folder.
  x.ExchangeString("m_defaultVRSDir", m_defaultVRSDir, MapDriveLetterPath("C:\\KorvanData"));
  // After the older keys, so that older files take these defaults.
  x.ExchangeString("m_strVornNetListenAddr", m_strVornNetListenAddr, "127.0.0.1");
  // Kept as typed and not checked here; VornNetMgr parses it when it starts serving and logs the
  // entries it cannot read.
  x.ExchangeString("m_strVornNetAllowedPeers", m_strVornNetAllowedPeers, "127.0.0.1");
  x.ExchangeU32("m_uiVornNetMaxPeers", m_uiVornNetMaxPeers, 64);
}

// The default text colour, full red and blue, belongs to neither preset, so applying the dark
// preset is not the same as restoring the defaults.
void VornusColorOptions::Exchange(SettingsExchange& x) {
  x.ExchangeColor("m_BkColor", m_BkColor, 0);
  x.ExchangeColor("m_GridColor", m_GridColor, kGrid);
  x.ExchangeColor("m_TextColor", m_TextColor, 0xFF00FF);
}

// Changes the members alone; the colours reach the file with the next SaveServerSettings.
void VornusColorOptions::SetDarkPreset() {
  m_BkColor = kDarkBackground;
  m_GridColor = kGrid;
  m_TextColor = kGreen;
}

void VornusColorOptions::SetLightPreset() {
  m_BkColor = kLightBackground;
  m_GridColor = kGrid;
  m_TextColor = kBlack;
}

// Both classes write into one section, so a key name must not occur in both.
void ExchangeVornusSection(SettingsExchange& root, VornusOptions& options, VornusColorOptions& colors) {
  SettingsExchange section = root.Section(QStringLiteral("Vornus"));
  options.Exchange(section);
  colors.Exchange(section);
}

SettingsFileNames GetServerSettingsFileNames() { return MakeSettingsFileNames("SynaptraServer", "V160"); }

void LoadServerSettings(SettingsDocument& document, const std::string& path, VornusOptions& options,
                        VornusColorOptions& colors) {
  document.LoadFile(QString::fromStdString(path));
  SettingsExchange exchange = SettingsExchange::ForLoading(document);
  ExchangeVornusSection(exchange, options, colors);
}

bool SaveServerSettings(SettingsDocument& document, const std::string& path, VornusOptions& options,
                        VornusColorOptions& colors) {
  // Pass the document that LoadServerSettings filled; a fresh one lacks the other sections, and
  // the file would be written without them.
  SettingsExchange exchange = SettingsExchange::ForStoring(document);
  ExchangeVornusSection(exchange, options, colors);
  return document.SaveFile(QString::fromStdString(path));
}

// The default of 256 blocks gives 262,144 units, which at 16 bytes each is 4 MiB.
std::uint32_t ConfigPoolUnits(const VornusOptions& options) { return BlocksToUnits(options.m_ulConfigPoolSize); }

std::uint32_t DataPoolUnits(const VornusOptions& options, std::uint32_t dataPoolDefBlocks) {
  // With the default option, 0 and 1,000,001 both give 16384 * 1024 = 16,777,216 units, while
  // 1,000,000 is still taken as asked and gives 1,024,000,000.
  const bool useDefault = dataPoolDefBlocks == 0 || dataPoolDefBlocks > kMaxDataPoolDefBlocks;
  return BlocksToUnits(useDefault ? options.m_ulDefaultPoolSize : dataPoolDefBlocks);
}

PrivatePoolSize PrivatePoolUnits(const VornusOptions& options) {
  const std::uint32_t units = BlocksToUnits(options.m_ulDefaultPrivatePoolSize);
  // The default 2048 blocks make 2,097,152 units and pass. 1953 blocks make 1,999,872, so the
  // minimum is returned with the raised flag set; 1954 make 2,000,896 and pass.
  if (units < kMinPrivatePoolUnits) return {kMinPrivatePoolUnits, true};
  return {units, false};
}

double TimestampRate(const VornusOptions& options) {
  // Two seconds are 80,000 ticks at the first rate and 2,000,000 at the second.
  return options.m_timeStampResolutionMode != 0 ? 40000.0 : 1000000.0;
}
