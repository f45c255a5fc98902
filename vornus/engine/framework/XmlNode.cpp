/*
 * Escapes text for XML, resolves the five named references and joins prefixes to names, without
 * shared state.
 */
#include "vornus/engine/framework/XmlNode.h"

// Existing references are escaped again: "&lt;" becomes "&amp;lt;".
void AppendXmlEscaped(std::string& out, std::string_view text, bool keepApostrophes) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (keepApostrophes)
          out += c;
        else
          out += "&apos;";
        break;
      default: out += c;
    }
  }
}

char XmlReferenceChar(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "gt") return '>';
  if (name == "lt") return '<';
  if (name == "quot") return '"';
  // This byte never occurs in valid UTF-8, so it cannot be confused with a resolved character.
  return char(0xFF);
}

std::string XmlQualifiedName(std::string_view prefix, std::string_view name) {
  std::string q;
  q.reserve(prefix.size() + name.size() + 1);
  if (!prefix.empty()) {
    q += prefix;
    q += ':';
  }
  q += name;
  return q;
}
