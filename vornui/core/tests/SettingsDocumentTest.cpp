/*
 * Checks that a settings tree survives parsing, writing and a trip through a file, and that bad
 * input leaves the empty document instead of half a tree. Parsing cases feed text straight to
 * FromXml, while file cases work in a temporary folder and read the outcome back through Text.
 * Where a logged reason is expected, a local VornLog is created before the call that fails, and
 * Logged joins its entries for searching.
 */
#include "vornui/core/SettingsDocument.h"

#include "support/TestEnv.h"
#include "vornlib/base/VornLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>

namespace {

// newest is the index of the last entry, not a count, so the loop includes it.
std::string Logged(const VornLog& log) {
  std::string all;
  for (int i = 0; i <= log.newest; ++i) all += std::string(log.GetEntryMessage(i)) + "\n";
  return all;
}

// WriteOnly truncates an existing file. The ASSERT leaves this helper alone, so a caller carries
// on after a failed open.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Looks two levels down, section then key. The marker keeps an absent node apart from a key whose
// text is empty.
QString Text(const SettingsDocument& doc, QStringView section, QStringView key) {
  const SettingsNode* s = doc.Root().Child(section);
  const SettingsNode* k = s ? s->Child(key) : nullptr;
  return k ? k->Text() : QStringLiteral("<missing>");
}

struct MalformedCase {
  const char* label;
  QByteArray xml;
};

class SettingsDocumentMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(SettingsDocumentMalformed, GivesTheEmptyDocumentAndAReason) {
  SettingsDocument doc;
  // A child from before the parse makes the emptiness check below mean something: a failed parse
  // must clear old content too.
  doc.Root().AppendChild("Stale");
  QString error;
  EXPECT_EQ(doc.FromXml(GetParam().xml, &error), SettingsDocument::LoadResult::Malformed);
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(doc.Root().Name(), "Settings");
  EXPECT_TRUE(doc.Root().Children().empty());
}

// Builds depth elements inside the root, so Nested(2) is three levels deep with Settings counted.
QByteArray Nested(int depth) {
  QByteArray xml = "<Settings>";
  for (int i = 0; i < depth; ++i) xml += "<a>";
  for (int i = 0; i < depth; ++i) xml += "</a>";
  return xml + "</Settings>";
}

// The label becomes part of the test's name, so it must be unique and free of spaces. BinaryJunk
// passes its length, 10 + 3 + 11 = 24, because a plain C string would end at the zero byte.
// TooDeep has kMaxDepth elements under the root, one level too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDocumentMalformed,
    ::testing::Values(MalformedCase{"ZeroBytes", ""}, MalformedCase{"NotXml", "settings=1"},
                      MalformedCase{"CutOff", "<Settings><Vornus><m_a>1</m_a>"},
                      MalformedCase{"OtherRoot", "<Layout><Vornus/></Layout>"},
                      MalformedCase{"MismatchedTags", "<Settings><a></b></Settings>"},
                      MalformedCase{"TwoRoots", "<Settings/><Settings/>"},
                      MalformedCase{"BinaryJunk", QByteArray("<Settings>\0\x01\xff</Settings>", 24)},
                      MalformedCase{"TooDeep", Nested(SettingsDocument::kMaxDepth)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SettingsDocument, KeepsEverythingItDoesNotKnowThroughARewrite) {
  SettingsDocument doc;
  ASSERT_EQ(doc.FromXml("<?xml version='1.0'?>\n<Settings>\n <Layout version=\"3\">\n  <Pane id=\"7\">"
                        "a &amp; b</Pane>\n  <Pane id=\"8\"/>\n </Layout>\n <Vornus><k>  </k></Vornus>\n"
                        "</Settings>\n"),
            SettingsDocument::LoadResult::Loaded);
  SettingsDocument again;
  ASSERT_EQ(again.FromXml(doc.ToXml()), SettingsDocument::LoadResult::Loaded);
  const SettingsNode* layout = again.Root().Child(u"Layout");
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->Attributes().value("version"), u"3");
  ASSERT_EQ(layout->Children().size(), 2u);
  EXPECT_EQ(layout->Children()[0]->Text(), "a & b");
  EXPECT_EQ(layout->Children()[1]->Attributes().value("id"), u"8");
  // Layout holds just the line breaks and indentation around its panes, and these do not count as
  // its text.
  EXPECT_TRUE(layout->Text().isEmpty());
  // In an element without children, blanks are the value and must survive.
  EXPECT_EQ(Text(again, u"Vornus", u"k"), "  ");
  EXPECT_EQ(again.ToXml(), doc.ToXml());
}

// With the root counted this is exactly kMaxDepth levels, the other side of the TooDeep case.
TEST(SettingsDocument, DeepestAcceptedNestingLoads) {
  SettingsDocument doc;
  EXPECT_EQ(doc.FromXml(Nested(SettingsDocument::kMaxDepth - 1)), SettingsDocument::LoadResult::Loaded);
}

TEST(SettingsDocument, FileRoundTripReplacesTheWholeFileAndLeavesNoTemporaries) {
  testsupport::TempFolder folder;
  const QString path = QString::fromStdString(folder.path()) + "/Settings_V160.xml";
  // The old content is far longer than the new, so a save that failed to cut it off would leave a
  // tail that breaks the load below.
  WriteBytes(path, QByteArray(100000, 'x'));
  SettingsDocument doc;
  doc.Root().ChildOrNew("Vornus").ChildOrNew("k").SetText("v");
  ASSERT_TRUE(doc.SaveFile(path));
  // Hidden files are listed too, so a leftover temporary with a leading dot would show up.
  EXPECT_EQ(QDir(QString::fromStdString(folder.path())).entryList(QDir::Files | QDir::Hidden),
            QStringList{"Settings_V160.xml"});
  SettingsDocument read;
  EXPECT_EQ(read.LoadFile(path), SettingsDocument::LoadResult::Loaded);
  EXPECT_EQ(Text(read, u"Vornus", u"k"), "v");
}

TEST(SettingsDocument, FileProblemsGiveTheEmptyDocumentAndALoggedReason) {
  VornLog log;
  testsupport::TempFolder folder;
  const QString base = QString::fromStdString(folder.path());
  SettingsDocument doc;
  EXPECT_EQ(doc.LoadFile(base + "/none.xml"), SettingsDocument::LoadResult::Missing);
  // The path exists but is a folder, which counts as Unreadable and not as Missing.
  EXPECT_EQ(doc.LoadFile(base), SettingsDocument::LoadResult::Unreadable);
  WriteBytes(base + "/bad.xml", "<Settings><Vornus>");
  doc.Root().AppendChild("Stale");
  EXPECT_EQ(doc.LoadFile(base + "/bad.xml"), SettingsDocument::LoadResult::Malformed);
  EXPECT_TRUE(doc.Root().Children().empty());
  const std::string logged = Logged(log);
  EXPECT_NE(logged.find("bad.xml is damaged"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Cannot read the settings file " + folder.path()), std::string::npos) << logged;
}

// Saving does not create the absent parent folder; it returns false and logs the reason.
TEST(SettingsDocument, SaveIntoAMissingFolderFailsAndSaysSo) {
  VornLog log;
  testsupport::TempFolder folder;
  SettingsDocument doc;
  EXPECT_FALSE(doc.SaveFile(QString::fromStdString(folder.path()) + "/gone/Settings_V160.xml"));
  EXPECT_NE(Logged(log).find("Cannot write the settings file"), std::string::npos);
}

}  // namespace
