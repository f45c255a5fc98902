#pragma once
// printf-style formatting into a string of at most 1023 characters, the size
// of one log message, for texts that are logged or shown.

#include <cstdarg>
#include <string>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args);
