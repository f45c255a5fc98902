/*
 * Checks which nodes XmlStreamReader reports for well-formed, malformed and cut-off XML. Most
 * cases pair a text with its expected nodes: Render calls Next until the document ends and joins
 * the nodes into one line, so a failure shows the whole sequence. The tests after them drive the
 * reader by hand for what that line leaves out, such as depth, namespaces, attaching another
 * stream and calls past the end.
 */
#include "vornus/engine/framework/XmlStreamReader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The colon appears only with a prefix. A prefix without a local name keeps it, so the cut-off
// "<p:" reads as "p:".
std::string Qualified(const XmlStreamReader& r) {
  return r.Prefix().empty() ? r.LocalName() : r.Prefix() + ":" + r.LocalName();
}

// Every node of the text as "S:name", "E:name", "A:name=value", "T:text",
// "W:<length>", "P:name=value", "C:value", "D:name=value", then "$" for the
// end of the document. Fails when the reader does not end within a bound
// that only a reader stuck on its input exceeds.
std::string Render(const std::string& text, bool skipWhitespace) {
  std::istringstream in(text);
  XmlStreamReader r(in);
  r.SetSkipWhitespace(skipWhitespace);
  std::string out;
  // The bound leaves room for texts that give nodes from few bytes: "<a/>" has 4 bytes and needs 3
  // calls, with 11 allowed.
  for (std::size_t step = 0; step <= 2 * text.size() + 2; ++step) {
    const int kind = r.Next();
    // The space goes in before the next node, so an empty document gives a bare "$".
    if (!out.empty()) out += ' ';
    switch (kind) {
      case kXmlEndDocument: return out + "$";
      case kXmlStartTag: out += "S:" + Qualified(r); break;
      case kXmlEndTag: out += "E:" + Qualified(r); break;
      case kXmlAttribute: out += "A:" + Qualified(r) + "=" + r.Value(); break;
      case kXmlText: out += "T:" + r.Value(); break;
      case kXmlWhitespace: out += "W:" + std::to_string(r.Value().size()); break;
      case kXmlProcessingInstruction: out += "P:" + Qualified(r) + "=" + r.Value(); break;
      case kXmlComment: out += "C:" + r.Value(); break;
      case kXmlDeclaration: out += "D:" + Qualified(r) + "=" + r.Value(); break;
      default: return out + "unexpected kind " + std::to_string(kind);
    }
  }
  return out + " ...does not end";
}

// The label becomes part of the test's name, so it must be unique within its suite and hold only
// letters, digits and underscores.
struct ReaderCase {
  const char* label;
  std::string text;
  std::string nodes;
};

class XmlStreamReaderNodes : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(XmlStreamReaderNodes, ReadsTheExpectedNodes) {
  EXPECT_EQ(Render(GetParam().text, false), GetParam().nodes);
}

// Whitespace is a node of its own only when it fills the whole gap between tags; next to other
// characters it belongs to the text. A reference outside the five predefined ones becomes a single
// byte FF, so "&foo;&#65;" gives two.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, XmlStreamReaderNodes,
    ::testing::Values(
        ReaderCase{"Empty", "", "$"},
        ReaderCase{"ElementsAndAttributes", "<r a='1' b = \"2\"><x>t</x></r>",
                   "S:r A:a=1 A:b=2 S:x T:t E:x E:r $"},
        ReaderCase{"EmptyElement", "<a/>", "S:a E:a $"},
        ReaderCase{"Prefixes", "<p:a q:k='v'></p:a>", "S:p:a A:q:k=v E:p:a $"},
        ReaderCase{"GreaterThanInText", "<x>a>b</x>", "S:x T:a>b E:x $"},
        ReaderCase{"FiveReferences", "<x>&lt;&amp;&gt;&quot;&apos;</x>", "S:x T:<&>\"' E:x $"},
        ReaderCase{"ReferencesInAttributes", "<x k='&lt;&apos;'/>", "S:x A:k=<' E:x $"},
        ReaderCase{"OtherReferencesAreByteFF", "<x>&foo;&#65;</x>", "S:x T:\xFF\xFF E:x $"},
        ReaderCase{"WhitespaceBetweenTags", "<r>\n\t<x/>\n</r>\n", "S:r W:2 S:x E:x W:1 E:r W:1 $"},
        ReaderCase{"WhitespaceBeforeTextBelongsToIt", "<x> a </x>", "S:x T: a  E:x $"},
        ReaderCase{"ProcessingInstruction", "<?xml version='1.0' a=\"?>\"?><r/>",
                   "P:xml=version='1.0' a=\"?>\" S:r E:r $"},
        ReaderCase{"Comment", "<!-- a > b --><r/>", "C: a > b  S:r E:r $"},
        ReaderCase{"Declaration", "<!DOCTYPE r 'x>y'><r/>", "D:DOCTYPE=r 'x>y' S:r E:r $"}),
    [](const auto& info) { return std::string(info.param.label); });

// The reader skips what it cannot use and goes on. An end tag that matches nothing, or has junk in
// it, closes nothing, so in "<a></a x><b/></a>" b still lies inside a. An attribute without a
// quoted value is dropped, and unclosed elements get no end tags. The zero byte case passes its
// length, 8, because the literal would otherwise end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Malformed, XmlStreamReaderNodes,
    ::testing::Values(
        ReaderCase{"UnmatchedEndTagPassedOver", "<a></b></a>", "S:a E:a $"},
        ReaderCase{"EndTagWithNothingOpen", "</a><b/>", "S:b E:b $"},
        ReaderCase{"EndTagWithJunk", "<a></a x><b/></a>", "S:a S:b E:b E:a $"},
        ReaderCase{"AmpersandWithoutReference", "<x>a & b &c</x>", "S:x T:a & b &c E:x $"},
        ReaderCase{"AttributeWithoutValue", "<a k><b/></a>", "S:a S:b E:b E:a $"},
        ReaderCase{"UnquotedAttribute", "<a k=v>t</a>", "S:a T:t E:a $"},
        ReaderCase{"StrayCharactersInTag", "<a 1 ? / >x</a>", "S:a T:x E:a $"},
        ReaderCase{"DeclarationNamedWithDash", "<!-x y>", "D:-x=y $"},
        ReaderCase{"UnclosedElements", "<a><b>", "S:a S:b $"},
        ReaderCase{"BareLessThan", "<", "$"},
        ReaderCase{"BareAmpersand", "&", "T:& $"},
        ReaderCase{"ZeroByte", std::string("<a>\0</a>", 8), "S:a T:" + std::string(1, '\0') + " E:a $"}),
    [](const auto& info) { return std::string(info.param.label); });

// Cut off anywhere, a document still ends with the end of the document.
INSTANTIATE_TEST_SUITE_P(
    Truncated, XmlStreamReaderNodes,
    ::testing::Values(ReaderCase{"InStartTag", "<a", "S:a $"},
                      ReaderCase{"InAttributeValue", "<a k='v", "S:a $"},
                      ReaderCase{"AfterEquals", "<a k=", "S:a $"},
                      ReaderCase{"AfterSlash", "<a/", "S:a $"},
                      ReaderCase{"InText", "<a>tex", "S:a T:tex $"},
                      ReaderCase{"InEndTag", "<a></a", "S:a $"},
                      ReaderCase{"InComment", "<!-- abc -", "$"},
                      ReaderCase{"InProcessingInstruction", "<?pi 'a?>", "$"},
                      ReaderCase{"InDeclaration", "<!DOC", "$"},
                      ReaderCase{"InReference", "<a>&am", "S:a T:&am $"},
                      ReaderCase{"AfterPrefixColon", "<p:", "S:p: $"}),
    [](const auto& info) { return std::string(info.param.label); });

// The spaces around "a" stay even with the flag set, since they are part of a text node.
TEST(XmlStreamReader, SkipFlagDropsWhitespaceBetweenTagsOnly) {
  EXPECT_EQ(Render("<r>\n\t<x> a </x>\n</r>\n", true), "S:r S:x T: a  E:x E:r $");
}

TEST(XmlStreamReader, EndOfDocumentRepeats) {
  std::istringstream in("<a/>");
  XmlStreamReader r(in);
  while (r.Next() != kXmlEndDocument) {
  }
  EXPECT_EQ(r.Next(), kXmlEndDocument);
  EXPECT_EQ(r.Next(), kXmlEndDocument);
}

TEST(XmlStreamReader, AnEndTagLeavesItsElementOpenUntilTheNextNode) {
  std::istringstream in("<a><b/></a>");
  XmlStreamReader r(in);
  // These two calls take the start tags of a and b.
  r.Next();
  r.Next();
  ASSERT_EQ(r.Next(), kXmlEndTag);
  // b still counts at its own end tag; the following call to Next takes it off, which leaves 1 at
  // the end tag of a and 0 at the end of the document.
  EXPECT_EQ(r.Depth(), 2u);
  ASSERT_EQ(r.Next(), kXmlEndTag);
  EXPECT_EQ(r.Depth(), 1u);
  r.Next();
  EXPECT_EQ(r.Depth(), 0u);
}

TEST(XmlStreamReader, RecordsNamespaceDeclarationsAndAttachForgetsThem) {
  std::istringstream in("<r xmlns:p='urn:a&amp;b' xmlns='urn:default'/>");
  XmlStreamReader r(in);
  while (r.Next() != kXmlEndDocument) {
  }
  // Only the prefixed declaration is recorded, with its reference resolved; the default namespace
  // is not in the map.
  EXPECT_EQ(r.Namespaces(), (std::map<std::string, std::string>{{"p", "urn:a&b"}}));
  std::istringstream other("");
  r.Attach(other);
  EXPECT_TRUE(r.Namespaces().empty());
  // After Attach there is no current node until Next is called.
  EXPECT_EQ(r.Kind(), kXmlNone);
}

// Nesting costs the reader no stack: a hundred thousand open elements.
TEST(XmlStreamReader, DeepNestingNeedsNoRecursion) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "<a>";
  std::istringstream in(text);
  XmlStreamReader r(in);
  int starts = 0;
  while (r.Next() == kXmlStartTag) ++starts;
  // The loop stops at the first node that is not a start tag, so all the elements must have been
  // reported before it.
  EXPECT_EQ(starts, 100000);
  // With every element still open the document simply ends, and Kind repeats what the last Next
  // returned.
  EXPECT_EQ(r.Kind(), kXmlEndDocument);
}

// Stops at the end of what the stream holds, even when the bytes behind it
// in memory would continue the document.
TEST(XmlStreamReader, ReadsOnlyTheStreamsBytes) {
  const std::string memory = "<a>12</a>";
  // The stream gets "<a>12", so the text has to end with the stream and not at a tag.
  std::istringstream in(memory.substr(0, 5));
  XmlStreamReader r(in);
  EXPECT_EQ(r.Next(), kXmlStartTag);
  EXPECT_EQ(r.Next(), kXmlText);
  EXPECT_EQ(r.Value(), "12");
  EXPECT_EQ(r.Next(), kXmlEndDocument);
}

}  // namespace
