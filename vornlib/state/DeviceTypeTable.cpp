/*
 * Holds the fixed catalogue of device types and answers questions about it. On first use the
 * table's constructor runs a series of functions that append rows, then sorts the rows by code so
 * that Find can search by halves. Similar devices are built by small helpers that return a filled
 * row, which the caller may adjust before adding it. Fields a row doesn't name keep the defaults
 * of DeviceTypeInfo, and the capability tests read a zero field or an empty list as a missing
 * ability. After construction the shared table is const, so lookups need no locking.
 */
#include "vornlib/state/DeviceTypeTable.h"

#include "vornlib/packets/Vdp.h"

#include <algorithm>
#include <iterator>

namespace {

// Categories.
constexpr std::uint32_t kDigitalElectronics = 1;
// Category numbers index the name list in DeviceCategoryName, so changing one also changes the
// name shown for it. The gaps at 4 and at 10 to 12 have names there, but no row uses them.
constexpr std::uint32_t kAnalogElectronics = 2;
constexpr std::uint32_t kDigitalInputOutput = 3;
constexpr std::uint32_t kAdvancers = 5;
constexpr std::uint32_t kElectrodes = 6;
constexpr std::uint32_t kHeadStages = 7;
constexpr std::uint32_t kAmplifiers = 8;
constexpr std::uint32_t kDigitizers = 9;
constexpr std::uint32_t kSoftware = 13;
constexpr std::uint32_t kLegacyHardware = 14;

// Signal kinds.
constexpr std::uint32_t kNoSignal = 0;
// Signal kinds index the list in SignalTypeName in the same way. A new kind goes after
// kCoordinates, together with its name and the assertion that counts the names.
constexpr std::uint32_t kAnalogRaw = 1;
constexpr std::uint32_t kDigitized = 2;
constexpr std::uint32_t kSpikeSegments = 3;
constexpr std::uint32_t kSortedSpikes = 4;
constexpr std::uint32_t kDigitalRaw = 5;
constexpr std::uint32_t kDigital = 6;
constexpr std::uint32_t kVariables = 7;
constexpr std::uint32_t kCoordinates = 8;

// Scopes, as the parameter table numbers them.
constexpr std::uint32_t kScopeAlways = 0;
constexpr std::uint32_t kScopeDevice = 1;
constexpr std::uint32_t kScopeSource = 2;
constexpr std::uint32_t kScopeChannel = 3;

// Filter types start at 1 because HasCapability takes a type of 0 to mean that the filter is
// absent.
constexpr std::uint32_t kButterworth = 1;
constexpr std::uint32_t kBessel = 2;

// These start at 1 for the same reason: a digitizing value of 0 means that the device doesn't
// digitize.
constexpr std::uint32_t kSimultaneous = 1;
constexpr std::uint32_t kSwept = 2;

using device_gain_mode::Continuous;
using device_gain_mode::Discrete;
using device_gain_mode::Fixed;
using device_package::BuiltIn;
using device_package::Module;
using device_package::None;

// One module serves every row of the older acquisition hardware, one every
// auxiliary analog input.
const char* const kLegacyModule = "KorvanLegacy.so";
const char* const kAuxAnalogModule = "AuxAnalog.so";

// Multiples of step from 1 to count, so gainSteps(250, 32) runs from 250 to 8000. With a positive
// step the list rises, which the gain lookups need for their binary search.
std::vector<float> gainSteps(float step, int count) {
  std::vector<float> gains;
  for (int i = 1; i <= count; ++i) gains.push_back(step * float(i));
  return gains;
}

// The plate's 16 x 4 positions, column after column.
std::vector<std::uint16_t> plateArrangement() {
  // Positions are numbered from 1 along the rows but listed down the columns: the first column
  // gives 1, 5, 9 up to 61, the second starts at 2, and the last entry is 64.
  std::vector<std::uint16_t> positions;
  for (std::uint16_t column = 0; column < 4; ++column)
    for (std::uint16_t row = 0; row < 16; ++row) positions.push_back(std::uint16_t(row * 4 + column + 1));
  return positions;
}

// The suffix is the gain written as text and goes into name, description and symbol, so it must
// agree with g. The default gain is the smallest step: for g = 10 the list runs from 10 to 320.
DeviceTypeInfo legacySpikeInput(std::uint16_t code, float g, const char* suffix) {
  // Designated initialisers must follow the order in which DeviceTypeInfo declares its fields,
  // here and in the other rows; a field added out of order doesn't compile.
  return {.code = code,
          .name = std::string("Legacy Spike Input x") + suffix,
          .description = std::string("Spike inputs of the older Korvan acquisition hardware, gains in steps of ") + suffix,
          .package = Module,
          .module = kLegacyModule,
          .symbol = std::string("DEV_LEGACY_SPIKE_X") + suffix,
          .channelsPerPart = 16,
          .category = kLegacyHardware,
          .inputSignal = kAnalogRaw,
          .outputSignal = kSpikeSegments,
          .producedDataTypes = {VDPTYPE_SPIKE},
          .sourceLabel = "Spikes",
          .gainMode = Discrete,
          .gainScope = kScopeChannel,
          .defaultGain = g,
          .gains = gainSteps(g, 32),
          .filteringScope = kScopeChannel,
          .switchable = 1,
          .lowPass = {.type = kButterworth},
          .digitizing = kSimultaneous,
          .digitizingOption = 1,
          .resolution = 12,
          .voltageRange = {-3.0f, 3.0f},
          .thresholdingModes = {1}};
}

// A stage with a single gain. That gain is both the default and the whole list, so the two gain
// lookups return it for whatever value is asked. The name doubles as the description, and no
// module is set because the package is None.
DeviceTypeInfo fixedGainStage(std::uint16_t code, const char* name, const char* symbol, std::uint16_t channels,
                              std::uint32_t category, float gain) {
  return {.code = code,
          .name = name,
          .description = name,
          .package = None,
          .symbol = symbol,
          .channelsPerPart = channels,
          .category = category,
          .inputSignal = kAnalogRaw,
          .outputSignal = kAnalogRaw,
          .gainMode = Fixed,
          .gainScope = kScopeDevice,
          .defaultGain = gain,
          .gains = {gain}};
}

// The auxiliary input cards differ only in what is passed in: channels, frequency and voltage
// range. Their gain fields are not set here, and enabling works channel by channel.
DeviceTypeInfo auxAnalogInput(std::uint16_t code, const char* name, const char* symbol, std::uint16_t channels,
                              std::uint32_t frequency, DeviceTypeInfo::VoltageRange range) {
  return {.code = code,
          .name = name,
          .description = std::string("Auxiliary analog inputs: ") + name,
          .package = Module,
          .module = kAuxAnalogModule,
          .symbol = symbol,
          .channelsPerPart = channels,
          .maxParts = 2,
          .category = kDigitizers,
          .inputSignal = kAnalogRaw,
          .outputSignal = kDigitized,
          .enablingScope = kScopeChannel,
          .producedDataTypes = {VDPTYPE_ANALOG_DEMUX_CONT},
          .sourceLabel = "AI",
          .digitizing = kSwept,
          .digitizingOption = 1,
          .resolution = 16,
          .frequency = frequency,
          .voltageRange = range};
}

// The two boxes built by this helper share gains, resolution and voltage range and differ in
// identity and maxParts. The gains are listed in rising order for the lookups.
DeviceTypeInfo voltara(std::uint16_t code, const char* name, const char* description, const char* symbol,
                       std::uint16_t maxParts) {
  return {.code = code,
          .name = name,
          .description = description,
          .package = Module,
          .module = "Voltara.so",
          .symbol = symbol,
          .channelsPerPart = 16,
          .maxParts = maxParts,
          .category = kDigitizers,
          .inputSignal = kAnalogRaw,
          .outputSignal = kDigitized,
          .enablingScope = kScopeChannel,
          .producedDataTypes = {VDPTYPE_ANALOG_DEMUX_CONT},
          .gainMode = Discrete,
          .gainScope = kScopeDevice,
          .defaultGain = 1.0f,
          .gains = {50.0f, 250.0f, 1000.0f},
          .digitizing = kSimultaneous,
          .digitizingOption = 1,
          .resolution = 16,
          .frequency = 40000,
          .voltageRange = {-5.0f, 5.0f}};
}

// A software processing stage on continuous data.
DeviceTypeInfo widebandFilter(std::uint16_t code, const char* name, const char* description, const char* module,
                              const char* symbol) {
  // Starts as a stage that takes continuous data and gives continuous data. Callers set the filter
  // they need, and the thresholding and sorting rows also replace signals and data types, because
  // they produce spikes.
  return {.code = code,
          .name = name,
          .description = description,
          .package = Module,
          .module = module,
          .symbol = symbol,
          .maxParts = 1,
          .category = kSoftware,
          .inputSignal = kDigitized,
          .outputSignal = kDigitized,
          .enablingScope = kScopeChannel,
          .acceptedDataTypes = {VDPTYPE_ANALOG_DEMUX_CONT},
          .producedDataTypes = {VDPTYPE_ANALOG_DEMUX_CONT}};
}

// A part with no software behind it: the row gets no module, input signal or data types, only the
// signal it puts out.
DeviceTypeInfo passive(std::uint16_t code, const char* name, const char* description, const char* symbol,
                       std::uint16_t channels, std::uint32_t category, std::uint32_t output) {
  return {.code = code,
          .name = name,
          .description = description,
          .package = None,
          .symbol = symbol,
          .channelsPerPart = channels,
          .category = category,
          .outputSignal = output};
}

// Adds trodality to a passive part and fixes its output as raw analog. The callers pass 1, 2 or 4,
// so HasCapability(Trodality) is true for these rows.
DeviceTypeInfo electrode(std::uint16_t code, const char* name, const char* description, const char* symbol,
                         std::uint16_t channels, std::uint32_t trodality) {
  DeviceTypeInfo e = passive(code, name, description, symbol, channels, kElectrodes, kAnalogRaw);
  e.trodality = trodality;
  return e;
}

// The order of rows within these functions, and of the functions themselves, is free, because the
// constructor sorts afterwards. What matters is that a code is used once, since Find returns a
// single row.
void addSoftwareRows(std::vector<DeviceTypeInfo>& rows) {
  // Code 0 is kept in the list, but Find never returns this row.
  rows.push_back({.code = 0,
                  .name = "Null Device",
                  .description = "A reserved physical device code",
                  .package = Module,
                  .symbol = "DEV_NONE"});
  rows.push_back({.code = 1,
                  .name = "Software Heartbeater",
                  .description = "Software-only Heartbeat Event Generator",
                  .package = BuiltIn,
                  .symbol = "DEV_SOFT_HEARTBEATER",
                  .channelsPerPart = 1,
                  .maxParts = 1,
                  .category = kSoftware,
                  .outputSignal = kDigital,
                  .enablingScope = kScopeSource,
                  .producedDataTypes = {VDPTYPE_DIGITALBIT},
                  .hasOptions = 1,
                  .optionsTitle = "Heartbeat Options"});
  rows.push_back({.code = 3,
                  .name = "Keyboard Event Generator",
                  .description = "Keyboard Event Generator",
                  .package = BuiltIn,
                  .symbol = "DEV_KEYBOARD_EVENTS",
                  .maxParts = 1,
                  .category = kSoftware,
                  .outputSignal = kCoordinates,
                  .enablingScope = kScopeSource,
                  .producedDataTypes = {VDPTYPE_DIGITALBIT}});
  // The gain is continuous and no steps are listed; with an empty list the gain lookups hand back
  // the requested value unchanged.
  rows.push_back({.code = 500,
                  .name = "Emulo Emulator",
                  .description = "Emulator for an ADC card connected to a signal source",
                  .package = Module,
                  .module = "Emulo.so",
                  .symbol = "DEV_EMULO",
                  .maxParts = 1,
                  .category = kSoftware,
                  .inputSignal = kAnalogRaw,
                  .outputSignal = kDigitized,
                  .enablingScope = kScopeChannel,
                  .producedDataTypes = {VDPTYPE_ANALOG_DEMUX_CONT},
                  .hasOptions = 1,
                  .optionsTitle = "Data Generation Options",
                  .channelRemapping = 2,
                  .gainMode = Continuous,
                  .gainScope = kScopeChannel,
                  .digitizing = kSimultaneous,
                  .digitizingOption = 2,
                  .defaultRate = 40000.0,
                  .resolution = 16,
                  .frequency = 250000,
                  .voltageRange = {-5.0f, 5.0f}});
}

void addAcquisitionRows(std::vector<DeviceTypeInfo>& rows) {
  rows.push_back({.code = 510,
                  .name = "Quellon Cards",
                  .description = "Quellon Cards",
                  .package = Module,
                  .module = "QuellonSDevC.so",
                  .symbol = "DEV_QUELLONS",
                  .channelsPerPart = 64,
                  .maxParts = 2,
                  .category = kDigitizers,
                  .inputSignal = kAnalogRaw,
                  .outputSignal = kDigitized,
                  .enablingScope = kScopeChannel,
                  .producedDataTypes = {VDPTYPE_ANALOG_DEMUX_CONT},
                  .digitizing = kSimultaneous,
                  .digitizingOption = 2,
                  .resolution = 16,
                  .frequency = 40000,
                  .voltageRange = {-2.5f, 2.5f}});
  // Up to 16 parts of 16 channels make 256 channels here, against 4 parts and 64 channels for the
  // small box below.
  rows.push_back(voltara(550, "Korvan Voltara", "Korvan Digitizing Amplifier", "DEV_VOLTARA", 16));
  rows.push_back(voltara(551, "Korvan Mini Voltara", "Korvan Digitizing Amplifier, Small Box", "DEV_MINIVOLTARA", 4));
  // Written out instead of using the helper above because it has another module, a fixed gain and
  // 32 channels per part; 16 parts make the 512 of its symbol.
  rows.push_back({.code = 552,
                  .name = "HSX",
                  .description = "Korvan HSX",
                  .package = Module,
                  .module = "KestraVoltara.so",
                  .symbol = "DEV_KESTRAVOLTARA_512",
                  .channelsPerPart = 32,
                  .maxParts = 16,
                  .category = kDigitizers,
                  .inputSignal = kAnalogRaw,
                  .outputSignal = kDigitized,
                  .enablingScope = kScopeChannel,
                  .producedDataTypes = {VDPTYPE_ANALOG_DEMUX_CONT},
                  .gainMode = Fixed,
                  .gainScope = kScopeAlways,
                  .defaultGain = 1.0f,
                  .gains = {783.0f},
                  .digitizing = kSimultaneous,
                  .digitizingOption = 1,
                  .resolution = 16,
                  .frequency = 40000,
                  .voltageRange = {-5.0f, 5.0f}});
}

void addProcessingRows(std::vector<DeviceTypeInfo>& rows) {
  DeviceTypeInfo spikeSep = widebandFilter(580, "Spike Separator", "Spike Separation from Wideband Digitized Data",
                                           "Divaro.so", "DEV_SPIKE_SEP");
  // Setting a type is enough to make the row answer true for both HighPass and Filtering. The
  // other band is left as it was.
  spikeSep.highPass.type = kBessel;
  rows.push_back(spikeSep);
  DeviceTypeInfo lfpSep = widebandFilter(582, "FP Separator", "FP Separation from Wideband Digitized Data",
                                         "Divaro.so", "DEV_LFP_SEP");
  lfpSep.lowPass.type = kBessel;
  // Of the filter stages, only this one also changes the sampling rate, which is what
  // HasCapability(Resampling) reports.
  lfpSep.resampling = 1;
  rows.push_back(lfpSep);
  DeviceTypeInfo lowpass = widebandFilter(584, "Global Filters", "Lowpass and Notch Filtering for Wideband Data",
                                          "Lowpass.so", "DEV_LOWPASS");
  lowpass.lowPass.type = kBessel;
  rows.push_back(lowpass);
  DeviceTypeInfo aiFilter =
      widebandFilter(585, "AuxAI Filter", "AuxAI Highpass/Lowpass Filter", "Divaro.so", "DEV_AI_FILTER");
  aiFilter.lowPass.type = kBessel;
  aiFilter.sourceLabel = "AIF";
  rows.push_back(aiFilter);

  DeviceTypeInfo thresholder = widebandFilter(600, "Simple Thresholding", "Thresholding Processing Client",
                                              "Crestal.so", "DEV_THRESHOLDER");
  // Only the output side changes: the stage still accepts continuous data but emits spikes, so the
  // next stage has to accept spike packets.
  thresholder.outputSignal = kSpikeSegments;
  thresholder.producedDataTypes = {VDPTYPE_SPIKE};
  thresholder.thresholdingModes = {1};
  rows.push_back(thresholder);
  DeviceTypeInfo sorter =
      widebandFilter(700, "Basic Sorting", "Template and Box Sorting", "Sortiva.so", "DEV_BASIC_SORTER");
  // Both sides are replaced, since the sorter takes spikes and passes on spikes with units. If
  // acceptedDataTypes kept the helper's value, the row would claim to take continuous data.
  sorter.inputSignal = kSpikeSegments;
  sorter.outputSignal = kSortedSpikes;
  sorter.acceptedDataTypes = {VDPTYPE_SPIKE};
  sorter.producedDataTypes = {VDPTYPE_SPIKE};
  // The sort method numbers that SupportsSortMethod looks up: 7 is supported here, 8 is not.
  sorter.sortMethods = {1, 2, 3, 4, 5, 6, 7};
  rows.push_back(sorter);
}

void addInterfaceRows(std::vector<DeviceTypeInfo>& rows) {
  rows.push_back({.code = 11010,
                  .name = "Synaptra/Vidorama Interface",
                  .description = "Korvan Vidorama",
                  .package = Module,
                  .module = "Vidorama.so",
                  .symbol = "DEV_VIDORAMA",
                  .channelsPerPart = 260,
                  .category = kSoftware,
                  .inputSignal = kDigitalRaw,
                  .outputSignal = kDigital,
                  .producedDataTypes = {VDPTYPE_DIGITAL}});
  rows.push_back({.code = 12000,
                  .name = "User Data",
                  .description = "User Data",
                  .package = BuiltIn,
                  .symbol = "DEV_USERDATA",
                  .channelsPerPart = 2,
                  .maxParts = 1,
                  .category = kSoftware,
                  .outputSignal = kDigital,
                  .enablingScope = kScopeSource,
                  .producedDataTypes = {VDPTYPE_NONSYNAPTRAVALUES}});
  // The generic sources go through passive because they have no module. Their output signal is
  // what tells them apart: single bits give raw digital, strobed words give variables, and the
  // analog one gives raw analog.
  rows.push_back(passive(11000, "Generic Digital Bits", "A generic supplier of individual digital bit signals",
                         "DEV_GENERIC_DIGITAL_BITS_ELECTRONICS", 1, kDigitalElectronics, kDigitalRaw));
  rows.push_back(passive(11005, "Generic Digital Strobed Bits", "A generic supplier of strobed digital word signals",
                         "DEV_GENERIC_DIGITAL_STROBED_ELECTRONICS", 1, kDigitalElectronics, kVariables));
  rows.push_back(passive(11500, "Generic Analog", "Placeholder for generic analog electronics",
                         "DEV_GENERIC_ANALOG_ELECTRONICS", 1, kAnalogElectronics, kAnalogRaw));
}

void addElectrodeRows(std::vector<DeviceTypeInfo>& rows) {
  rows.push_back(electrode(50, "Generic N-channel Electrodes", "Generic N-channel Electrodes",
                           "DEV_GENERIC_ELECTRODE", 1, 1));
  rows.push_back(electrode(51, "Generic N-channel Stereotrodes", "Generic N-channel Stereotrodes",
                           "DEV_GENERIC_STEREOTRODE", 2, 2));
  rows.push_back(electrode(52, "Generic N-channel Tetrodes", "Generic N-channel Tetrodes", "DEV_GENERIC_TETRODE", 4,
                           4));
  rows.push_back(electrode(55, "Korvan Single Electrode", "Korvan single-channel electrode", "DEV_KORVAN_ELECTRODE",
                           1, 1));
  // The channel count covers the whole part and trodality the group size, so 32 channels at
  // trodality 4 are eight tetrodes.
  rows.push_back(electrode(56, "Korvan Tetrode Array", "Korvan array of eight tetrodes", "DEV_KORVAN_TETRODE_ARRAY",
                           32, 4));
  DeviceTypeInfo plate =
      electrode(60, "Electrode Plate", "Korvan 64-channel electrode plate", "DEV_ELECTRODE_PLATE", 64, 1);
  plate.electrodePositioning = 2;
  // The size must match the loops in plateArrangement: 16 rows by 4 columns give the 64 channels
  // passed above. Changing one of the three means changing the others.
  plate.arrangementSize = {16, 4};
  plate.channelRemapping = 1;
  plate.plateArrangement = plateArrangement();
  rows.push_back(plate);
  // Built with passive and not with electrode, so its trodality is never set; it moves electrodes
  // and carries no signal.
  rows.push_back(passive(40, "Microdrive", "Electrode advancer", "DEV_MICRODRIVE", 16, kAdvancers, kNoSignal));
}

void addLegacyRows(std::vector<DeviceTypeInfo>& rows) {
  // The three rows differ only in gain step, with lists that end at 32, 320 and 640.
  rows.push_back(legacySpikeInput(10, 1.0f, "1"));
  rows.push_back(legacySpikeInput(11, 10.0f, "10"));
  rows.push_back(legacySpikeInput(12, 20.0f, "20"));
  rows.push_back({.code = 20,
                  .name = "Legacy Digital Events",
                  .description = "Digital event input of the older Korvan acquisition hardware",
                  .package = Module,
                  .module = kLegacyModule,
                  .symbol = "DEV_LEGACY_EVENTS",
                  .channelsPerPart = 300,
                  .category = kLegacyHardware,
                  .inputSignal = kDigitalRaw,
                  .outputSignal = kDigital,
                  .enablingScope = kScopeChannel,
                  .producedDataTypes = {VDPTYPE_DIGITALBIT},
                  .sourceLabel = "Events"});
  rows.push_back({.code = 21,
                  .name = "Legacy Strobed Events",
                  .description = "Strobed event input of the older Korvan acquisition hardware",
                  .package = Module,
                  .module = kLegacyModule,
                  .symbol = "DEV_LEGACY_STROBES",
                  .channelsPerPart = 1,
                  .category = kLegacyHardware,
                  .inputSignal = kVariables,
                  .outputSignal = kCoordinates,
                  .enablingScope = kScopeChannel,
                  .producedDataTypes = {VDPTYPE_DIGITAL},
                  .sourceLabel = "Strobes"});
  // Supports sort methods 2 and 3 only and caps the units at 4, unlike the software sorter, which
  // lists seven methods and sets no cap in its row.
  rows.push_back({.code = 30,
                  .name = "Legacy Sorter",
                  .description = "Spike sorter of the older Korvan acquisition hardware",
                  .package = Module,
                  .module = kLegacyModule,
                  .symbol = "DEV_LEGACY_SORTER",
                  .channelsPerPart = 16,
                  .category = kLegacyHardware,
                  .inputSignal = kSpikeSegments,
                  .outputSignal = kSortedSpikes,
                  .producedDataTypes = {VDPTYPE_SPIKE},
                  .sourceLabel = "Sorter",
                  .sortMethods = {2, 3},
                  .maxUnits = 4});
}

void addAmplifierRows(std::vector<DeviceTypeInfo>& rows) {
  rows.push_back(fixedGainStage(100, "Unity-gain Headstage", "DEV_HEADSTAGE_G1", 0, kHeadStages, 1));
  rows.push_back(fixedGainStage(101, "8-channel Unity-gain Headstage", "DEV_HEADSTAGE_8_G1", 8, kHeadStages, 1));
  rows.push_back(fixedGainStage(200, "Headstage x20", "DEV_HEADSTAGE_G20", 0, kHeadStages, 20));
  rows.push_back(fixedGainStage(203, "32-channel Headstage x20", "DEV_HEADSTAGE_32_G20", 32, kHeadStages, 20));
  rows.push_back(fixedGainStage(204, "Headstage x2", "DEV_HEADSTAGE_G2", 0, kHeadStages, 2));
  rows.push_back(fixedGainStage(400, "Preamplifier x50", "DEV_PREAMP_G50", 0, kAmplifiers, 50));
  rows.push_back(fixedGainStage(401, "Preamplifier x100", "DEV_PREAMP_G100", 0, kAmplifiers, 100));
  rows.push_back(fixedGainStage(402, "32-channel Preamplifier x50", "DEV_PREAMP_32_G50", 32, kAmplifiers, 50));
  rows.push_back(fixedGainStage(403, "32-channel Preamplifier x100", "DEV_PREAMP_32_G100", 32, kAmplifiers, 100));
  rows.push_back(fixedGainStage(460, "16-channel Preamplifier x50", "DEV_PREAMP_16_G50", 16, kAmplifiers, 50));
  rows.push_back(fixedGainStage(461, "16-channel Preamplifier x100", "DEV_PREAMP_16_G100", 16, kAmplifiers, 100));

  // The helper supplies a fixed gain of 1, which remains the default; the mode and the list are
  // then replaced together. Leaving the mode at Fixed would contradict a list of six gains.
  DeviceTypeInfo pga = fixedGainStage(450, "Programmable-gain Preamplifier", "DEV_PGA_PREAMP", 16, kAmplifiers, 1);
  pga.gainMode = Discrete;
  pga.gains = {1, 2, 5, 10, 20, 50};
  rows.push_back(pga);

  DeviceTypeInfo progAmp = fixedGainStage(491, "Programmable Amplifier", "DEV_PROG_AMP", 64, kAmplifiers, 250);
  // Package and module are set together, because the helper describes a stage without a module and
  // this amplifier is driven by one.
  progAmp.package = Module;
  progAmp.module = "ProgAmp.so";
  progAmp.maxParts = 2;
  progAmp.gainMode = Discrete;
  // The gain is chosen per channel here, whereas the helper sets one gain for the device. The
  // steps run from 250 to 8000.
  progAmp.gainScope = kScopeChannel;
  progAmp.gains = gainSteps(250, 32);
  progAmp.referencing = 2;
  rows.push_back(progAmp);
}

void addInputCardRows(std::vector<DeviceTypeInfo>& rows) {
  rows.push_back(auxAnalogInput(530, "Aux Analog Input 32", "DEV_AUX_AI_32", 32, 4000, {0, 0}));
  rows.push_back(auxAnalogInput(531, "Aux Analog Input 4 Fast", "DEV_AUX_AI_4_FAST", 4, 250000, {0, 0}));
  rows.push_back(auxAnalogInput(532, "Aux Analog Input 16 5V", "DEV_AUX_AI_16_5V", 16, 10000, {-5.0f, 5.0f}));
  rows.push_back(auxAnalogInput(533, "Aux Analog Input 16", "DEV_AUX_AI_16", 16, 4000, {0, 0}));
  // Lists two produced data types, whole digital words and single bits, so code that looks for
  // either type finds this card.
  rows.push_back({.code = 1000,
                  .name = "Digital Input Card",
                  .description = "Korvan digital input card",
                  .package = Module,
                  .module = "DigitalInput.so",
                  .symbol = "DEV_DIGITAL_INPUT",
                  .channelsPerPart = 260,
                  .category = kDigitalInputOutput,
                  .inputSignal = kDigitalRaw,
                  .outputSignal = kDigital,
                  .producedDataTypes = {VDPTYPE_DIGITAL, VDPTYPE_DIGITALBIT}});
}

}  // namespace

// Reduces each field to a yes or no: a number counts when it isn't zero, a list when it isn't
// empty. An unknown kind gives false, so a newly defined capability stays unreported until it gets
// a case here.
bool DeviceTypeInfo::HasCapability(int kind) const {
  using namespace device_capability;
  switch (kind) {
    case Options: return hasOptions != 0;
    case Stimulation: return stimulation != 0;
    case Trodality: return trodality != 0;
    case ElectrodePositioning: return electrodePositioning != 0;
    case ChannelRemapping: return channelRemapping != 0;
    case Referencing: return referencing != 0;
    case Gain: return gainMode != 0;
    // True when at least one of the three filters is present, so it can be true while HighPass and
    // LowPass are both false, as for a device with only a notch filter.
    case Filtering: return highPass.type != 0 || lowPass.type != 0 || notch.present != 0;
    case HighPass: return highPass.type != 0;
    case LowPass: return lowPass.type != 0;
    case Digitizing: return digitizing != 0;
    case Resampling: return resampling != 0;
    case Thresholding: return !thresholdingModes.empty();
    case Sorting: return !sortMethods.empty();
    default: return false;
  }
}

// A linear search, so sortMethods needs no particular order. An empty list gives false for each
// method.
bool DeviceTypeInfo::SupportsSortMethod(std::uint16_t sortMethod) const {
  return std::find(sortMethods.begin(), sortMethods.end(), sortMethod) != sortMethods.end();
}

// Rounds a wanted gain up to one the device offers. With gains 50, 250 and 1000, a request for 100
// gives 250, and 250 gives 250 itself. The list must be in rising order.
float DeviceTypeInfo::GetGainAtOrAbove(float value) const {
  if (gains.empty()) return value;
  const auto it = std::lower_bound(gains.begin(), gains.end(), value);
  // Above the largest gain there is nothing to round up to, so the largest is returned: 2000 gives
  // 1000. The result can therefore be lower than the value asked for.
  return it == gains.end() ? gains.back() : *it;
}

// Rounds down instead, under the same need for a rising list. With 50, 250 and 1000, a request for
// 100 gives 50.
float DeviceTypeInfo::GetGainAtOrBelow(float value) const {
  if (gains.empty()) return value;
  // The search finds the first gain greater than the value, so the entry before it is the answer
  // and an exact match such as 250 is kept. If even the first gain is greater, as for 20, no
  // earlier entry exists and the smallest, 50, is returned.
  const auto it = std::upper_bound(gains.begin(), gains.end(), value);
  return it == gains.begin() ? gains.front() : *(it - 1);
}

// Returns null for a number beyond the list, so callers must test the result before printing it.
// Category 0 is valid and gives "None".
const char* DeviceCategoryName(std::uint32_t category) {
  // The last category holds the older acquisition hardware of the maker.
  static constexpr const char* kNames[] = {
      "None",       "Digital Electronics", "Analog Electronics",    "Digital Input/Output", "Stimulators",
      "Advancers",  "Electrodes",          "HeadStages",            "Amplifiers",           "Digitizers",
      "Digitizing Amplifiers", "Analog Output", "Hardware",         "Software",             "Legacy Hardware"};
  // Ties the 15 names to the highest category number, 14. It catches a name added or dropped, but
  // not two names swapped.
  static_assert(std::size(kNames) == kLegacyHardware + 1);
  return category < std::size(kNames) ? kNames[category] : nullptr;
}

// Works like DeviceCategoryName: 0 to 8 give a name, and 9 or more gives null.
const char* SignalTypeName(std::uint32_t signalType) {
  static constexpr const char* kNames[] = {"None",          "Analog Raw",  "Digitized", "Spike Segments", "Sorted Spikes",
                                           "Digital Raw",   "Digital",     "Variables", "Coordinates"};
  static_assert(std::size(kNames) == kCoordinates + 1);
  return signalType < std::size(kNames) ? kNames[signalType] : nullptr;
}

DeviceTypeTable::DeviceTypeTable() {
  // The functions below add 50 rows in all, so the vector never has to grow and move them. A
  // larger table would still work, at the cost of one reallocation.
  m_entries.reserve(50);
  addSoftwareRows(m_entries);
  addAcquisitionRows(m_entries);
  addProcessingRows(m_entries);
  addInterfaceRows(m_entries);
  addElectrodeRows(m_entries);
  addLegacyRows(m_entries);
  addAmplifierRows(m_entries);
  addInputCardRows(m_entries);
  // Must come after the last row is added, because Find relies on the order by code. Being stable,
  // the sort would keep rows with equal codes in the order they were added, and Find would return
  // the first.
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const DeviceTypeInfo& a, const DeviceTypeInfo& b) { return a.code < b.code; });
}

// The table lives until the program's static objects are destroyed and is never changed, so row
// pointers obtained through it can be kept. Threads that arrive during the first call wait until
// the table is complete.
const DeviceTypeTable& DeviceTypeTable::Instance() {
  // Built on first use under the initialisation guard of the language.
  static const DeviceTypeTable table;
  return table;
}

// Returns a pointer into the table's own rows, or null when the code is unknown. The caller
// doesn't own the row.
const DeviceTypeInfo* DeviceTypeTable::Find(std::uint16_t code) const {
  if (code == 0) return nullptr;  // the null device is listed but never found
  const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), code,
                                   [](const DeviceTypeInfo& e, std::uint16_t c) { return e.code < c; });
  // The search stops at the first code not below the one wanted, which may be a different device:
  // 2 isn't listed, so the search lands on 3 and the comparison rejects it. A code above 12000
  // reaches the end, which has to be tested before the row is read.
  if (it == m_entries.end() || it->code != code) return nullptr;
  return &*it;
}
