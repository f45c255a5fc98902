#pragma once
// What the XML stream writer and reader share: the kinds of node and the
// five character references.

#include <string>
#include <string_view>

// Values are part of the settings format's vocabulary; callers pass them as
// plain ints too.
enum XmlNodeKind : int {
  kXmlNone = -2,
  kXmlEndDocument = -1,  // reader only
  kXmlStartTag = 0,
  kXmlEndTag = 1,
  kXmlAttribute = 2,
  kXmlText = 3,
  kXmlRaw = 4,  // raw text for the writer, whitespace for the reader
  kXmlWhitespace = 4,
  kXmlProcessingInstruction = 5,
  kXmlComment = 6,
  kXmlDeclaration = 7,
};

// &, <, >, " and ' as references; attribute values keep their apostrophes.
void AppendXmlEscaped(std::string& out, std::string_view text, bool keepApostrophes);

// The character a reference name stands for ("amp" gives '&'); every other
// name, numeric ones included, stands for the byte 0xFF.
char XmlReferenceChar(std::string_view name);

// "prefix:name", or the name alone without a prefix.
std::string XmlQualifiedName(std::string_view prefix, std::string_view name);
