#pragma once
// Numbers as settings XML writes and reads them. Independent of the process
// locale (a plug-in's dialog may switch it), and defined for any text: what
// atoi and atof accept is read the same way, a value out of range is clamped
// instead of being undefined, and text with no leading number reads as 0.

#include <string>
#include <string_view>

// Six significant digits, exponent form when needed ("%g" in the C locale).
std::string FormatXmlReal(double value);

// Leading white space, an optional sign, decimal digits; clamped to the int
// range.
int ParseXmlInt(std::string_view text);

// Leading white space, an optional sign, then a decimal or "0x" hexadecimal
// number, "inf" or "nan". Beyond the double range: the largest double of that
// sign; below it: 0.
double ParseXmlReal(std::string_view text);

// The same, clamped to the float range (converting a double out of that range
// to float is undefined).
float ParseXmlFloat(std::string_view text);
