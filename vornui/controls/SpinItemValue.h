#pragma once
// The values of the property grid's number items as text: how a spin click
// changes them and how the typed text reads back. Qt Core only.

#include <QString>

namespace spin_item {

inline constexpr int kIntStep = 1;
inline constexpr double kRealStep = 0.01;

// A printf format with exactly one conversion of a real number (flags,
// width and precision allowed, "%%" as text), nothing that reads another
// argument.
bool IsRealFormat(const QString& format);
// The value in the format ("%g" when the format is not one of a real),
// with "." whatever the locale.
QString FormatReal(const QString& format, double value);
QString FormatInt(int value);

// The typed text as a number: leading blanks, then the number; what
// follows is ignored. No number reads 0.
int ParseInt(const QString& text);
double ParseReal(const QString& text);

// The text after a spin click, and the value it reads back as.
QString StepInt(int value, int delta);
QString StepReal(const QString& format, double value, int delta);

}  // namespace spin_item
