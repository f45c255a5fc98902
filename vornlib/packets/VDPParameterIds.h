/*
 * Names the 16-bit parameter ids that packets carry and that the parameter table is keyed by. Each
 * constant has one row in that table, built from the constant itself, so adding, removing or
 * renumbering one also means changing its row. The numbers are packet data: a changed value no
 * longer matches packets that carry the old one. They rise down the list but leave wide gaps, so
 * they serve as search keys and not as array indexes.
 */
#pragma once
// Parameter ids of Cfg, Cmd, Var, ErrVar and Summary packets (the u16 at 4).
// Ids below 100 address the server itself; 100 and above address sources.

#include <cstdint>

namespace vdp_param {

// Zero is a real id with its own table row, yet GetUnitParameterForSortMethod also returns 0 for
// "no parameter". Code that takes an id from there must test for 0 before looking it up.
inline constexpr std::uint16_t NOOP = 0;
inline constexpr std::uint16_t STATEDUMP_MARKER = 1;
inline constexpr std::uint16_t VORNUS_STATE = 2;
// 10 to 13 and 20 to 23 run in parallel: name, version, comment and date of the creating software,
// then the same four for the reprocessing software, ten higher.
inline constexpr std::uint16_t CREATOR_SOFTWARE_NAME = 10;
inline constexpr std::uint16_t CREATOR_SOFTWARE_VERSION = 11;
inline constexpr std::uint16_t CREATOR_COMMENT = 12;
inline constexpr std::uint16_t CREATOR_DATETIME = 13;
inline constexpr std::uint16_t REPRO_SOFTWARE_NAME = 20;
inline constexpr std::uint16_t REPRO_SOFTWARE_VERSION = 21;
inline constexpr std::uint16_t REPRO_COMMENT = 22;
inline constexpr std::uint16_t REPRO_DATETIME = 23;
inline constexpr std::uint16_t ARM = 98;
inline constexpr std::uint16_t TIMESTAMP_FREQ = 100;
inline constexpr std::uint16_t CHANMAP_FILENAME = 101;
inline constexpr std::uint16_t SELECT_SRCCHAN = 105;
inline constexpr std::uint16_t SELECT_UNIT = 106;
inline constexpr std::uint16_t KBEVENT_REQ = 115;
inline constexpr std::uint16_t VRC_OPTIONS = 117;
inline constexpr std::uint16_t VRC_LAYOUT = 118;
inline constexpr std::uint16_t CHAN_MAPPING = 120;
inline constexpr std::uint16_t ADCINPUT_VOLTAGE_RANGE = 130;
inline constexpr std::uint16_t CHANNEL_NAME = 140;
inline constexpr std::uint16_t SAMPLING_FREQ = 150;
inline constexpr std::uint16_t SAMPLES_PER_VDP = 160;
inline constexpr std::uint16_t PRETHRESHOLD_SAMPLES = 165;
inline constexpr std::uint16_t ENABLE = 170;
inline constexpr std::uint16_t RECORD_ENABLE = 175;
inline constexpr std::uint16_t GAIN = 180;
inline constexpr std::uint16_t FILTER = 190;
inline constexpr std::uint16_t FILTER_PARAMS = 191;
inline constexpr std::uint16_t THRESHOLD = 200;
inline constexpr std::uint16_t SIG = 210;
inline constexpr std::uint16_t SIGNAME = 211;
inline constexpr std::uint16_t TRODALITY = 220;
inline constexpr std::uint16_t CHANNEL_MAP = 225;
inline constexpr std::uint16_t SORT_METHOD = 230;
inline constexpr std::uint16_t SORT_MAX_UNITS = 233;
inline constexpr std::uint16_t SORT_RANGE_START = 234;
// Exclusive end, going by its table description: a start of 8 and an end of 24 cover the 16
// samples 8 to 23.
inline constexpr std::uint16_t SORT_RANGE_END = 235;
inline constexpr std::uint16_t SORT_FEATURESPACE_DEF = 236;
inline constexpr std::uint16_t SORT_PCA = 237;
inline constexpr std::uint16_t SORT_ENABLE = 238;
// 239 to 246 are the ids with scope 4 in the table, so their values differ by unit as well. 247 is
// not among them; its scope is 1.
inline constexpr std::uint16_t UNIT_LINES = 239;
inline constexpr std::uint16_t UNIT_BOXES = 240;
inline constexpr std::uint16_t UNIT_TEMPLATE = 241;
inline constexpr std::uint16_t UNIT_SORT_TOLERANCE = 242;
inline constexpr std::uint16_t UNIT_SORT_POINT_TOLERANCES = 243;
inline constexpr std::uint16_t UNIT_POLYGON = 244;
inline constexpr std::uint16_t UNIT_ELLIPSE = 245;
inline constexpr std::uint16_t UNIT_ELLIPSOID = 246;
inline constexpr std::uint16_t SORT_TRODAL_FEATURESPACE_DEF = 247;
inline constexpr std::uint16_t REFERENCE = 250;
inline constexpr std::uint16_t REFERENCE_DEF = 251;
inline constexpr std::uint16_t DIGITAL_REFERENCE = 252;
inline constexpr std::uint16_t ADC_REMAPPING = 253;
inline constexpr std::uint16_t SETTIMEMARK = 260;
inline constexpr std::uint16_t GETTIMEMARK = 261;
inline constexpr std::uint16_t RECORDING_FILENAME = 270;
inline constexpr std::uint16_t RECORDING_PATHANDFILENAME = 271;
inline constexpr std::uint16_t SORT_QUALITY_J3 = 280;
inline constexpr std::uint16_t SORT_QUALITY_LRATIO = 281;
inline constexpr std::uint16_t SORT_QUALITY_ISODIST = 282;
inline constexpr std::uint16_t SORT_QUALITY_PSEUDOF = 283;
inline constexpr std::uint16_t SORT_ADAPTIVE_UPDATE_WEIGHT = 284;
inline constexpr std::uint16_t SORT_ADAPTIVE_UPDATE_THRESH = 285;
inline constexpr std::uint16_t SORT_ADAPTIVE_ENABLE = 286;
inline constexpr std::uint16_t SORT_QUALITY_PERCENT_SORTED = 287;
inline constexpr std::uint16_t USER_COMMENT = 288;
inline constexpr std::uint16_t NUM_VDPS = 501;
inline constexpr std::uint16_t NUM_VDP_DATABLOCKS = 502;
inline constexpr std::uint16_t MAX_VDP_LENGTH = 503;
inline constexpr std::uint16_t FIRST_TIMESTAMP = 504;
inline constexpr std::uint16_t LAST_TIMESTAMP = 505;
inline constexpr std::uint16_t START_FILEPTR = 506;
inline constexpr std::uint16_t VIDORAMA_DATA = 10000;
inline constexpr std::uint16_t HEARTBEAT_PERIOD = 20000;
inline constexpr std::uint16_t LOGGING = 20001;
inline constexpr std::uint16_t EMULO_GENMETHOD = 20100;
inline constexpr std::uint16_t EMULO_GENFREQ = 20101;
inline constexpr std::uint16_t EMULO_NOISE = 20102;
inline constexpr std::uint16_t HEARTBEAT = 30000;
// Needs the unsigned type: held in a signed 16-bit integer, 60000 would turn into -5536 and match
// no row.
inline constexpr std::uint16_t DROP_COUNT = 60000;
inline constexpr std::uint16_t THROTTLE_SPIKES = 60001;

}  // namespace vdp_param
