#include "vornus/engine/framework/DevSettings.h"

#include "vornus/engine/framework/XmlStreamReader.h"
#include "vornus/engine/framework/XmlStreamWriter.h"
#include "vornus/engine/framework/XmlValueText.h"

#include <sstream>

namespace {

template <typename... F>
struct Overload : F... {
  using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// A root that names no element ("", "/", "//") would leave the entries
// without a document element, so it counts as empty.
std::string DevSettings::RootPath() const {
  if (XmlPath(m_strRoot).Components().empty()) return "/Settings";
  return m_strRoot.front() == '/' ? m_strRoot : "/" + m_strRoot;
}

std::string DevSettings::FormatValue(const Entry& entry) {
  return std::visit(Overload{
                        [](int* v) { return std::to_string(*v); },
                        [](bool* v) { return std::string(*v ? "1" : "0"); },
                        [](float* v) { return FormatXmlReal(*v); },
                        [](double* v) { return FormatXmlReal(*v); },
                        [](std::string* v) { return *v; },
                    },
                    entry);
}

void DevSettings::AssignValue(const Entry& entry, const std::string& text) {
  std::visit(Overload{
                 [&](int* v) { *v = ParseXmlInt(text); },
                 [&](bool* v) { *v = ParseXmlInt(text) != 0; },
                 [&](float* v) { *v = ParseXmlFloat(text); },
                 [&](double* v) { *v = ParseXmlReal(text); },
                 [&](std::string* v) { *v = text; },
             },
             entry);
}

const char* DevSettings::ToXml() {
  std::ostringstream out;
  {
    XmlStreamWriter writer(out);
    writer.MoveTo(RootPath());
    for (const auto& [name, entry] : m_entries) {
      writer.WriteNode(kXmlStartTag, name);
      writer.WriteNode(kXmlText, {}, FormatValue(entry));
      writer.CloseElement();
    }
    // All, not just one: a root given as a path ("A/B") opened several.
    writer.CloseAll();
  }
  m_strXml = std::move(out).str();
  return m_strXml.c_str();
}

bool DevSettings::FromXml(const char* text) {
  m_strXml = text ? text : "";
  if (m_strXml.empty()) return true;
  std::istringstream in(m_strXml);
  XmlStreamReader reader(in);
  reader.SetSkipWhitespace(true);
  while (reader.Next() != kXmlEndDocument) {
    if (reader.Kind() != kXmlStartTag) continue;
    const auto it = m_entries.find(reader.LocalName());
    if (it == m_entries.end()) continue;
    // The value is the element's text, not an attribute's value.
    int kind = reader.Next();
    while (kind == kXmlAttribute) kind = reader.Next();
    // Input cut off right after the start tag holds no value: keep ours.
    if (kind == kXmlEndDocument) break;
    AssignValue(it->second, reader.Value());
  }
  return true;
}
