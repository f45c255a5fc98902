/*
 * Checks how the server's options and colours travel to and from an XML settings file, and which
 * pool sizes and timestamp rate are derived from them. The file tests share a fixture: they write
 * bytes into a temporary folder, load them into its option structs through one SettingsDocument,
 * and save again where the trip back matters. SetEveryOption and ExpectEveryDefault work as a
 * pair: the first moves the options off their defaults, so that the second, or a comparison of two
 * saved files, shows what a load really assigned. A new option needs a line in both helpers and
 * its key in the ordered list. The remaining tests call the derivation functions and colour
 * presets directly.
 */
#include "vornus/engine/VornusOptions.h"

#include "support/TestEnv.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/base/VornLog.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>

namespace {

class VornusOptionsFile : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return m_folder.path() + "/" + name; }
  // Replaces a file of the same name. The QFile closes when the function returns, so the bytes are
  // written out before the caller uses the path.
  std::string Write(const char* name, const QByteArray& bytes) const {
    QFile file(QString::fromStdString(Path(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return Path(name);
  }
  QByteArray Read(const std::string& path) const {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }
  // Loads into the fixture's own members, so whatever a test put into them before is what the load
  // has to overwrite.
  void Load(const std::string& path) { LoadServerSettings(m_doc, path, m_options, m_colors); }

  // Declared first, so it is built before the document and options below and destroyed after them;
  // the default of m_defaultVRSDir depends on HOME.
  testsupport::UserFoldersForTest m_userFolders;
  testsupport::TempFolder m_folder;
  SettingsDocument m_doc;
  VornusOptions m_options;
  VornusColorOptions m_colors;
};

// Uses EXPECT throughout, so one run reports every option that is off and not just the first.
void ExpectEveryDefault(const VornusOptions& o, const VornusColorOptions& c) {
  EXPECT_EQ(o.m_ulConfigPoolSize, 256u);
  EXPECT_EQ(o.m_ulDefaultPoolSize, 16384u);
  EXPECT_EQ(o.m_ulDefaultPrivatePoolSize, 2048u);
  EXPECT_EQ(o.m_strVornNetAddr, "");
  EXPECT_EQ(o.m_uiVornNetPort, 13245u);
  EXPECT_TRUE(o.m_bServerEmulEnabled2);
  EXPECT_EQ(o.m_uiServerEmulMMFSize2, 64u);
  EXPECT_EQ(o.m_maxContRate, 1000u);
  EXPECT_FALSE(o.m_bMinimizeClientLatency);
  EXPECT_FALSE(o.m_bDontShowClientLatencyWarning);
  EXPECT_EQ(o.m_clientDataWidth, 12u);
  EXPECT_TRUE(o.m_bAutoLoadLastVrs);
  EXPECT_FALSE(o.m_bAutoSaveVrs);
  EXPECT_FALSE(o.m_bShowStateMgrLogMsgs);
  EXPECT_FALSE(o.m_bSuppressFirmwareWarningPopups);
  EXPECT_EQ(o.m_mappingFileName, "");
  EXPECT_EQ(o.m_timeStampResolutionMode, 1u);
  EXPECT_EQ(o.m_totalChans, 64u);
  EXPECT_EQ(o.m_singleChans, 64u);
  EXPECT_EQ(o.m_stereoChans, 0u);
  EXPECT_EQ(o.m_tetrodeChans, 0u);
  EXPECT_EQ(o.m_passThruChans, 0u);
  EXPECT_FALSE(o.m_bPassThruVoltageDiv);
  EXPECT_FALSE(o.m_bSplit);
  EXPECT_TRUE(o.m_bVDX);
  EXPECT_TRUE(o.m_bUserData);
  EXPECT_FALSE(o.m_bWBLowpass);
  EXPECT_EQ(o.m_dividerFactor, 1u);
  EXPECT_EQ(o.m_spikeChans, 0u);
  EXPECT_EQ(o.m_FPChans, 0u);
  EXPECT_EQ(o.m_trodalityType, 0u);
  EXPECT_EQ(o.m_ADDevice, 0u);
  EXPECT_EQ(o.m_HSTGain, 0u);
  EXPECT_EQ(o.m_auxAI, 0u);
  EXPECT_EQ(o.m_numDI, 1u);
  EXPECT_FALSE(o.m_bAIFilter);
  EXPECT_FALSE(o.m_bAIFilteredOnly);
  // HOME is read at the moment of the check, so the expectation follows the home folder then in
  // effect. The variable must be set, since a std::string cannot be made from null.
  EXPECT_EQ(o.m_defaultVRSDir, std::string(std::getenv("HOME")) + "/KorvanData");
  EXPECT_EQ(o.m_strVornNetListenAddr, "127.0.0.1");
  EXPECT_EQ(o.m_strVornNetAllowedPeers, "127.0.0.1");
  EXPECT_EQ(o.m_uiVornNetMaxPeers, 64u);
  EXPECT_EQ(c.m_BkColor, 0u);
  // 4210798 is 0x40406E, the grid colour that both presets set as well.
  EXPECT_EQ(c.m_GridColor, 4210798u);
  EXPECT_EQ(c.m_TextColor, 0xFF00FFu);
}

// Every option away from its default.
void SetEveryOption(VornusOptions& o, VornusColorOptions& c) {
  o.m_ulConfigPoolSize = 1;
  o.m_ulDefaultPoolSize = 2;
  o.m_ulDefaultPrivatePoolSize = 3;
  o.m_strVornNetAddr = "10.0.0.1";
  o.m_uiVornNetPort = 4;
  o.m_bServerEmulEnabled2 = false;
  o.m_uiServerEmulMMFSize2 = 5;
  o.m_maxContRate = 6;
  o.m_bMinimizeClientLatency = true;
  o.m_bDontShowClientLatencyWarning = true;
  o.m_clientDataWidth = 16;
  o.m_bAutoLoadLastVrs = false;
  o.m_bAutoSaveVrs = true;
  o.m_bShowStateMgrLogMsgs = true;
  o.m_bSuppressFirmwareWarningPopups = true;
  // The ampersand here and the angle brackets in m_defaultVRSDir have to be escaped in XML, so a
  // save that wrote them raw would not load back.
  o.m_mappingFileName = "/maps/a & b.cmf";
  o.m_timeStampResolutionMode = 0;
  o.m_totalChans = 7;
  o.m_singleChans = 8;
  o.m_stereoChans = 9;
  o.m_tetrodeChans = 10;
  o.m_passThruChans = 11;
  o.m_bPassThruVoltageDiv = true;
  o.m_bSplit = true;
  o.m_bVDX = false;
  o.m_bUserData = false;
  o.m_bWBLowpass = true;
  o.m_dividerFactor = 12;
  o.m_spikeChans = 13;
  o.m_FPChans = 14;
  o.m_trodalityType = 15;
  o.m_ADDevice = 16;
  o.m_HSTGain = 17;
  o.m_auxAI = 18;
  o.m_numDI = 19;
  o.m_bAIFilter = true;
  o.m_bAIFilteredOnly = true;
  o.m_defaultVRSDir = "/data/<vrs>";
  o.m_strVornNetListenAddr = "0.0.0.0";
  o.m_strVornNetAllowedPeers = "127.0.0.1, 10.1.2.0/24";
  o.m_uiVornNetMaxPeers = 20;
  // Of the colours, the preset moves only the text, from 0xFF00FF to 0x00FF00; its background 0
  // and grid 0x40406E equal the defaults.
  c.SetDarkPreset();
}

TEST_F(VornusOptionsFile, EmptyOrMissingFileYieldsEveryDefault) {
  // The cast gives all three entries the type const char*; a bare nullptr would keep the list's
  // type from being deduced. Null stands for a file that does not exist.
  for (const char* xml : {"<Settings/>", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(xml ? xml : "missing");
    // Filled anew on each pass, so a load that merely left the options alone would fail the check.
    SetEveryOption(m_options, m_colors);
    // The missing case needs a name of its own, because the earlier passes have already created
    // Settings_V160.xml.
    Load(xml ? Write("Settings_V160.xml", xml) : Path("none.xml"));
    ExpectEveryDefault(m_options, m_colors);
    EXPECT_EQ(TimestampRate(m_options), 40000.0);
    // Pool options count blocks of 1024 units: 256 * 1024 = 262144 here, and 2048 * 1024 = 2097152
    // for the private pool.
    EXPECT_EQ(ConfigPoolUnits(m_options), 262144u);
    EXPECT_EQ(PrivatePoolUnits(m_options).units, 2097152u);
  }
}

TEST_F(VornusOptionsFile, RoundTripKeepsEveryKey) {
  SetEveryOption(m_options, m_colors);
  const std::string first = Path("first.xml");
  ASSERT_TRUE(SaveServerSettings(m_doc, first, m_options, m_colors));

  // A fresh document and fresh options, so a value that was not read from the file cannot be
  // supplied by the ones set above.
  SettingsDocument doc;
  VornusOptions options;
  VornusColorOptions colors;
  LoadServerSettings(doc, first, options, colors);
  EXPECT_EQ(options.m_strVornNetAddr, "10.0.0.1");
  EXPECT_EQ(options.m_mappingFileName, "/maps/a & b.cmf");
  EXPECT_EQ(options.m_defaultVRSDir, "/data/<vrs>");
  EXPECT_EQ(options.m_numDI, 19u);
  EXPECT_EQ(options.m_strVornNetAllowedPeers, "127.0.0.1, 10.1.2.0/24");
  EXPECT_EQ(colors.m_TextColor, 0x00FF00u);
  // Every value differs from its default, so a key lost on the way would
  // come back as its default and change the second file.
  const std::string second = Path("second.xml");
  ASSERT_TRUE(SaveServerSettings(doc, second, options, colors));
  // Comparing the bytes also covers the keys that have no check of their own above.
  EXPECT_EQ(Read(second), Read(first));
}

// Pins the names and the sequence of the keys in the Vornus section, with the three colours at its
// end. Adding, dropping, renaming or moving a key fails here.
TEST_F(VornusOptionsFile, KeysAreExchangedInTheirOrder) {
  ASSERT_TRUE(SaveServerSettings(m_doc, Path("s.xml"), m_options, m_colors));
  SettingsDocument doc;
  ASSERT_EQ(doc.FromXml(Read(Path("s.xml"))), SettingsDocument::LoadResult::Loaded);
  QStringList keys;
  for (const auto& child : doc.Root().Child(u"Vornus")->Children()) keys << child->Name();
  const QStringList expected = {
      "m_ulConfigPoolSize", "m_ulDefaultPoolSize", "m_ulDefaultPrivatePoolSize", "m_uiVornNetPort",
      "m_strVornNetAddr", "m_bServerEmulEnabled2", "m_uiServerEmulMMFSize2", "m_maxContRate",
      "m_bMinimizeClientLatency", "m_bDontShowClientLatencyWarning", "m_clientDataWidth",
      "m_bAutoLoadLastVrs", "m_bAutoSaveVrs", "m_bShowStateMgrLogMsgs", "m_mappingFileName",
      "m_timeStampResolutionMode", "m_bSuppressFirmwareWarningPopups", "m_totalChans", "m_singleChans",
      "m_stereoChans", "m_tetrodeChans", "m_passThruChans", "m_bPassThruVoltageDiv", "m_bSplit", "m_bVDX",
      "m_bUserData", "m_bWBLowpass", "m_dividerFactor", "m_spikeChans", "m_FPChans", "m_trodalityType",
      "m_ADDevice", "m_HSTGain", "m_auxAI", "m_numDI", "m_bAIFilter", "m_bAIFilteredOnly",
      "m_defaultVRSDir", "m_strVornNetListenAddr", "m_strVornNetAllowedPeers", "m_uiVornNetMaxPeers",
      "m_BkColor", "m_GridColor", "m_TextColor"};
  EXPECT_EQ(keys, expected);
  // Flags are written as 1, not as a word.
  EXPECT_TRUE(Read(Path("s.xml")).contains("<m_bServerEmulEnabled2>1</m_bServerEmulEnabled2>"));
}

TEST_F(VornusOptionsFile, MissingKeysTakeTheirDefaults) {
  Load(Write("s.xml", "<Settings><Vornus><m_ulConfigPoolSize>512</m_ulConfigPoolSize>"
                      "<m_bVDX>0</m_bVDX><m_TextColor>255</m_TextColor></Vornus></Settings>"));
  EXPECT_EQ(m_options.m_ulConfigPoolSize, 512u);
  EXPECT_FALSE(m_options.m_bVDX);
  EXPECT_EQ(m_colors.m_TextColor, 255u);
  // Puts the three loaded values back to their defaults, so the shared check can then speak for
  // all the keys the file left out.
  m_options.m_ulConfigPoolSize = 256;
  m_options.m_bVDX = true;
  m_colors.m_TextColor = 0xFF00FF;
  ExpectEveryDefault(m_options, m_colors);
}

TEST_F(VornusOptionsFile, AnOlderFileServesVornNetOnTheLoopbackOnly) {
  // Every key an older server wrote, with VornNet on a lab port: the new
  // keys must not open the server to the network.
  SetEveryOption(m_options, m_colors);
  ASSERT_TRUE(SaveServerSettings(m_doc, Path("full.xml"), m_options, m_colors));
  QByteArray older = Read(Path("full.xml"));
  for (const char* key : {"m_strVornNetListenAddr", "m_strVornNetAllowedPeers", "m_uiVornNetMaxPeers"}) {
    const QByteArray open = QByteArray("<") + key + ">";
    const QByteArray close = QByteArray("</") + key + ">";
    const auto from = older.indexOf(open);
    // Stops if the key is absent: from would be -1 and the removal below would cut the wrong
    // bytes. It also proves that a save writes all three keys.
    ASSERT_GE(from, 0) << key;
    // Cuts the whole element, both tags included. With "<k>20</k>" at 10 the closing tag is at 15
    // and 4 long, so 15 + 4 - 10 = 9 bytes go.
    older.remove(from, older.indexOf(close) + close.size() - from);
  }
  SettingsDocument doc;
  VornusOptions options;
  VornusColorOptions colors;
  LoadServerSettings(doc, Write("older.xml", older), options, colors);
  // The port and the folder come from the file, which shows that it was read and not replaced by
  // defaults as a whole.
  EXPECT_EQ(options.m_uiVornNetPort, 4u);
  EXPECT_EQ(options.m_defaultVRSDir, "/data/<vrs>");
  EXPECT_EQ(options.m_strVornNetListenAddr, "127.0.0.1");
  EXPECT_EQ(options.m_strVornNetAllowedPeers, "127.0.0.1");
  // The default, not the 20 that SetEveryOption gave and the full file held.
  EXPECT_EQ(options.m_uiVornNetMaxPeers, 64u);
}

TEST_F(VornusOptionsFile, MalformedFileYieldsDefaultsAndALoggedMessage) {
  // Made before the load, so that the message about the damaged file can be found in it.
  VornLog log;
  SetEveryOption(m_options, m_colors);
  // The text breaks off inside m_bVDX, after a complete element that sets the config pool to 512.
  const std::string path =
      Write("s.xml", "<Settings><Vornus><m_ulConfigPoolSize>512</m_ulConfigPoolSize><m_bVDX>");
  Load(path);
  // A damaged file is dropped as a whole: the config pool must be 256 again, although its 512 was
  // readable.
  ExpectEveryDefault(m_options, m_colors);
  // newest is the index of the last entry, so 0 means exactly one message. The check below reads
  // that entry, hence the ASSERT.
  ASSERT_EQ(log.newest, 0);
  EXPECT_NE(std::string(log.GetEntryMessage(0)).find("The settings file " + path + " is damaged"),
            std::string::npos)
      << log.GetEntryMessage(0);
}

// The options have no field for m_future, Layout or Window. Load and save share m_doc, which is
// what carries such nodes from the old file to the new one.
TEST_F(VornusOptionsFile, OtherSectionsAndUnknownKeysSurviveTheSave) {
  const std::string path = Write(
      "s.xml",
      "<Settings><Layout><Pane id='3'>x</Pane></Layout><Vornus><m_future>7</m_future>"
      "<m_ulConfigPoolSize>1</m_ulConfigPoolSize></Vornus><Window><left>5</left></Window></Settings>");
  Load(path);
  EXPECT_EQ(m_options.m_ulConfigPoolSize, 1u);
  m_options.m_ulConfigPoolSize = 99;
  ASSERT_TRUE(SaveServerSettings(m_doc, path, m_options, m_colors));
  SettingsDocument doc;
  ASSERT_EQ(doc.FromXml(Read(path)), SettingsDocument::LoadResult::Loaded);
  const SettingsNode& root = doc.Root();
  // Layout, Vornus and Window: no section is lost, and the save does not add a second Vornus
  // beside the first.
  ASSERT_EQ(root.Children().size(), 3u);
  EXPECT_EQ(root.Child(u"Layout")->Child(u"Pane")->Attributes().value("id"), u"3");
  EXPECT_EQ(root.Child(u"Window")->Child(u"left")->Text(), "5");
  EXPECT_EQ(root.Child(u"Vornus")->Child(u"m_future")->Text(), "7");
  EXPECT_EQ(root.Child(u"Vornus")->Child(u"m_ulConfigPoolSize")->Text(), "99");
}

TEST(VornusOptions, ServerSettingsLiveInTheServersUserFolder) {
  testsupport::UserFoldersForTest folders;
  const SettingsFileNames names = GetServerSettingsFileNames();
  EXPECT_EQ(names.settings, folders.data() + "/Korvan/Config_SynaptraServer/Settings_V160.xml");
  EXPECT_EQ(names.layout, folders.data() + "/Korvan/Config_SynaptraServer/Layout_V160.xml");
  // The folder must exist once the names have been asked for, so that a save can write there
  // directly.
  EXPECT_TRUE(DirectoryExists(names.folder));
}

TEST(VornusColorOptions, PresetsSetAllThreeColours) {
  VornusColorOptions c;
  c.SetDarkPreset();
  EXPECT_EQ(c.m_BkColor, 0u);
  EXPECT_EQ(c.m_GridColor, 0x40406Eu);
  EXPECT_EQ(c.m_TextColor, 0x00FF00u);
  // Applied over the dark preset, so a colour the light one failed to set would still show the
  // dark value, except for the grid, which is the same in both.
  c.SetLightPreset();
  EXPECT_EQ(c.m_BkColor, 0xFFFFFFu);
  EXPECT_EQ(c.m_GridColor, 0x40406Eu);
  EXPECT_EQ(c.m_TextColor, 0u);
}

// A configured size in blocks, the units expected from it, and whether the minimum had to be
// applied.
struct PrivatePoolCase {
  std::uint32_t blocks;
  std::uint32_t units;
  bool raised;
};

// The minimum falls between 1953 blocks, 1,999,872 units and so raised, and 1954 blocks, 2,000,896
// units and so kept. At the top, 4,194,304 * 1024 is 2^32, one more than 32 bits hold, and the
// result stays at 0xFFFFFFFF where a plain product would wrap to 0. That cap does not count as
// raised.
TEST(VornusOptions, PrivatePoolsHoldAtLeastTwoMillionUnits) {
  const PrivatePoolCase cases[] = {
      {0, 2'000'000, true},           {1000, 2'000'000, true},          {1953, 2'000'000, true},
      {1954, 2'000'896, false},       {2048, 2'097'152, false},         {4'194'303, 4'294'966'272u, false},
      {4'194'304, 0xFFFFFFFFu, false}, {0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    VornusOptions o;
    o.m_ulDefaultPrivatePoolSize = c.blocks;
    EXPECT_EQ(PrivatePoolUnits(o).units, c.units);
    EXPECT_EQ(PrivatePoolUnits(o).raised, c.raised);
  }
}

// A requested size is used from 1 to 1,000,000 blocks. Outside that range the default pool size
// applies, 16384 * 1024 = 16,777,216 units.
TEST(VornusOptions, DataPoolDefSizesOfZeroOrAboveAMillionBlocksTakeTheDefault) {
  VornusOptions o;
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 16384u * 1024}, {1, 1024}, {1'000'000, 1'024'000'000u}, {1'000'001, 16384u * 1024},
      {0xFFFFFFFFu, 16384u * 1024}};
  for (const auto& [blocks, units] : cases) EXPECT_EQ(DataPoolUnits(o, blocks), units) << blocks;
  // The million-block limit does not bind the default itself: 8,000,000 blocks are accepted, and
  // their 8,192,000,000 units are capped at the 32-bit maximum.
  o.m_ulDefaultPoolSize = 8'000'000;
  EXPECT_EQ(DataPoolUnits(o, 0), 0xFFFFFFFFu);
  o.m_ulConfigPoolSize = 4'194'304;
  EXPECT_EQ(ConfigPoolUnits(o), 0xFFFFFFFFu);
}

TEST(VornusOptions, TimestampRateFollowsTheResolutionMode) {
  VornusOptions o;
  EXPECT_EQ(TimestampRate(o), 40000.0);
  o.m_timeStampResolutionMode = 0;
  EXPECT_EQ(TimestampRate(o), 1000000.0);
  // Mode 2 gives the same rate as the default mode 1; of the modes tried here only 0 selects the
  // higher one.
  o.m_timeStampResolutionMode = 2;
  EXPECT_EQ(TimestampRate(o), 40000.0);
}

}  // namespace
