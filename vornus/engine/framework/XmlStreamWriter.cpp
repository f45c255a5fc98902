/*
 * Turns node calls into indented XML and sends it to the stream piece by piece. A start tag is
 * left without its ">" so that attributes can follow; text, markup or a child element completes
 * it, while an end tag turns it into an empty element. The stack of open elements supplies the end
 * tag names and the indent, and m_lastKind tells an end tag whether to stay on the line of its
 * text. The path methods use the same steps: move, write text, close.
 */
#include "vornus/engine/framework/XmlStreamWriter.h"

#include "vornus/engine/framework/XmlValueText.h"

#include <string>

XmlStreamWriter::~XmlStreamWriter() {
  // A destructor must not throw: a stream that already failed has thrown to
  // the writer's user, and the rest of the document is lost either way.
  try {
    CloseAll();
  } catch (...) {
  }
}

void XmlStreamWriter::Attach(std::ostream& out) {
  // This changes the caller's stream and stays in force. On a stream that has already failed the
  // call itself throws, before any of the writer's state is touched.
  out.exceptions(std::ios::badbit | std::ios::failbit);
  m_out = &out;
  m_open.clear();
  m_startTagOpen = false;
  m_lastKind = kXmlNone;
  m_namespaces.clear();
}

void XmlStreamWriter::WriteNode(int kind, std::string_view name, std::string_view value,
                                std::string_view prefix) {
  if (!m_out) return;
  switch (kind) {
    case kXmlStartTag:
      WriteStartTag(name, prefix);
      return;
    case kXmlEndTag:
      WriteEndTag();
      return;
    case kXmlAttribute: {
      // Belongs right after a start tag or another attribute, while that tag still lacks its ">".
      std::string out = " " + XmlQualifiedName(prefix, name) + "=\"";
      AppendXmlEscaped(out, value, true);
      Put(out + "\"");
      if (prefix == "xmlns") m_namespaces[std::string(name)] = std::string(value);
      break;
    }
    case kXmlText: {
      // No line feed here, because it would become part of the text.
      CompletePendingStartTag(false);
      std::string out;
      AppendXmlEscaped(out, value, false);
      Put(out);
      break;
    }
    case kXmlRaw:
      // Raw text goes out unescaped and leaves a pending start tag pending.
      Put(value);
      break;
    case kXmlProcessingInstruction:
    case kXmlComment:
    case kXmlDeclaration:
      WriteMarkup(kind, name, value, prefix);
      break;
    default:
      // Other kinds, white space among them, write nothing and leave m_lastKind as it was, since
      // the writer makes its own line breaks.
      return;
  }
  m_lastKind = kind;
}

void XmlStreamWriter::CompletePendingStartTag(bool lineFeed) {
  if (!m_startTagOpen) return;
  Put(lineFeed ? ">\n" : ">");
  m_startTagOpen = false;
}

void XmlStreamWriter::WriteIndent(std::size_t depth) { Put(std::string(depth, '\t')); }

void XmlStreamWriter::WriteStartTag(std::string_view name, std::string_view prefix) {
  CompletePendingStartTag(true);
  WriteIndent(m_open.size());
  Put("<" + XmlQualifiedName(prefix, name));
  m_open.push_back({std::string(prefix), std::string(name)});
  m_startTagOpen = true;
  m_lastKind = kXmlStartTag;
}

void XmlStreamWriter::WriteEndTag() {
  if (m_open.empty()) return;
  // Copied, because a reference into the stack would dangle after the pop.
  const XmlPath::Component element = m_open.back();
  m_open.pop_back();
  if (m_startTagOpen) {
    Put("/>\n");
    m_startTagOpen = false;
    m_lastKind = kXmlEndTag;
    return;
  }
  if (m_lastKind == kXmlStartTag || m_lastKind == kXmlAttribute) Put("\n");
  // After text the end tag stays on the same line, as in "<a>5</a>". After a child it gets a line
  // of its own, and since the element is already popped, the stack size is the depth its start tag
  // had.
  if (m_lastKind != kXmlText && m_lastKind != kXmlRaw) WriteIndent(m_open.size());
  Put("</" + XmlQualifiedName(element.prefix, element.name) + ">\n");
  m_lastKind = kXmlEndTag;
}

void XmlStreamWriter::WriteMarkup(int kind, std::string_view name, std::string_view value,
                                  std::string_view prefix) {
  CompletePendingStartTag(true);
  WriteIndent(m_open.size());
  std::string out;
  if (kind == kXmlProcessingInstruction) out = "<?" + XmlQualifiedName(prefix, name);
  if (kind == kXmlComment) out = "<!--";
  if (kind == kXmlDeclaration) out = "<!" + XmlQualifiedName(prefix, name);
  // A comment takes its value without an added space; an empty one gets a single space between its
  // marks. The other kinds need the space to part name and value.
  if (kind != kXmlComment || value.empty()) out += ' ';
  out += value;
  if (kind == kXmlProcessingInstruction) out += "?>\n";
  if (kind == kXmlComment) out += "-->\n";
  if (kind == kXmlDeclaration) out += ">\n";
  Put(out);
}

void XmlStreamWriter::MoveTo(const XmlPath& path) {
  const auto& components = path.Components();
  std::size_t keep = 0;
  if (path.IsAbsolute()) {
    // With /a/b/c open and the path /a/x, keep stops at 1: c and b are closed and x is opened
    // inside a. If the path equals the open elements, nothing is closed or opened.
    while (keep < m_open.size() && keep < components.size() && m_open[keep] == components[keep])
      ++keep;
    while (m_open.size() > keep) CloseElement();
  }
  for (std::size_t i = keep; i < components.size(); ++i)
    WriteStartTag(components[i].name, components[i].prefix);
}

void XmlStreamWriter::CloseElement() {
  if (m_out) WriteEndTag();
}

void XmlStreamWriter::CloseAll() {
  while (m_out && !m_open.empty()) WriteEndTag();
}

// Only the last component is closed. After "/S/x", S stays open, and "/S/y" then adds y beside x
// in the same S.
void XmlStreamWriter::WriteTextValue(std::string_view path, std::string_view text) {
  MoveTo(path);
  WriteNode(kXmlText, {}, text);
  CloseElement();
}

void XmlStreamWriter::WriteInt(std::string_view path, int value) {
  WriteTextValue(path, std::to_string(value));
}

void XmlStreamWriter::WriteBool(std::string_view path, bool value) {
  WriteTextValue(path, value ? "1" : "0");
}

void XmlStreamWriter::WriteFloat(std::string_view path, float value) {
  // Widening to double does not show in six digits: 0.1f is written as 0.1.
  WriteTextValue(path, FormatXmlReal(value));
}

void XmlStreamWriter::WriteDouble(std::string_view path, double value) {
  WriteTextValue(path, FormatXmlReal(value));
}

void XmlStreamWriter::WriteString(std::string_view path, std::string_view value) {
  WriteTextValue(path, value);
}
