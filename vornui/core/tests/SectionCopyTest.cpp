// A section copied into a document being stored: it replaces the section of
// its name whole (keys, attributes, enumerated entries, sub-sections), and
// leaves every other section as it was; a loading exchange copies nothing.

#include "vornui/core/SettingsExchange.h"

#include <gtest/gtest.h>

namespace {

SettingsDocument Parse(const char* xml) {
  SettingsDocument doc;
  EXPECT_EQ(doc.FromXml(QByteArray(xml)), SettingsDocument::LoadResult::Loaded);
  return doc;
}

TEST(SectionCopy, ReplacesTheSectionOfItsNameWholeAndLeavesTheOthers) {
  const SettingsDocument from = Parse(
      "<Settings><Held><Sets Version=\"2\"><Item><a>1</a></Item><Item><a>2</a><Sub><b>x</b></Sub></Item></Sets>"
      "</Held></Settings>");
  SettingsDocument to = Parse("<Settings><App><Keep>5</Keep><Sets><Item><a>9</a></Item></Sets></App></Settings>");
  {
    SettingsExchange root = SettingsExchange::ForStoring(to, true);
    SettingsExchange app = root.Section("App");
    app.CopySection(*from.Root().Child(u"Held")->Child(u"Sets"));
  }
  // Read back as a program would.
  SettingsExchange root = SettingsExchange::ForLoading(to);
  SettingsExchange app = root.Section("App");
  std::int32_t keep = 0;
  app.ExchangeI32("Keep", keep, 0);
  EXPECT_EQ(keep, 5);
  SettingsEnumerator entries = app.Entries("Sets");
  ASSERT_EQ(entries.Count(), 2);
  for (const int expected : {1, 2}) {
    SettingsExchange entry = entries.Next();
    std::int32_t a = 0;
    entry.ExchangeI32("a", a, 0);
    EXPECT_EQ(a, expected);
    if (expected == 2) {
      std::string b;
      SettingsExchange sub = entry.Section("Sub");
      sub.ExchangeString("b", b, "");
      EXPECT_EQ(b, "x");
    }
  }
  const SettingsNode* sets = to.Root().Child(u"App")->Child(u"Sets");
  EXPECT_EQ(sets->Attributes().value("Version"), QStringLiteral("2"));
  // One section of the name, not the old one beside the copy.
  std::size_t named = 0;
  for (const auto& child : to.Root().Child(u"App")->Children()) named += child->Name() == QStringLiteral("Sets");
  EXPECT_EQ(named, 1u);
}

TEST(SectionCopy, ALoadingExchangeCopiesNothing) {
  const SettingsDocument from = Parse("<Settings><Sets><a>1</a></Sets></Settings>");
  const SettingsDocument to = Parse("<Settings><App><Sets><a>9</a></Sets></App></Settings>");
  const QByteArray before = to.ToXml();
  SettingsExchange root = SettingsExchange::ForLoading(to);
  SettingsExchange app = root.Section("App");
  app.CopySection(*from.Root().Child(u"Sets"));
  EXPECT_EQ(to.ToXml(), before);
}

}  // namespace
