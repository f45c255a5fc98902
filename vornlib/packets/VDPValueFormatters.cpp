#include "vornlib/packets/VDPValueFormatters.h"

#include "vornlib/packets/VDPDumpRead.h"

#include <cstdio>
#include <ostream>

namespace vdp::format {

using dump::load;
using dump::put;

namespace {

constexpr std::size_t kPayload = vdp_layout::kPayload;

// Cfg and Summary carry a scalar value in the header's last 8 bytes; every
// other kind carries it in the payload.
std::size_t valueOffset(Bytes vdp) {
  const auto type = load<std::uint8_t>(vdp, vdp_layout::kType);
  if (type == VDPTYPE_CFG || type == VDPTYPE_SUMMARY) return vdp_layout::kTimestamp;
  return kPayload;
}

template <class T>
void putAt(std::ostream& os, Bytes vdp, std::size_t off) {
  put(os, load<T>(vdp, off));
}

const char* filterTypeName(std::optional<std::int32_t> type) {
  if (!type) return dump::kShortMarker.data();
  switch (*type) {
    case 1: return "Butterworth";
    case 2: return "Bessel";
    case 3: return "Elliptic";
    default: return "";
  }
}

void putFlag(std::ostream& os, std::optional<std::uint8_t> b) {
  if (!b) os << dump::kShortMarker;
  else os << (*b != 0 ? 1 : 0);
}

// One pass filter of the record: enable, type, poles, frequency.
void putPassFilter(std::ostream& os, Bytes vdp, std::size_t at, const char* prefix) {
  os << prefix << "Enable=";
  putFlag(os, load<std::uint8_t>(vdp, at));
  os << ", " << prefix << "Type=" << filterTypeName(load<std::int32_t>(vdp, at + 4));
  os << ", " << prefix << "Poles=";
  putAt<std::int32_t>(os, vdp, at + 8);
  os << ", " << prefix << "Freq=";
  putAt<float>(os, vdp, at + 12);
}

const char* nameOrUnknown(const char* const* names, int count, std::int32_t i) {
  return i >= 0 && i < count ? names[i] : "???";
}

}  // namespace

void Nothing(std::ostream&, Bytes) {}
void Int32(std::ostream& os, Bytes vdp) { putAt<std::int32_t>(os, vdp, valueOffset(vdp)); }
void Int64(std::ostream& os, Bytes vdp) { putAt<std::int64_t>(os, vdp, valueOffset(vdp)); }
void UInt64(std::ostream& os, Bytes vdp) { putAt<std::uint64_t>(os, vdp, valueOffset(vdp)); }
void Float(std::ostream& os, Bytes vdp) { putAt<float>(os, vdp, valueOffset(vdp)); }
void Double(std::ostream& os, Bytes vdp) { putAt<double>(os, vdp, valueOffset(vdp)); }
void Bool(std::ostream& os, Bytes vdp) { putFlag(os, load<std::uint8_t>(vdp, valueOffset(vdp))); }
// What a null address printed as on the system these dumps were first read on.
void None(std::ostream& os, Bytes) { os << "00000000"; }
void Text(std::ostream& os, Bytes vdp) { os << dump::textAt(vdp, kPayload); }

// The C date text, built here: the library's own form has no answer for
// fields out of range, and these come from a packet.
void Time(std::ostream& os, Bytes vdp) {
  std::int32_t f[9];
  for (int i = 0; i < 9; ++i) {
    const auto v = load<std::int32_t>(vdp, kPayload + 4 * std::size_t(i));
    if (!v) {
      os << dump::kShortMarker;
      return;
    }
    f[i] = *v;
  }
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[96];
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", nameOrUnknown(kDays, 7, f[6]),
                nameOrUnknown(kMonths, 12, f[4]), f[3], f[2], f[1], f[0], 1900LL + f[5]);
  os << text;
}

void Char(std::ostream& os, Bytes vdp) {
  const auto c = load<std::uint8_t>(vdp, kPayload);
  if (!c) os << dump::kShortMarker;
  else os << static_cast<char>(*c);
}

void Word(std::ostream& os, Bytes vdp) { putAt<std::uint16_t>(os, vdp, kPayload); }

void FloatPair(std::ostream& os, Bytes vdp) {
  const std::size_t v = valueOffset(vdp);
  putAt<float>(os, vdp, v);
  os << ", ";
  putAt<float>(os, vdp, v + 4);
}

void NByM(std::ostream& os, Bytes vdp) {
  const std::size_t v = valueOffset(vdp);
  putAt<std::uint16_t>(os, vdp, v);
  os << " by ";
  putAt<std::uint16_t>(os, vdp, v + 2);
}

void Lines(std::ostream& os, Bytes vdp) {
  putAt<std::int32_t>(os, vdp, valueOffset(vdp));
  os << " lines";
}

void Points(std::ostream& os, Bytes vdp) {
  putAt<std::int32_t>(os, vdp, kPayload);
  os << " points";
}

// Two boxes of two (amplitude, sample) corners each.
void Boxes(std::ostream& os, Bytes vdp) {
  struct Item {
    std::size_t off;
    bool isFloat;
  };
  static constexpr Item kOrder[] = {{0, true},  {8, true},  {4, false},  {12, false},
                                    {16, true}, {24, true}, {20, false}, {28, false}};
  const char* sep = "";
  for (const Item& item : kOrder) {
    os << sep;
    sep = ", ";
    if (item.isFloat) putAt<float>(os, vdp, kPayload + item.off);
    else putAt<std::int32_t>(os, vdp, kPayload + item.off);
  }
}

void Ellipse(std::ostream& os, Bytes vdp) {
  putAt<float>(os, vdp, 24);
  os << ", ";
  putAt<float>(os, vdp, 28);
}

void Ellipsoid(std::ostream& os, Bytes vdp) {
  putAt<float>(os, vdp, 28);
  os << ", ";
  putAt<float>(os, vdp, 32);
  os << ", ";
  putAt<float>(os, vdp, 36);
}

void Empty(std::ostream&, Bytes) {}

// FILTER_PARAMS payload, 44 bytes:
//   0  u8 HPF enable   4  i32 HPF type   8  i32 HPF poles   12 f32 HPF frequency
//   16 u8 LPF enable   20 i32 LPF type   24 i32 LPF poles   28 f32 LPF frequency
//   32 u8 PLI enable   36 i32 PLI frequency                 40 i32 PLI harmonics
void Filter(std::ostream& os, Bytes vdp) {
  putPassFilter(os, vdp, kPayload, "HPF");
  os << ", ";
  putPassFilter(os, vdp, kPayload + 16, "LPF");
  os << ", PLIEnable=";
  putFlag(os, load<std::uint8_t>(vdp, kPayload + 32));
  os << ", PLIFreq=";
  putAt<std::int32_t>(os, vdp, kPayload + 36);
  os << ", PLINumHarmonics=";
  putAt<std::int32_t>(os, vdp, kPayload + 40);
}

}  // namespace vdp::format
