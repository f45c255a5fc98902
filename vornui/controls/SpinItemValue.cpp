/*
 * Turns numbers into text and back for the grid's number items, without keeping state. Formatting
 * checks a caller's printf format before using it, parsing reads the leading number and ignores
 * the rest, and the step functions return text, so the item stores what that text reads back as.
 */
#include "vornui/controls/SpinItemValue.h"

#include <QByteArray>

#include <charconv>
#include <climits>
#include <cmath>

namespace spin_item {

namespace {

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsRealConversion(char c) { return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G'; }

// Skips flags, width and precision after a '%'; false on '*' or anything
// but a real conversion at the end.
bool SkipRealSpec(const QByteArray& f, qsizetype& i) {
  while (i < f.size() && IsFlag(f[i])) ++i;
  while (i < f.size() && IsDigit(f[i])) ++i;
  if (i < f.size() && f[i] == '.') {
    ++i;
    while (i < f.size() && IsDigit(f[i])) ++i;
  }
  if (i < f.size() && f[i] == 'l') ++i;
  return i < f.size() && IsRealConversion(f[i]);
}

qsizetype SkipBlanks(const QByteArray& t) {
  qsizetype i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i;
}

}  // namespace

bool IsRealFormat(const QString& format) {
  const QByteArray f = format.toLatin1();
  int conversions = 0;
  for (qsizetype i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    ++i;
    if (i < f.size() && f[i] == '%') continue;
    // On success i rests on the conversion letter, which the loop then steps over. "%.2f%%"
    // passes; "%d", "%*f" and a lone "%" at the end fail.
    if (!SkipRealSpec(f, i)) return false;
    ++conversions;
  }
  return conversions == 1;
}

QString FormatReal(const QString& format, double value) {
  // asprintf formats numbers in the C locale.
  if (!IsRealFormat(format)) return QString::asprintf("%g", value);
  // The check guarantees that one double is all the format reads; a second conversion would fetch
  // an argument that is not there.
  return QString::asprintf(format.toLatin1().constData(), value);
}

QString FormatInt(int value) { return QString::number(value); }

int ParseInt(const QString& text) {
  const QByteArray t = text.toLatin1();
  const qsizetype i = SkipBlanks(t);
  long long value = 0;
  // from_chars does not take a plus sign, so step over it.
  const char* first = t.constData() + i + (i < t.size() && t[i] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(first, t.constData() + t.size(), value);
  if (ec != std::errc() || end == first) return 0;
  // Clamp before narrowing: "3000000000" reads as INT_MAX.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

double ParseReal(const QString& text) {
  const QByteArray t = text.toLatin1();
  const qsizetype i = SkipBlanks(t);
  double value = 0;
  const char* first = t.constData() + i + (i < t.size() && t[i] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(first, t.constData() + t.size(), value, std::chars_format::general);
  if (ec != std::errc() || end == first || !std::isfinite(value)) return 0;
  return value;
}

QString StepInt(int value, int delta) {
  // Widened first, since INT_MAX + 1 would overflow in int.
  const long long next = static_cast<long long>(value) + static_cast<long long>(delta) * kIntStep;
  // Saturate: a click at the end of the range must not wrap round.
  return FormatInt(next > INT_MAX ? INT_MAX : next < INT_MIN ? INT_MIN : static_cast<int>(next));
}

QString StepReal(const QString& format, double value, int delta) {
  // With "%.2f", 1.25 and a delta of 1 give "1.26".
  return FormatReal(format, value + delta * kRealStep);
}

}  // namespace spin_item
