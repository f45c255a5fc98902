/*
 * Both forms format through one 1024-byte stack buffer, where vsnprintf cuts longer text and ends
 * it with a NUL.
 */
#include "vornlib/base/FormatText.h"

#include <cstdio>

std::string FormatTextV(const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatTextV(format, args);
  va_end(args);
  return s;
}
