#pragma once
// Writes XML node by node to an output stream, indenting one tab per open
// element. Used by the device settings and by plug-ins for their own
// documents. The stream is set to throw on failure, so a failed write surfaces
// as the stream's exception instead of a silently short document.

#include "vornus/engine/framework/XmlNode.h"
#include "vornus/engine/framework/XmlPath.h"

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class XmlStreamWriter {
 public:
  XmlStreamWriter() = default;
  explicit XmlStreamWriter(std::ostream& out) { Attach(out); }
  // Closes every element still open.
  ~XmlStreamWriter();
  XmlStreamWriter(const XmlStreamWriter&) = delete;
  XmlStreamWriter& operator=(const XmlStreamWriter&) = delete;

  // Forgets open elements, a pending start tag and namespaces.
  void Attach(std::ostream& out);

  // kind is an XmlNodeKind. An end tag always closes the innermost open
  // element under that element's own name, so the output stays well formed;
  // with no element open it writes nothing.
  void WriteNode(int kind, std::string_view name, std::string_view value = {},
                 std::string_view prefix = {});

  // A relative path opens its components below the current element; an
  // absolute one first closes the open elements from the first one that
  // differs from the path.
  void MoveTo(const XmlPath& path);
  void MoveTo(std::string_view path) { MoveTo(XmlPath(path)); }
  void CloseElement();
  void CloseAll();

  // Move to the path, write the value as text, close the element.
  void WriteInt(std::string_view path, int value);
  void WriteBool(std::string_view path, bool value);
  void WriteFloat(std::string_view path, float value);
  void WriteDouble(std::string_view path, double value);
  void WriteString(std::string_view path, std::string_view value);

  std::size_t Depth() const { return m_open.size(); }
  // Prefixes declared by "xmlns:p" attributes written so far, with their URIs.
  const std::map<std::string, std::string>& Namespaces() const { return m_namespaces; }

 private:
  void CompletePendingStartTag(bool lineFeed);
  void WriteIndent(std::size_t depth);
  void WriteStartTag(std::string_view name, std::string_view prefix);
  void WriteEndTag();
  void WriteMarkup(int kind, std::string_view name, std::string_view value, std::string_view prefix);
  void WriteTextValue(std::string_view path, std::string_view text);
  void Put(std::string_view text) { m_out->write(text.data(), std::streamsize(text.size())); }

  std::ostream* m_out = nullptr;
  std::vector<XmlPath::Component> m_open;
  bool m_startTagOpen = false;
  int m_lastKind = kXmlNone;
  std::map<std::string, std::string> m_namespaces;
};
