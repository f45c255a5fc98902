/*
 * Runs node sequences through XmlStreamWriter and compares the exact text that reaches a string
 * stream, tabs and line ends included. A table drives the parameterized test: each row gets a new
 * writer, its callable drives that writer, and the text is read once the writer is gone, so
 * elements a row leaves open must appear closed. Two further tests check what that text can't
 * show: the recorded namespaces and depth, and the exception from a failing stream.
 */
#include "vornus/engine/framework/XmlStreamWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

struct WriterCase {
  // Becomes the suffix of the test's name, so labels must be unique and hold only letters, digits
  // or underscores.
  const char* label;
  std::function<void(XmlStreamWriter&)> write;
  const char* expected;
};

class XmlStreamWriterNodes : public ::testing::TestWithParam<WriterCase> {};

TEST_P(XmlStreamWriterNodes, WritesTheExpectedText) {
  std::ostringstream out;
  {
    // The inner scope ends the writer before the comparison. TextChild, for one, never closes r,
    // yet expects its end tag, which must be written by the time the writer is destroyed.
    XmlStreamWriter w(out);
    GetParam().write(w);
  }
  EXPECT_EQ(out.str(), GetParam().expected);
}

using W = XmlStreamWriter;
INSTANTIATE_TEST_SUITE_P(
    Kinds, XmlStreamWriterNodes,
    ::testing::Values(
        WriterCase{"EmptyElement", [](W& w) { w.WriteNode(kXmlStartTag, "a"); w.CloseElement(); },
                   "<a/>\n"},
        WriterCase{"PrefixedElement",
                   [](W& w) { w.WriteNode(kXmlStartTag, "a", {}, "p"); w.CloseElement(); }, "<p:a/>\n"},
        WriterCase{"TextChild",
                   [](W& w) {
                     w.WriteNode(kXmlStartTag, "r");
                     w.WriteNode(kXmlStartTag, "x");
                     w.WriteNode(kXmlText, {}, "1");
                   },
                   "<r>\n\t<x>1</x>\n</r>\n"},
        WriterCase{"NestedIndent",
                   [](W& w) { w.MoveTo("/a/b/c"); w.WriteNode(kXmlText, {}, "v"); },
                   "<a>\n\t<b>\n\t\t<c>v</c>\n\t</b>\n</a>\n"},
        WriterCase{"EndTagAfterAttributeOnClosedTag",
                   [](W& w) {
                     w.WriteNode(kXmlStartTag, "a");
                     // The start tag is still open for attributes here, and with no content after
                     // them the element ends in the short form.
                     w.WriteNode(kXmlAttribute, "k", "v");
                   },
                   "<a k=\"v\"/>\n"},
        WriterCase{"AttributeEscapingKeepsApostrophe",
                   [](W& w) {
                     w.WriteNode(kXmlStartTag, "a");
                     // The apostrophe may stay because the value stands between double quotes; the
                     // same characters as text come out with all five escaped.
                     w.WriteNode(kXmlAttribute, "k", "<&>\"'");
                   },
                   "<a k=\"&lt;&amp;&gt;&quot;'\"/>\n"},
        WriterCase{"EmptyAttribute",
                   [](W& w) {
                     w.WriteNode(kXmlStartTag, "a");
                     w.WriteNode(kXmlAttribute, "k", "", "p");
                   },
                   "<a p:k=\"\"/>\n"},
        WriterCase{"TextEscapingAllFive",
                   [](W& w) { w.WriteNode(kXmlStartTag, "a"); w.WriteNode(kXmlText, {}, "<&>\"'"); },
                   "<a>&lt;&amp;&gt;&quot;&apos;</a>\n"},
        WriterCase{"RawTextUnescaped",
                   [](W& w) {
                     w.WriteNode(kXmlStartTag, "a");
                     w.WriteNode(kXmlText, {}, "");
                     // Raw text bypasses escaping, so the caller answers for its being well
                     // formed; the empty text before it adds no characters.
                     w.WriteNode(kXmlRaw, {}, "<b/>");
                   },
                   "<a><b/></a>\n"},
        WriterCase{"ProcessingInstruction",
                   [](W& w) { w.WriteNode(kXmlProcessingInstruction, "xml", "version=\"1.0\""); },
                   "<?xml version=\"1.0\"?>\n"},
        WriterCase{"ProcessingInstructionWithoutValue",
                   [](W& w) { w.WriteNode(kXmlProcessingInstruction, "pi"); }, "<?pi ?>\n"},
        WriterCase{"Comment", [](W& w) { w.WriteNode(kXmlComment, {}, " c "); }, "<!-- c -->\n"},
        WriterCase{"CommentWithoutValue", [](W& w) { w.WriteNode(kXmlComment, {}); }, "<!-- -->\n"},
        WriterCase{"Declaration", [](W& w) { w.WriteNode(kXmlDeclaration, "DOCTYPE", "r"); },
                   "<!DOCTYPE r>\n"},
        WriterCase{"DeclarationWithoutValue", [](W& w) { w.WriteNode(kXmlDeclaration, "D"); }, "<!D >\n"},
        WriterCase{"MarkupInsideElementCompletesAndIndents",
                   [](W& w) {
                     w.WriteNode(kXmlStartTag, "a");
                     w.WriteNode(kXmlComment, {}, "c");
                   },
                   "<a>\n\t<!--c-->\n</a>\n"},
        WriterCase{"EndTagAfterEndTagIndentsOnly",
                   [](W& w) {
                     w.MoveTo("/a/b");
                     w.CloseElement();
                     // b is closed already, so a is the open element; the name passed here does
                     // not reach the output.
                     w.WriteNode(kXmlEndTag, "ignored");
                   },
                   "<a>\n\t<b/>\n</a>\n"},
        WriterCase{"EndTagWithNothingOpenWritesNothing",
                   [](W& w) { w.WriteNode(kXmlEndTag, "a"); }, ""},
        WriterCase{"AbsoluteMoveClosesFromFirstDifference",
                   [](W& w) {
                     w.MoveTo("/r/a/x");
                     // The open path r/a/x and the target share only r, so x and a are closed
                     // before b opens as a's sibling.
                     w.MoveTo("/r/b");
                   },
                   "<r>\n\t<a>\n\t\t<x/>\n\t</a>\n\t<b/>\n</r>\n"},
        WriterCase{"AbsoluteMoveComparesPrefixes",
                   [](W& w) {
                     w.MoveTo("/r/p:a");
                     // p:a and q:a differ by prefix alone, which is enough to close one and open
                     // the other.
                     w.MoveTo("/r/q:a");
                   },
                   "<r>\n\t<p:a/>\n\t<q:a/>\n</r>\n"},
        WriterCase{"AbsoluteMoveToOpenPathOpensNothing",
                   [](W& w) {
                     w.MoveTo("/r/a");
                     w.MoveTo("/r/a");
                     w.MoveTo("/r");
                   },
                   "<r>\n\t<a/>\n</r>\n"},
        WriterCase{"RelativeMoveOpensBelow",
                   [](W& w) {
                     w.MoveTo("/r");
                     // Without a leading slash the path starts at the open element, and the empty
                     // step between the two slashes is skipped, so b lands at r/a/b.
                     w.MoveTo("a//b");
                   },
                   "<r>\n\t<a>\n\t\t<b/>\n\t</a>\n</r>\n"},
        WriterCase{"TypedWriters",
                   [](W& w) {
                     w.MoveTo("/r");
                     w.WriteInt("i", -7);
                     w.WriteBool("b", true);
                     w.WriteFloat("f", 0.1f);
                     w.WriteDouble("d", 1234567.0);
                     w.WriteString("s", "a<b");
                   },
                   "<r>\n\t<i>-7</i>\n\t<b>1</b>\n\t<f>0.1</f>\n\t<d>1.23457e+06</d>\n\t<s>a&lt;b</s>\n</r>\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(XmlStreamWriter, RecordsDeclaredNamespacesAndAttachForgetsThem) {
  std::ostringstream out;
  XmlStreamWriter w(out);
  w.WriteNode(kXmlStartTag, "r");
  // The xmlns prefix makes this a declaration, recorded as name to value; the plain attribute
  // below is not recorded.
  w.WriteNode(kXmlAttribute, "p", "urn:p", "xmlns");
  w.WriteNode(kXmlAttribute, "other", "x");
  EXPECT_EQ(w.Namespaces(), (std::map<std::string, std::string>{{"p", "urn:p"}}));
  EXPECT_EQ(w.Depth(), 1u);
  std::ostringstream second;
  w.Attach(second);
  EXPECT_TRUE(w.Namespaces().empty());
  EXPECT_EQ(w.Depth(), 0u);
}

// A device that takes no byte.
struct FullDevice : std::streambuf {
  // With no put area every character written arrives here, and eof makes the stream count the
  // write as failed.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(XmlStreamWriter, StreamFailureThrowsTheStreamsException) {
  FullDevice device;
  std::ostream out(&device);
  XmlStreamWriter w(out);
  // By default a stream only sets error bits, and the test asks for no exceptions, so the writer
  // must be what turns the failure into one.
  EXPECT_THROW(w.WriteNode(kXmlStartTag, "a"), std::ios::failure);
}

}  // namespace
