/*
 * Checks the life of a program's settings file: creating it anew, saving, loading, and failing
 * without harm to what was there. Program stands for an application and is handed to SettingsFile,
 * which calls its load and save hooks with a root exchange. Tests first call Change, so that
 * defaults seen afterwards must have been assigned by the load. FileSizeLimit provokes write
 * failures, and the last test covers the names of the frame's files.
 */
#include "vornui/core/SettingsFile.h"

#include "vornui/core/SettingsFileNames.h"

#include "support/TestEnv.h"
#include "vornlib/base/VornLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/resource.h>

namespace {

// A program's two sections, each with keys whose defaults are not zero.
struct Program : AppSettings {
  std::int32_t rate = 0;
  std::string name;
  bool fast = false;
  // Counts calls of LoadAppSettings, so a test can tell that creating new settings loads exactly
  // once.
  int loads = 0;

  // Serves both hooks, which keeps the keys and defaults of loading and saving the same.
  void Exchange(SettingsExchange& root) {
    SettingsExchange main = root.Section("VornControl");
    main.ExchangeI32("m_rate", rate, 1000);
    main.ExchangeString("m_name", name, "unit");
    SettingsExchange other = root.Section("ContSS");
    other.ExchangeBool("m_bFast", fast, true);
  }
  void LoadAppSettings(SettingsExchange& root) override {
    ++loads;
    Exchange(root);
  }
  void SaveAppSettings(SettingsExchange& root) override { Exchange(root); }
  // Every value here differs from its default in Exchange: 1000, "unit" and true.
  void Change() {
    rate = 7;
    name = "changed";
    fast = false;
  }
  bool AllDefaults() const { return rate == 1000 && name == "unit" && fast; }
};

// A failed open marks the test as failed but does not stop it; the caller then gets empty bytes.
QByteArray Read(const std::string& path) {
  QFile file(QString::fromStdString(path));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  return file.readAll();
}

void Write(const std::string& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

std::string Logged(const VornLog& log) {
  std::string all;
  for (int i = 0; i <= log.newest; ++i) all += std::string(log.GetEntryMessage(i)) + "\n";
  return all;
}

// Includes hidden files, so that temporaries left beside the settings file are noticed.
QStringList FilesIn(const std::string& folder) {
  return QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden);
}

class SettingsFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return m_folder.path() + "/" + name; }

  testsupport::TempFolder m_folder;
};

TEST_F(SettingsFileTest, NewSettingsWritesTheEmptyTextAndGivesEveryDefault) {
  const std::string path = Path("VornControl.xml");
  Program program;
  program.Change();
  SettingsFile file(path);
  ASSERT_TRUE(file.SaveSettings(program));
  ASSERT_NE(Read(path).indexOf("changed"), -1);

  // Counting starts here, so that the check below covers NewSettings alone.
  program.loads = 0;
  EXPECT_EQ(file.NewSettings(program), std::nullopt);
  // Compared byte for byte: the blank before the root element and the absent line break at the end
  // are part of the expected text.
  EXPECT_EQ(Read(path), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   " <Settings CompactMode=\"1\">\n"
                                   "</Settings>"));
  EXPECT_EQ(program.loads, 1);
  EXPECT_TRUE(program.AllDefaults());

  // A second program reads the file just written, which shows that the empty text is itself
  // loadable.
  Program fresh;
  fresh.Change();
  EXPECT_TRUE(file.LoadSettings(fresh));
  EXPECT_TRUE(fresh.AllDefaults());
  EXPECT_EQ(FilesIn(m_folder.path()), QStringList{"VornControl.xml"});
}

TEST_F(SettingsFileTest, SaveWritesOnlyWhatDiffersAndLoadReadsItBack) {
  const std::string path = Path("VornControl.xml");
  // Saving starts from an empty document and not from the file's content, so this section must be
  // gone afterwards.
  Write(path, "<Settings><Stale><k>1</k></Stale></Settings>");
  Program program;
  program.Change();
  program.fast = true;  // the default: not written
  SettingsFile file(path);
  ASSERT_TRUE(file.SaveSettings(program));
  const QByteArray xml = Read(path);
  EXPECT_EQ(xml.indexOf("m_bFast"), -1) << xml.constData();
  EXPECT_EQ(xml.indexOf("Stale"), -1) << xml.constData();

  Program back;
  EXPECT_TRUE(file.LoadSettings(back));
  EXPECT_EQ(back.rate, 7);
  EXPECT_EQ(back.name, "changed");
  // The key is not in the file and back.fast starts as false, so true can come only from the
  // default.
  EXPECT_TRUE(back.fast);
}

TEST_F(SettingsFileTest, AMissingOrDamagedFileLoadsEveryDefault) {
  Write(Path("bad.xml"), "<Settings><VornControl><m_rate>7");
  for (const char* name : {"none.xml", "bad.xml"}) {
    SCOPED_TRACE(name);
    Program program;
    program.Change();
    // Loading reports success even without a usable file. The 7 in the cut-off file must not get
    // through, since nothing of a damaged document is kept.
    EXPECT_TRUE(SettingsFile(Path(name)).LoadSettings(program));
    EXPECT_TRUE(program.AllDefaults());
  }
}

// Files may grow no further than limit bytes until the end of the scope;
// a write past it fails with EFBIG instead of stopping the process. This
// holds for root too, unlike a read-only folder.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    // The signal is ignored before the limit drops, as its default action would end the process.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit lowered = m_old;
    // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
    // limit again without privileges.
    lowered.rlim_cur = limit;
    m_set = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    // The limit goes back first and the handler second, the reverse of the constructor, so the low
    // limit is never in force with the old handler.
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  bool set() const { return m_set; }

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int) = nullptr;
  bool m_set = false;
};

TEST_F(SettingsFileTest, AFileThatCannotBeWrittenKeepsTheOldOneAndSaysSo) {
  const std::string path = Path("VornControl.xml");
  Program program;
  program.Change();
  SettingsFile file(path);
  ASSERT_TRUE(file.SaveSettings(program));
  const QByteArray old = Read(path);

  VornLog log;
  std::optional<std::string> message;
  {
    // The XML declaration alone is longer than 16 bytes, so the write must fail. The limit applies
    // to the whole process, hence the narrow scope that ends before the results are checked.
    FileSizeLimit limit(16);
    ASSERT_TRUE(limit.set());
    message = file.NewSettings(program);
  }
  EXPECT_EQ(message, "Cannot open new settings file!");
  EXPECT_EQ(Read(path), old);
  EXPECT_EQ(FilesIn(m_folder.path()), QStringList{"VornControl.xml"});
  // After a failure the program is not reloaded: 7 is the value from Change, where defaults would
  // give 1000.
  EXPECT_EQ(program.rate, 7);
  EXPECT_NE(Logged(log).find("Cannot create a new settings file"), std::string::npos) << Logged(log);

  // A folder that is not there: nothing to keep, the same message.
  EXPECT_EQ(SettingsFile(Path("gone/VornControl.xml")).NewSettings(program), "Cannot open new settings file!");
  EXPECT_EQ(program.rate, 7);
}

TEST(FrameFileNames, NameTheFramesFilesAfterTheProgram) {
  testsupport::UserFoldersForTest folders;
  const FrameFileNames names = MakeFrameFileNames("VornControl");
  EXPECT_EQ(names.folder, folders.data() + "/Korvan/Config_VornControl/");
  // Making the names also creates the folder, so it must exist by now.
  EXPECT_TRUE(QDir(QString::fromStdString(names.folder)).exists());
  EXPECT_EQ(names.layout, names.folder + "VornControl_gui.xml");
  EXPECT_EQ(names.settings, names.folder + "VornControl.xml");
  EXPECT_EQ(names.layout1, names.folder + "VornControl_gui1.xml");
  EXPECT_EQ(names.layout2, names.folder + "VornControl_gui2.xml");
  // An empty name, or one with a path separator, gives empty names instead of a path elsewhere.
  for (const char* bad : {"", "../VornControl", "a/b"}) {
    SCOPED_TRACE(bad);
    const FrameFileNames none = MakeFrameFileNames(bad);
    EXPECT_TRUE(none.folder.empty());
    EXPECT_TRUE(none.layout.empty());
    EXPECT_TRUE(none.settings.empty());
  }
}

}  // namespace
