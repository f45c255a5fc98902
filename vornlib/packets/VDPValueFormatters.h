#pragma once
// Private to the parameter table: the value formats its records point at.
// Each writes the value of one VDP; see VDPValueFormatter.

#include <cstdint>
#include <iosfwd>
#include <span>

namespace vdp::format {

using Bytes = std::span<const std::uint8_t>;

void Nothing(std::ostream& os, Bytes vdp);
void Int32(std::ostream& os, Bytes vdp);
void Int64(std::ostream& os, Bytes vdp);
void UInt64(std::ostream& os, Bytes vdp);
void Float(std::ostream& os, Bytes vdp);
void Double(std::ostream& os, Bytes vdp);
void Bool(std::ostream& os, Bytes vdp);
void None(std::ostream& os, Bytes vdp);
void Text(std::ostream& os, Bytes vdp);
void Time(std::ostream& os, Bytes vdp);
void Char(std::ostream& os, Bytes vdp);
void Word(std::ostream& os, Bytes vdp);
void FloatPair(std::ostream& os, Bytes vdp);
void NByM(std::ostream& os, Bytes vdp);
void Lines(std::ostream& os, Bytes vdp);
void Points(std::ostream& os, Bytes vdp);
void Boxes(std::ostream& os, Bytes vdp);
void Ellipse(std::ostream& os, Bytes vdp);
void Ellipsoid(std::ostream& os, Bytes vdp);
void Empty(std::ostream& os, Bytes vdp);
void Filter(std::ostream& os, Bytes vdp);

}  // namespace vdp::format
