/*
 * Defines a fixed table of packed colours at compile time, shared by the code that includes it.
 */
#pragma once
// The 40 colours of the colour pop-up, row by row, as 32-bit colours (red
// in the low byte).

#include "vornui/controls/ColorRef.h"

#include <array>
#include <cstdint>

// The order is part of the data: moving an entry moves its colour in the pop-up. The size is fixed
// at 40, so an extra entry does not compile, while a missing one does and leaves a 0 at the end.
// With red in the low byte, MakeColorRef(255, 102, 0) is 0x000066FF.
inline constexpr std::array<std::uint32_t, 40> kStandardColors = {
    MakeColorRef(0, 0, 0),       MakeColorRef(153, 51, 0),    MakeColorRef(51, 51, 0),     MakeColorRef(0, 51, 0),
    MakeColorRef(0, 51, 102),    MakeColorRef(0, 0, 128),     MakeColorRef(51, 51, 153),   MakeColorRef(51, 51, 51),
    MakeColorRef(128, 0, 0),     MakeColorRef(255, 102, 0),   MakeColorRef(128, 128, 0),   MakeColorRef(0, 128, 0),
    MakeColorRef(0, 128, 128),   MakeColorRef(0, 0, 255),     MakeColorRef(102, 102, 153), MakeColorRef(128, 128, 128),
    MakeColorRef(255, 0, 0),     MakeColorRef(255, 153, 0),   MakeColorRef(153, 204, 0),   MakeColorRef(51, 153, 102),
    MakeColorRef(51, 204, 204),  MakeColorRef(51, 102, 255),  MakeColorRef(128, 0, 128),   MakeColorRef(153, 153, 153),
    MakeColorRef(255, 0, 255),   MakeColorRef(255, 204, 0),   MakeColorRef(255, 255, 0),   MakeColorRef(0, 255, 0),
    MakeColorRef(0, 255, 255),   MakeColorRef(0, 204, 255),   MakeColorRef(153, 51, 102),  MakeColorRef(192, 192, 192),
    MakeColorRef(255, 153, 204), MakeColorRef(255, 204, 153), MakeColorRef(255, 255, 153), MakeColorRef(204, 255, 204),
    MakeColorRef(204, 255, 255), MakeColorRef(153, 204, 255), MakeColorRef(204, 153, 255), MakeColorRef(255, 255, 255),
};
