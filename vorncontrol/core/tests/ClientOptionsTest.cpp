/*
 * Checks how three option records and their action triggers pass through the settings exchange:
 * which values come from construction, which from a missing key, and which key names and texts are
 * stored. One method, DoPropExchange, does both loading and storing, and the exchange object it is
 * given decides the direction. The helpers parse XML into a document and run that method on its
 * "VornControl" section, or run it for storing and read back the names or text. Each test builds
 * its own records and documents, so the tests share nothing but a constant piece of XML and may
 * run in any order.
 */
#include "vorncontrol/core/ActionTrigger.h"
#include "vorncontrol/core/VornControlColorOptions.h"
#include "vorncontrol/core/VornControlOptions.h"
#include "vorncontrol/core/VornControlVrcOptions.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <string>

namespace {

// Returns void because ASSERT_EQ needs it. A failed parse leaves only this helper: the record
// keeps the values it had, and the caller goes on to its own checks.
template <typename Record>
void LoadSection(Record& record, const QByteArray& xml) {
  SettingsDocument doc;
  ASSERT_EQ(doc.FromXml(xml), SettingsDocument::LoadResult::Loaded);
  SettingsExchange section = SettingsExchange::ForLoading(doc).Section("VornControl");
  record.DoPropExchange(section);
}

// Every key written, in exchange order.
template <typename Record>
QStringList StoredKeys(Record& record, SettingsDocument& doc) {
  SettingsExchange section = SettingsExchange::ForStoring(doc).Section("VornControl");
  record.DoPropExchange(section);
  QStringList keys;
  for (const auto& child : doc.Root().Child(u"VornControl")->Children()) keys << child->Name();
  return keys;
}

// Reads the text as stored, not the value a record would load, so a test can see the form in the
// file. Both lookups are dereferenced directly, so the key must have been stored first.
QString StoredText(const SettingsDocument& doc, const char* key) {
  return doc.Root().Child(u"VornControl")->Child(QString(key))->Text();
}

// The section exists but holds no key, so loading it makes each field take its missing-key value.
const QByteArray kEmptySection = "<Settings><VornControl/></Settings>";

}  // namespace

// Where a file without the key gives another value than construction does,
// both are the ones the options promise.
TEST(ClientOptions, MissingKeysGiveTheirDefaultsWhereConstructionDiffers) {
  // Both readings are callbacks, so each record is built inside the loop under its own trace
  // label. Widening to 64 bits lets flags, colours and string comparisons share one table.
  struct Case {
    const char* label;
    std::function<std::int64_t()> constructed;
    std::function<std::int64_t()> loaded;
    std::int64_t expectConstructed;
    std::int64_t expectLoaded;
  };
  // The field is a pointer to member, and each call reads it from a fresh record, so no row can
  // affect another.
  auto plain = [](auto field) {
    return [field] {
      VornControlOptions o;
      return std::int64_t(o.*field);
    };
  };
  auto plainLoaded = [](auto field) {
    return [field] {
      VornControlOptions o;
      LoadSection(o, kEmptySection);
      return std::int64_t(o.*field);
    };
  };
  // The hardware kind goes to the constructor. Kinds 1 and 2 give 0 and kinds 4 and 8 give 1, with
  // or without the load.
  auto fastUpdating = [](int kind, bool load) {
    return [kind, load] {
      VornControlOptions o(kind);
      if (load) LoadSection(o, kEmptySection);
      return std::int64_t(o.m_bFastUpdating);
    };
  };
  auto fileTypes = [](bool load) {
    return [load] {
      VornControlVrcOptions o;
      if (load) LoadSection(o, kEmptySection);
      return std::int64_t(o.m_FileTypesToSave2);
    };
  };
  auto trodalSep = [](bool load) {
    return [load] {
      VornControlColorOptions o;
      if (load) LoadSection(o, kEmptySection);
      return std::int64_t(o.m_TrodalSepColor);
    };
  };
  // The last two numbers in a row are the values after construction and after loading the empty
  // section. FileTypes, for instance, is 0 when constructed and 2 once loaded.
  const Case cases[] = {
      {"RecollectSpikes", plain(&VornControlOptions::m_bRecollectSpikesAfterChanges2),
       plainLoaded(&VornControlOptions::m_bRecollectSpikesAfterChanges2), 1, 0},
      {"VrcSaveDuringDaq", plain(&VornControlOptions::m_bAllowVRCSaveDuringDaq),
       plainLoaded(&VornControlOptions::m_bAllowVRCSaveDuringDaq), 0, 1},
      {"LockedChans", [] { return std::int64_t(VornControlOptions().m_strLockedChans == "0 :"); },
       [] {
         VornControlOptions o;
         // Starts from another value, so that "0 :" afterwards proves the load replaces the field
         // and does not just leave it alone.
         o.m_strLockedChans = "1 : (3,0,0) ";
         LoadSection(o, kEmptySection);
         return std::int64_t(o.m_strLockedChans == "0 :");
       },
       1, 1},
      {"FastUpdatingNoHardware", fastUpdating(1, false), fastUpdating(1, true), 0, 0},
      {"FastUpdatingCards", fastUpdating(2, false), fastUpdating(2, true), 0, 0},
      {"FastUpdatingAmplifier", fastUpdating(4, false), fastUpdating(4, true), 1, 1},
      {"FastUpdatingHeadstage", fastUpdating(8, false), fastUpdating(8, true), 1, 1},
      {"FileTypes", fileTypes(false), fileTypes(true), 0, 2},
      {"TrodalSeparator", trodalSep(false), trodalSep(true), MakeRgb(150, 50, 50), MakeRgb(130, 13, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.constructed(), c.expectConstructed);
    EXPECT_EQ(c.loaded(), c.expectLoaded);
  }
}

TEST(ClientOptions, FastUpdatingFollowsTheHardwareKindOfTheExchange) {
  VornControlOptions o(1);
  // Kind 1 from the constructor would give false, so true after the load shows that the default
  // follows the kind held at the exchange. A stored 0 still wins over that default.
  o.SetHardwareKind(8);
  LoadSection(o, kEmptySection);
  EXPECT_TRUE(o.m_bFastUpdating);
  LoadSection(o, "<Settings><VornControl><m_bFastUpdating>0</m_bFastUpdating></VornControl></Settings>");
  EXPECT_FALSE(o.m_bFastUpdating);
}

TEST(ClientOptions, KeysComeInTheirOrderWithTriggerAndIndexedNames) {
  SettingsDocument doc;
  VornControlOptions options;
  const QStringList keys = StoredKeys(options, doc);
  EXPECT_EQ(keys.size(), 30);
  EXPECT_EQ(keys.front(), "m_bAutoLoadVrc2");
  EXPECT_EQ(keys.indexOf("m_bFastUpdating"), 12);
  EXPECT_EQ(keys.back(), "m_bShowAllPropSSCols");

  SettingsDocument vrcDoc;
  VornControlVrcOptions vrc;
  const QStringList vrcKeys = StoredKeys(vrc, vrcDoc);
  // Four triggers of six keys each add 24 to the other 28, making 52. The first block starts at
  // index 5, so the next ones start at 11, 17 and 23.
  EXPECT_EQ(vrcKeys.size(), 28 + 4 * 6);
  EXPECT_EQ(vrcKeys.mid(5, 6), (QStringList{"Start_m_eRangeMode", "Start_m_idEventSrc", "Start_m_idEventChan",
                                            "Start_m_wStrobeValue", "Start_m_uiNumEventOccs", "Start_m_dAfterSecs"}));
  EXPECT_EQ(vrcKeys[11 + 4], "Stop_m_uiNumEventOccs");
  EXPECT_EQ(vrcKeys[17], "Pause_m_eRangeMode");
  EXPECT_EQ(vrcKeys[23], "Resume_m_eRangeMode");
  // The seven indexed keys, 0 to 6, stand directly before m_idCurrSrc, hence the distances 7 and
  // 1.
  EXPECT_EQ(vrcKeys.indexOf("m_idCurrSrcForChanType_0") + 7, vrcKeys.indexOf("m_idCurrSrc"));
  EXPECT_EQ(vrcKeys.indexOf("m_idCurrSrcForChanType_6") + 1, vrcKeys.indexOf("m_idCurrSrc"));
  EXPECT_EQ(vrcKeys.back(), "m_timeOriginWordValue");

  SettingsDocument colorDoc;
  VornControlColorOptions colors;
  const QStringList colorKeys = StoredKeys(colors, colorDoc);
  // 18 named colours come first, so the 27 unit colours take indices 18 to 44.
  EXPECT_EQ(colorKeys.size(), 18 + 27);
  EXPECT_EQ(colorKeys[12], "m_TrodalSepColor");
  EXPECT_EQ(colorKeys[17], "m_3DTextColor");
  EXPECT_EQ(colorKeys[18], "UnitColor_0");
  EXPECT_EQ(colorKeys.back(), "UnitColor_26");
}

TEST(ClientOptions, AllThreeRecordsShareOneSectionAndReadBack) {
  VornControlOptions options;
  options.m_strLockedChans = "1 : (3,5,8) ";
  options.m_labelFontSizePoints = 12;
  VornControlVrcOptions vrc;
  vrc.m_stopTrigger.m_eRangeMode = ActionTrigger::kAfterTime;
  vrc.m_stopTrigger.m_dAfterSecs = 3600.5;
  vrc.m_startTrigger.m_idEventChan = 65535;
  vrc.m_idCurrSrcForChanType[3] = 7;
  VornControlColorOptions colors;
  colors.m_UnitColors[26] = MakeRgb(1, 2, 3);

  SettingsDocument doc;
  SettingsExchange section = SettingsExchange::ForStoring(doc, true).Section("VornControl");
  options.DoPropExchange(section);
  vrc.DoPropExchange(section);
  colors.DoPropExchange(section);

  // Fresh records and a reparse of the XML text ensure that the values checked below come from the
  // stored text, not from the objects that wrote it.
  VornControlOptions options2;
  VornControlVrcOptions vrc2;
  VornControlColorOptions colors2;
  SettingsDocument reread;
  ASSERT_EQ(reread.FromXml(doc.ToXml()), SettingsDocument::LoadResult::Loaded);
  SettingsExchange in = SettingsExchange::ForLoading(reread).Section("VornControl");
  options2.DoPropExchange(in);
  vrc2.DoPropExchange(in);
  colors2.DoPropExchange(in);
  EXPECT_EQ(options2.m_strLockedChans, "1 : (3,5,8) ");
  EXPECT_EQ(options2.m_labelFontSizePoints, 12);
  EXPECT_EQ(vrc2.m_stopTrigger.m_eRangeMode, ActionTrigger::kAfterTime);
  EXPECT_EQ(vrc2.m_stopTrigger.m_dAfterSecs, 3600.5);
  EXPECT_EQ(vrc2.m_startTrigger.m_idEventChan, 65535);
  EXPECT_EQ(vrc2.m_idCurrSrcForChanType[3], 7);
  EXPECT_EQ(colors2.m_UnitColors[26], MakeRgb(1, 2, 3));
  // Channel 65535 is stored as its signed 16-bit reading, -1, and the check above shows that it
  // loads as 65535 again.
  EXPECT_EQ(StoredText(doc, "Start_m_idEventChan"), "-1");
}

TEST(ActionTrigger, ConstructedValuesAndBareKeysWithoutAName) {
  ActionTrigger t;
  EXPECT_EQ(t.m_eRangeMode, 0);
  EXPECT_EQ(t.m_wStrobeValue, 1);
  EXPECT_EQ(t.m_uiNumEventOccs, 1u);
  EXPECT_EQ(t.m_dTimerStart, -1.0);
  // Larger than 2147483647, so a passage through a signed 32-bit value would show up as -294967296
  // in the stored text.
  t.m_uiNumEventOccs = 4000000000u;
  SettingsDocument doc;
  SettingsExchange section = SettingsExchange::ForStoring(doc, true).Section("VornControl");
  t.DoPropExchange(section);
  EXPECT_EQ(StoredText(doc, "m_uiNumEventOccs"), "4000000000");
  ActionTrigger back;
  SettingsExchange in = SettingsExchange::ForLoading(doc).Section("VornControl");
  back.DoPropExchange(in);
  EXPECT_EQ(back.m_uiNumEventOccs, 4000000000u);
}

TEST(VornControlVrcOptions, MoreThan256AcquisitionChannelsWriteKv2Only) {
  int channels = 320;
  // The record holds a callback that reads the local by reference, so later changes to the channel
  // count reach it without building a new record.
  VornControlVrcOptions vrc([&channels] { return channels; });
  LoadSection(vrc, "<Settings><VornControl><m_FileTypesToSave2>0</m_FileTypesToSave2></VornControl></Settings>");
  EXPECT_EQ(vrc.m_FileTypesToSave2, VornControlVrcOptions::kFilesKv2Only);

  // Saving writes what was held, then applies the rule.
  vrc.m_FileTypesToSave2 = VornControlVrcOptions::kFilesKvxAndKv2;
  SettingsDocument doc;
  SettingsExchange out = SettingsExchange::ForStoring(doc).Section("VornControl");
  vrc.DoPropExchange(out);
  // The text "1" is the value held before the save, while the record itself has moved to
  // kFilesKv2Only. A second save would therefore write a different value.
  EXPECT_EQ(StoredText(doc, "m_FileTypesToSave2"), "1");
  EXPECT_EQ(vrc.m_FileTypesToSave2, VornControlVrcOptions::kFilesKv2Only);

  // Exactly 256 is still within the limit, so the same stored 0 now stays kFilesKvxOnly. The
  // earlier forced value does not stick.
  channels = 256;
  LoadSection(vrc, "<Settings><VornControl><m_FileTypesToSave2>0</m_FileTypesToSave2></VornControl></Settings>");
  EXPECT_EQ(vrc.m_FileTypesToSave2, VornControlVrcOptions::kFilesKvxOnly);
}

TEST(VornControlColorOptions, DrawingObjectsFollowTheColours) {
  VornControlColorOptions colors;
  // A unit's brush has half its colour, rounded down: 255, 255, 0 in the pen becomes 127, 127, 0
  // here.
  EXPECT_EQ(colors.m_UnitBrushes[1], BrushSpec{MakeRgb(127, 127, 0)});
  EXPECT_EQ(colors.m_UnitDottedPens[1], (PenSpec{MakeRgb(255, 255, 0), PenStyle::Dotted, 1}));
  EXPECT_EQ(colors.m_ThrDashedPen, (PenSpec{MakeRgb(0, 0, 255), PenStyle::Dashed, 1}));
  EXPECT_EQ(colors.m_InvalidBrush, BrushSpec{MakeRgb(128, 128, 128)});
  // Later units repeat earlier colours at a distance of 16: 17 takes that of 1, and 26 that of 10.
  EXPECT_EQ(colors.m_UnitColors[17], colors.m_UnitColors[1]);
  EXPECT_EQ(colors.m_UnitColors[26], colors.m_UnitColors[10]);

  LoadSection(colors, "<Settings><VornControl><UnitColor_2>255</UnitColor_2><m_TrodalSepColor>1"
                      "</m_TrodalSepColor></VornControl></Settings>");
  // Brushes and pens hold their own copies of the colours, so they are rebuilt before the check.
  // The stored 255 is pure red, as red is the low byte, and its brush is 127, 0, 0.
  colors.CreateGdiObjects();
  EXPECT_EQ(colors.m_UnitBrushes[2], BrushSpec{MakeRgb(127, 0, 0)});
  EXPECT_EQ(colors.m_TrodalSepPen.color, 1u);

  // Brings back the constructed separator colour, not the 130, 13, 13 that a missing key gives,
  // and updates the pen without a separate rebuild.
  colors.SetStandardColors();
  EXPECT_EQ(colors.m_TrodalSepColor, MakeRgb(150, 50, 50));
  EXPECT_EQ(colors.m_TrodalSepPen.color, MakeRgb(150, 50, 50));
  EXPECT_EQ(colors.m_UnitColors[2], 255u);  // unit colours are not named colours
  // Unlike the call before, this one restores the unit colours too, and their brushes with them.
  colors.ResetColors();
  EXPECT_EQ(colors.m_UnitColors[2], MakeRgb(0, 255, 0));
  EXPECT_EQ(colors.m_UnitBrushes[2], BrushSpec{MakeRgb(0, 127, 0)});
}
