#pragma once
// Reads XML node by node from an input stream. It is meant for settings
// documents that arrive in packets and files, so it never fails: it reads
// only what the stream holds, keeps no recursion, and turns malformed or cut
// off input into an end of document. No validation and no namespace
// processing beyond recording "xmlns:p" declarations.

#include "vornus/engine/framework/XmlNode.h"
#include "vornus/engine/framework/XmlPath.h"

#include <istream>
#include <map>
#include <string>
#include <vector>

class XmlStreamReader {
 public:
  XmlStreamReader() = default;
  explicit XmlStreamReader(std::istream& in) { Attach(in); }
  XmlStreamReader(const XmlStreamReader&) = delete;
  XmlStreamReader& operator=(const XmlStreamReader&) = delete;

  // Current node none, no open elements, no namespaces.
  void Attach(std::istream& in);

  // Reads the next node and returns its kind (an XmlNodeKind); after the end
  // of the input every call returns kXmlEndDocument.
  int Next();

  // When set, white space between tags gives no node.
  void SetSkipWhitespace(bool skip) { m_skipWhitespace = skip; }

  int Kind() const { return m_kind; }
  const std::string& Prefix() const { return m_prefix; }
  const std::string& LocalName() const { return m_name; }
  const std::string& Value() const { return m_value; }
  std::size_t Depth() const { return m_open.size(); }
  const std::map<std::string, std::string>& Namespaces() const { return m_namespaces; }

 private:
  static constexpr int kEnd = -1;

  int Peek() const;
  int Get();
  bool Accept(char c);
  void SkipSpace();
  std::string ReadNameChars();
  std::string ReadName();
  void ReadQualifiedName(std::string first, std::string& prefix, std::string& name);
  void ReadReference(std::string& out);
  bool ReadQuoted(int quote, std::string& out);
  bool ReadUpTo(std::string_view terminator, bool honourQuotes, std::string& out);

  int InsideStartTag();
  int ReadAttribute();
  int OutsideTags();
  int ReadMarkup();
  int ReadEndTag();
  int ReadCommentOrDeclaration();
  int ReadProcessingInstruction();
  int ReadStartTag();
  int SetNode(int kind);
  int EndOfDocument();

  std::streambuf* m_in = nullptr;
  std::vector<XmlPath::Component> m_open;
  bool m_insideStartTag = false;
  bool m_skipWhitespace = false;
  int m_kind = kXmlNone;
  std::string m_prefix;
  std::string m_name;
  std::string m_value;
  std::map<std::string, std::string> m_namespaces;
};
