/*
 * Parses XML on demand, straight from the stream buffer with one byte of look-ahead. Next clears
 * the previous node and then runs one of two scanners, picked by m_insideStartTag: one handles
 * attributes and the close of the tag, the other text and markup. The scanners fill the shared
 * prefix, name and value and finish through SetNode or EndOfDocument. The stack of open elements
 * grows at a start tag and shrinks one call after the matching end tag was reported.
 */
#include "vornus/engine/framework/XmlStreamReader.h"

#include <string>

namespace {

// A scanner result that means "nothing to report, go on reading"; every
// such step has consumed input, so the reading loop always ends.
constexpr int kPassedOver = kXmlNone;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes of multi-byte UTF-8 sequences count as letters, so such names survive.
bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
bool IsNameChar(int c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

}  // namespace

// The buffer is borrowed and must outlive the reading. Its bytes are taken directly, so the
// stream's own state flags are neither consulted nor set. The white space setting is the one thing
// kept from before.
void XmlStreamReader::Attach(std::istream& in) {
  m_in = in.rdbuf();
  m_open.clear();
  m_insideStartTag = false;
  m_kind = kXmlNone;
  m_prefix.clear();
  m_name.clear();
  m_value.clear();
  m_namespaces.clear();
}

int XmlStreamReader::Next() {
  // Popping waits until the node after the end tag is asked for, so Depth still counts the element
  // while its end tag is current. For "<a/>" Depth is 1 at both nodes and 0 after the following
  // call.
  if (m_kind == kXmlEndTag && !m_open.empty()) m_open.pop_back();
  m_kind = kXmlNone;
  m_prefix.clear();
  m_name.clear();
  m_value.clear();
  for (;;) {
    const int kind = m_insideStartTag ? InsideStartTag() : OutsideTags();
    if (kind != kPassedOver) return kind;
  }
}

int XmlStreamReader::Peek() const {
  if (!m_in) return kEnd;
  // The buffer returns bytes as 0 to 255, so bytes from 0x80 up stay positive for IsLetter and
  // cannot be mistaken for kEnd.
  const auto c = m_in->sgetc();
  return std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof()) ? kEnd : c;
}

int XmlStreamReader::Get() {
  if (!m_in) return kEnd;
  const auto c = m_in->sbumpc();
  return std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof()) ? kEnd : c;
}

bool XmlStreamReader::Accept(char c) {
  if (Peek() != static_cast<unsigned char>(c)) return false;
  Get();
  return true;
}

void XmlStreamReader::SkipSpace() {
  while (IsSpace(Peek())) Get();
}

std::string XmlStreamReader::ReadNameChars() {
  std::string name;
  while (IsNameChar(Peek())) name += char(Get());
  return name;
}

// The first character is taken as it comes, whatever it is.
std::string XmlStreamReader::ReadName() {
  if (Peek() == kEnd) return {};
  std::string name(1, char(Get()));
  return name + ReadNameChars();
}

// The caller has already read first, because the colon that makes it a prefix comes after it. For
// "ns:Entry", "ns" moves to prefix and "Entry" is then read as the name.
void XmlStreamReader::ReadQualifiedName(std::string first, std::string& prefix, std::string& name) {
  prefix.clear();
  name = std::move(first);
  if (!Accept(':')) return;
  prefix = std::move(name);
  name = ReadName();
}

// After "&": a well-formed reference is decoded; an ampersand that starts
// none stays as it stands, with what followed it.
void XmlStreamReader::ReadReference(std::string& out) {
  // The byte that stopped the name is consumed only if it is ";". A quote or "<" therefore remains
  // for the caller: "AT&T<" adds "&T" and still ends at the tag.
  std::string name = Accept('#') ? "#" : "";
  name += ReadNameChars();
  if (Accept(';')) {
    out += XmlReferenceChar(name);
    return;
  }
  out += '&';
  out += name;
}

bool XmlStreamReader::ReadQuoted(int quote, std::string& out) {
  for (;;) {
    const int c = Get();
    if (c == kEnd) return false;
    // Raw input is compared with the quote before references are decoded, so a quote produced by a
    // reference lands in the value without ending it.
    if (c == quote) return true;
    if (c == '&')
      ReadReference(out);
    else
      out += char(c);
  }
}

// The terminator is matched against the end of out, so out has to start empty. With honourQuotes,
// a terminator between quotes does not count: a declaration holding "a>b" in quotes runs on to the
// later ">". On false, out keeps the partial text.
bool XmlStreamReader::ReadUpTo(std::string_view terminator, bool honourQuotes, std::string& out) {
  int quote = 0;
  for (;;) {
    const int c = Get();
    if (c == kEnd) return false;
    out += char(c);
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (honourQuotes && (c == '"' || c == '\'')) {
      quote = c;
      continue;
    }
    if (out.ends_with(terminator)) {
      out.resize(out.size() - terminator.size());
      return true;
    }
  }
}

int XmlStreamReader::InsideStartTag() {
  SkipSpace();
  const int c = Peek();
  if (c == kEnd) return EndOfDocument();
  if (IsLetter(c) || c == '_') return ReadAttribute();
  Get();
  if (c == '/') {
    if (!Accept('>')) return kPassedOver;
    m_insideStartTag = false;
    // The stack cannot be empty here: ReadStartTag pushes before it sets the flag, and the element
    // is popped only after an end tag has cleared it.
    m_prefix = m_open.back().prefix;
    m_name = m_open.back().name;
    return SetNode(kXmlEndTag);
  }
  if (c == '>') {
    m_insideStartTag = false;
    return OutsideTags();
  }
  return kPassedOver;  // a stray character inside a tag
}

int XmlStreamReader::ReadAttribute() {
  // Locals hold the parts until the attribute is complete. Next clears the members once, before
  // its loop, so a passed over attribute must not leave its name in them for the following node.
  std::string prefix, name;
  ReadQualifiedName(ReadName(), prefix, name);
  SkipSpace();
  if (!Accept('=')) return kPassedOver;  // a name without a value
  SkipSpace();
  const int quote = Peek();
  // An unquoted value stays unread and is then scanned as another name. In "<a b=c d='1'>" both b
  // and c are dropped, and d is the first attribute reported.
  if (quote != '"' && quote != '\'') return kPassedOver;
  Get();
  std::string value;
  if (!ReadQuoted(quote, value)) return EndOfDocument();
  // Declarations are kept for the whole document: closing the element does not remove them, and a
  // later one for the same prefix replaces the earlier. A plain "xmlns" has no prefix and is not
  // recorded.
  if (prefix == "xmlns") m_namespaces[name] = value;
  m_prefix = std::move(prefix);
  m_name = std::move(name);
  m_value = std::move(value);
  return SetNode(kXmlAttribute);
}

int XmlStreamReader::OutsideTags() {
  int c = Peek();
  if (c == kEnd) return EndOfDocument();
  if (c == '<') {
    Get();
    return ReadMarkup();
  }
  // White space is gathered first because its meaning depends on what follows. Before a tag or the
  // end it is a node of its own; before other characters it stays as the start of the text.
  std::string text;
  while (IsSpace(Peek())) text += char(Get());
  c = Peek();
  if (c == kEnd || c == '<') {
    if (m_skipWhitespace) return kPassedOver;
    m_value = std::move(text);
    return SetNode(kXmlWhitespace);
  }
  while ((c = Peek()) != kEnd && c != '<') {
    Get();
    if (c == '&')
      ReadReference(text);
    else
      text += char(c);
  }
  m_value = std::move(text);
  return SetNode(kXmlText);
}

int XmlStreamReader::ReadMarkup() {
  if (Accept('/')) return ReadEndTag();
  if (Accept('?')) return ReadProcessingInstruction();
  if (Accept('!')) return ReadCommentOrDeclaration();
  // Without this check, input cut off after "<" would open an element with an empty name.
  if (Peek() == kEnd) return EndOfDocument();
  return ReadStartTag();
}

int XmlStreamReader::ReadEndTag() {
  std::string prefix, name;
  ReadQualifiedName(ReadName(), prefix, name);
  SkipSpace();
  if (!Accept('>')) {
    std::string ignored;
    // The result can be ignored: if the input ends here, the next round of the loop finds the end
    // itself.
    ReadUpTo(">", false, ignored);
    return kPassedOver;
  }
  // Only the innermost element is compared. In "<a><b></a>" the end tag is dropped and both
  // elements stay open.
  if (m_open.empty() || m_open.back().name != name || m_open.back().prefix != prefix)
    return kPassedOver;  // an end tag that closes nothing open
  m_prefix = std::move(prefix);
  m_name = std::move(name);
  return SetNode(kXmlEndTag);
}

int XmlStreamReader::ReadProcessingInstruction() {
  ReadQualifiedName(ReadName(), m_prefix, m_name);
  SkipSpace();
  if (!ReadUpTo("?>", true, m_value)) return EndOfDocument();
  return SetNode(kXmlProcessingInstruction);
}

int XmlStreamReader::ReadCommentOrDeclaration() {
  std::string first;
  if (Accept('-')) {
    if (Accept('-')) {
      if (!ReadUpTo("-->", false, m_value)) return EndOfDocument();
      return SetNode(kXmlComment);
    }
    // One hyphen is already consumed and cannot be put back, so it is joined to the name that
    // follows.
    first = "-" + ReadNameChars();
  } else {
    first = ReadName();
  }
  ReadQualifiedName(std::move(first), m_prefix, m_name);
  SkipSpace();
  if (!ReadUpTo(">", true, m_value)) return EndOfDocument();
  return SetNode(kXmlDeclaration);
}

int XmlStreamReader::ReadStartTag() {
  ReadQualifiedName(ReadName(), m_prefix, m_name);
  m_open.push_back({m_prefix, m_name});
  m_insideStartTag = true;
  return SetNode(kXmlStartTag);
}

int XmlStreamReader::SetNode(int kind) {
  m_kind = kind;
  return kind;
}

int XmlStreamReader::EndOfDocument() {
  // With the flag cleared, further calls go to OutsideTags, which meets the end again. Open
  // elements stay on the stack, so Depth can be above 0 after input that was cut off.
  m_insideStartTag = false;
  m_prefix.clear();
  m_name.clear();
  m_value.clear();
  return SetNode(kXmlEndDocument);
}
