#pragma once
// Parameter packets: Cfg (a value at configuration scope, in the header),
// Cmd (a value or command for a source, channel or unit, at any time), Var
// and ErrVar (timestamped blocks identified by a parameter id), and the Cfg
// packets of parameters 1 and 2 that frame a state dump and report the
// server state.

#include "vornlib/packets/VdpView.h"

#include <bit>
#include <cstdint>
#include <span>

namespace vdp_layout {

// Cfg (20):
//   0   u8    20
//   1   u8    m_cSourceId   0 for system-wide parameters
//   2   u16   m_wLength (0)
//   4   u16   parameter id
//   6   u8    subtype
//   7   u8    0; the state's low byte in the server's announcement of parameter 2
//   8   8     value: u32 A at 8 and u32 B at 12, or a double at 8
namespace cfg {
constexpr std::size_t kParameterId = 4;
constexpr std::size_t kSubType = 6;
constexpr std::size_t kExtra = 7;
constexpr std::size_t kValue = 8;
constexpr std::size_t kValueA = 8;
constexpr std::size_t kValueB = 12;
}  // namespace cfg

// Cmd (22); Var (110) and ErrVar (112) alike with byte 7 = 0:
//   0   u8    22, 110 or 112
//   1   u8    m_cSourceId
//   2   u16   m_wLength
//   4   u16   parameter id
//   6   u8    subtype
//   7   u8    m_cExtra      Cmd: unit, 0 when not unit-specific
//   8   u16   m_wChannel    0 = every channel of the source
//   10  6     48-bit time   u16 bits 32-47, then u32 bits 0-31
//   16  bytes value, as the parameter's formatter reads it
namespace param {
constexpr std::size_t kParameterId = 4;
constexpr std::size_t kSubType = 6;
constexpr std::size_t kUnit = 7;
constexpr std::size_t kChannel = 8;
constexpr std::size_t kTime = 10;
constexpr std::size_t kValue = 16;
}  // namespace param

}  // namespace vdp_layout

namespace vdp {

inline constexpr std::uint16_t kStateDumpMarkerParam = 1;
inline constexpr std::uint16_t kVornusStateParam = 2;
inline constexpr std::uint8_t kAllSources = kAnyByteId;

// The 8 value bytes of a Cfg, as one little-endian 64-bit number.
inline constexpr std::uint64_t cfgWords(std::uint32_t a, std::uint32_t b = 0) {
  return std::uint64_t(b) << 32 | a;
}
inline std::uint64_t cfgDouble(double v) { return std::bit_cast<std::uint64_t>(v); }

struct Cfg {
  std::uint8_t sourceId = 0;
  std::uint16_t parameterId = 0;
  std::uint8_t subtype = VDPSUBTYPE_ACK;
  std::uint8_t extra = 0;
  std::uint64_t value = 0;  // cfgWords or cfgDouble
};
VdpBuffer buildCfg(const Cfg& c);

// Frames a state dump: begin before its first VDP, end after its last.
struct StateDumpMarker {
  bool begin = true;
  std::uint8_t sourceId = 0;  // whose state is dumped; kAllSources for all
  std::uint8_t subtype = VDPSUBTYPE_ACK;
  std::uint8_t tag = 0;  // byte 7, chosen by the writer
};
VdpBuffer buildStateDumpMarker(const StateDumpMarker& m);
VdpBuffer buildStateDumpRequest();
VdpBuffer buildServerStateRequest();
// The server's announcement of its state number.
VdpBuffer buildServerState(std::uint32_t state);

class CfgReader : public View {
 public:
  static os::Result<CfgReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint16_t parameterId() const { return u16(vdp_layout::cfg::kParameterId); }
  std::uint8_t subtype() const { return u8(vdp_layout::cfg::kSubType); }
  std::uint8_t extra() const { return u8(vdp_layout::cfg::kExtra); }
  std::uint64_t value() const { return u64(vdp_layout::cfg::kValue); }
  std::uint32_t valueA() const { return u32(vdp_layout::cfg::kValueA); }
  std::uint32_t valueB() const { return u32(vdp_layout::cfg::kValueB); }
  double valueDouble() const { return std::bit_cast<double>(value()); }
  std::uint8_t valueByte() const { return u8(vdp_layout::cfg::kValue); }
  bool isStateDumpMarker() const { return parameterId() == kStateDumpMarkerParam; }
  // A marker with value 1 opens a dump; 0 closes it.
  bool marksDumpBegin() const { return isStateDumpMarker() && valueA() == 1; }

 private:
  using View::View;
};

struct Cmd {
  std::uint8_t sourceId = 0;
  std::uint16_t parameterId = 0;
  std::uint8_t subtype = VDPSUBTYPE_ACK;
  std::uint8_t unit = 0;
  std::uint16_t channel = 0;
  std::uint64_t time = 0;  // bits above 47 are not kept
};
os::Result<VdpBuffer, Error> buildCmd(const Cmd& c, std::span<const std::uint8_t> value);
// A text value, NUL-terminated and padded as VdpBuffer::SetString does.
os::Result<VdpBuffer, Error> buildCmdText(const Cmd& c, const char* text);

struct Var {
  std::uint8_t sourceId = 0;
  std::uint16_t parameterId = 0;
  std::uint8_t subtype = VDPSUBTYPE_ACK;
  std::uint16_t channel = 0;
  std::uint64_t time = 0;  // bits above 47 are not kept
};
os::Result<VdpBuffer, Error> buildVar(const Var& v, std::span<const std::uint8_t> value);
os::Result<VdpBuffer, Error> buildErrVar(const Var& v, std::span<const std::uint8_t> value);

// Fields that Cmd, Var and ErrVar share.
class ParamReader : public View {
 public:
  std::uint16_t parameterId() const { return u16(vdp_layout::param::kParameterId); }
  std::uint8_t subtype() const { return u8(vdp_layout::param::kSubType); }
  std::uint16_t channel() const { return u16(vdp_layout::param::kChannel); }
  std::uint64_t time() const { return time48(vdp_layout::param::kTime); }
  std::span<const std::uint8_t> value() const { return payload(); }

 protected:
  using View::View;
};

class CmdReader : public ParamReader {
 public:
  static os::Result<CmdReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint8_t unit() const { return u8(vdp_layout::param::kUnit); }

 private:
  using ParamReader::ParamReader;
};

// Reads Var and ErrVar.
class VarReader : public ParamReader {
 public:
  static os::Result<VarReader, Error> read(std::span<const std::uint8_t> bytes);
  bool isErrVar() const { return type() == VDPTYPE_ERRVAR; }

 private:
  using ParamReader::ParamReader;
};

}  // namespace vdp
