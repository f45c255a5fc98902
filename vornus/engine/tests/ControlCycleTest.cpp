// The control cycle, the request monitor and the settings document of an
// engine in the test process, on settings files the tests write.

#include "support/EngineFixture.h"
#include "support/VdpFiles.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/CVornusDoc.h"
#include "vornus/engine/DeviceMgr.h"
#include "vornus/engine/StateMgr.h"
#include "vornus/engine/VornusOptions.h"
#include "vornlib/os/SharedMemory.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, just like an empty one, so a test that compares two
// files should also check that there is something in them.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The engine and its plug-ins share the process's environment, so the variables set here and in
// the tests reach the plug-ins directly. The trace file named by TEST_PLUGIN_TRACE is how a test
// sees what a plug-in was told. Option and variable are set before InitWithSmallPools, so that
// they hold from the start; the destructor removes the variables so that they do not carry over
// into the next test.
class ControlCycle : public EngineFixture {
 protected:
  ControlCycle() {
    m_trace = m_folder + "/trace.txt";
    ::setenv("TEST_PLUGIN_TRACE", m_trace.c_str(), 1);
    m_host->GetOptions().m_bServerEmulEnabled2 = true;
    InitWithSmallPools();
  }
  ~ControlCycle() override {
    ::unsetenv("TEST_PLUGIN_TRACE");
    ::unsetenv("TEST_TIMING_COUNT");
  }

  // Takes the same way as a user's file: the topology is written to disk and read back by
  // OpenDocumentFile, whose result is returned. A test that opens several files gives each a name
  // of its own.
  bool Open(VDPStateMachine& topology, const std::string& name = "test.vrs") {
    const std::string path = m_folder + "/" + name;
    writeVrs(path, topology);
    return m_app->OpenDocumentFile(path);
  }
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    VornLog* log = m_app->GetLog();
    // newest is the index of the last entry, not a count, so the loop includes it. It is loaded
    // again on each pass, so lines that other threads add meanwhile are still picked up.
    for (int i = 0; i <= log->newest.load(); ++i) out.push_back(log->GetEntryMessage(i));
    return out;
  }
  // Finds the text anywhere within a line, whereas Traced() below wants the whole line to be
  // equal. Tests that look for a message of one step clear the log before it, since older lines
  // would match too.
  bool Logged(const std::string& text) const {
    for (const std::string& line : Log())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Trace() const {
    std::vector<std::string> lines;
    // Opened anew on each call, so lines written since the last one are seen. Without a trace file
    // the list is empty.
    std::ifstream in(m_trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Traced(const std::string& text) const {
    for (const std::string& line : Trace())
      if (line == text) return true;
    return false;
  }

  // Sources 3 -> 5 -> 6 and 3 -> 7, each upstream producing data (so three
  // private pools), and "Main"; the plug-ins installed.
  void DefineThreeLinks(VDPStateMachine& m) {
    // The same test module is installed under all four names, so each device finds a plug-in of
    // the name it looks for.
    for (const char* name : {"Lowpass.so", "Crestal.so", "Sortiva.so", "Divaro.so"}) InstallModule("Lowpass.so", name);
    define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 64, .name = "Main"}).value());
    defineDevice(m, 584, 3, VDPTYPE_DIGITALBIT, 4, "LP");
    defineDevice(m, 600, 5, VDPTYPE_SPIKE, 4, "TH");
    defineDevice(m, 700, 6, VDPTYPE_SPIKE, 4, "SO");
    defineDevice(m, 580, 7, VDPTYPE_ANALOG_DEMUX_CONT, 4, "SS");
    for (auto [from, to] : {std::pair{3, 5}, {5, 6}, {3, 7}})
      define(m, vdp::buildSrcCxnDef({.startSourceId = std::uint8_t(from), .endSourceId = std::uint8_t(to),
                                     .startNumChannels = 4, .mappingFactor = 1, .endNumChannels = 4, .channelMap = {}})
                    .value());
  }

  std::string m_trace;
};

// The rows run from the failing device to the defined ones because a module, once installed, stays
// in place for the later rows. A failed define leaves state 2, a complete one state 3, and one
// with a device but no source state 4.
TEST_F(ControlCycle, DefineReachesTheStateItsTopologyAllows) {
  struct Row {
    const char* label;
    bool installPlugin;
    bool withSource;
    bool defined;
    int state;
  };
  for (const Row& r : {Row{"DeviceFails", false, true, false, 2}, Row{"Defined", true, true, true, 3},
                       Row{"NoSources", true, false, true, 4}}) {
    SCOPED_TRACE(r.label);
    m_app->GetLog()->Clear();
    if (r.installPlugin) InstallModule("Lowpass.so", "Lowpass.so");
    VDPStateMachine m;
    define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 0, .name = "Main"}).value());
    define(m, vdp::buildDevDef({.numChannels = 4, .numParts = 1, .deviceId = 584, .name = "LP"}).value());
    if (r.withSource)
      define(m, vdp::buildSrcDef({.sourceId = 3, .deviceId = 584, .dataType = VDPTYPE_DIGITALBIT, .numChannels = 4,
                                  .name = "LP"})
                    .value());
    Open(m);
    EXPECT_EQ(m_app->GetServerState(), r.state);
    EXPECT_EQ(Logged("Device define failed!"), !r.defined);
    if (r.defined) {
      EXPECT_TRUE(Logged("Opened Data Pool 'Main' - size 65536 packets")) << "size 0 takes the default";
    }
  }
}

TEST_F(ControlCycle, WithoutPoolDefinitionsMainComesThroughItsOwnRequest) {
  VDPStateMachine m;
  define(m, vdp::buildDevDef({.numChannels = 1, .numParts = 1, .deviceId = 1, .name = "HeartBeat"}).value());
  define(m, vdp::buildSrcDef({.sourceId = 1, .deviceId = 1, .dataType = VDPTYPE_DIGITALBIT, .numChannels = 1,
                              .name = "HB"})
                .value());
  ASSERT_TRUE(Open(m));
  ASSERT_NE(m_app->GetDataPool(1), nullptr);
  EXPECT_EQ(m_app->GetDataPool(1)->GetName(), "Main");
  // The pool exists as soon as the file is open, but its definition enters the topology only when
  // the acknowledged request is read back from "Config". That happens on another thread, hence the
  // wait, and the hold while the topology is read.
  ASSERT_TRUE(waitFor([&] {
    const auto hold = State().Acquire();
    return State().GetTopology().FindDataPool(1) != nullptr;
  })) << "the acknowledged definition entered the live state";
}

TEST_F(ControlCycle, ArmMakesAPrivatePoolPerProducingConnection) {
  VDPStateMachine m;
  DefineThreeLinks(m);
  struct Row {
    std::uint32_t blocks;
    std::string size;
    bool warned;
  };
  // A block is 1024 packets of 16 bytes. 1000 blocks are 1,024,000 packets, too few, so the size
  // is raised to 2,000,000 with a warning; 2048 blocks are 2,097,152 packets and are taken as they
  // are.
  for (const Row& r : {Row{1000, "2000000", true}, Row{2048, "2097152", false}}) {
    SCOPED_TRACE(r.blocks);
    m_host->GetOptions().m_ulDefaultPrivatePoolSize = r.blocks;
    ASSERT_TRUE(Open(m));
    m_app->GetLog()->Clear();
    // Arming twice must give the same ids again instead of adding pools: 133 stays empty after the
    // second time as well.
    for (int arm = 0; arm < 2; ++arm) {
      ASSERT_TRUE(m_app->Arm());
      EXPECT_EQ(m_app->GetServerState(), 6);
      // Ids follow the order of the source numbers, not the order of definition: 3 to 7 was
      // defined last but comes before 5 to 6.
      EXPECT_EQ(m_app->GetDataPool(130)->GetName(), "Private DataPool, src 3 to 5");
      EXPECT_EQ(m_app->GetDataPool(131)->GetName(), "Private DataPool, src 3 to 7");
      EXPECT_EQ(m_app->GetDataPool(132)->GetName(), "Private DataPool, src 5 to 6");
      EXPECT_EQ(m_app->GetDataPool(133), nullptr);
      // A private pool is the output of one source and the input of the next. Source 3 feeds two
      // sources, so it writes to both of their pools and, last in the list, to "Main".
      EXPECT_EQ(m_app->GetInputDataPool(5), m_app->GetDataPool(130));
      EXPECT_EQ(m_app->GetOutputDataPools(3),
                (std::vector<DataPool*>{m_app->GetDataPool(130), m_app->GetDataPool(131), m_app->GetDataPool(1)}));
    }
    EXPECT_TRUE(Logged("Opened Data Pool 'Private DataPool, src 5 to 6' - size " + r.size + " packets"));
    EXPECT_EQ(Logged("******* WARNING: poolsize too small, forcing to 32 MB ********"), r.warned);
  }
}

TEST_F(ControlCycle, TimingModuleOfTheHardwareFamilyIsBound) {
  InstallModule("Lowpass.so", "QuellonSDevC.so");
  // Two different modules bear this name: InstallModule placed the device's plug-in, and this copy
  // beside the settings file is the timing module. Without the second the clock stays in software,
  // as AMissingTimingModuleLeavesTheSoftwareClock shows.
  fs::copy_file(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/TestTiming.so", m_folder + "/QuellonSDevC.so");
  VDPStateMachine m;
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 64, .name = "Main"}).value());
  defineDevice(m, 510, 1, VDPTYPE_ANALOG_DEMUX_CONT, 32, "Quellon");
  ASSERT_TRUE(Open(m));
  EXPECT_EQ(m_app->GetHardwareFamily(), 2);
  ASSERT_NE(m_app->GetTimingHooks().currentTimestamp, nullptr);
  EXPECT_TRUE(Traced("reset clock")) << "no 55x device: the clock is reset at binding";
  ::setenv("TEST_TIMING_COUNT", "1000000", 1);
  // The count of 1,000,000 microseconds is one second, which at 40,000 ticks a second is 40000.
  EXPECT_EQ(m_app->GetTimestamp(), 40000) << "the hardware's microseconds at 40 kHz";
  m_app->SetServerState(7);  // recording commands act only while data runs
  EXPECT_TRUE(m_app->RecordingCommand(1, 5));
  EXPECT_TRUE(Traced("rec/pause 1 0"));
  EXPECT_EQ(m_app->GetServerState(), 8);
  // Pausing does not end the recording for the hardware: the first figure in the trace stays 1 and
  // only the second, the pause, changes from 0 to 1.
  EXPECT_TRUE(m_app->RecordingCommand(2, 6));
  EXPECT_TRUE(Traced("rec/pause 1 1"));
  EXPECT_EQ(m_app->GetServerState(), 9);
}

// A client that takes long to start reads the clock while the others are
// still starting: the time it reads never lies ahead of the clock once data
// runs, in the first run and after a Stop, whose clock ran on since.
TEST_F(ControlCycle, TimestampsReadWhileTheClientsStartNeverGoBack) {
  InstallModule("Lowpass.so", "Lowpass.so");
  VDPStateMachine m;
  defineEngineTopology(m);
  ASSERT_TRUE(Open(m));
  ::setenv("TEST_PLUGIN_START_DELAY_MS", "50", 1);
  for (const char* run : {"first run", "second run"}) {
    // Each run starts with an empty trace; otherwise a timestamp of the first run could pass for
    // one of the second.
    fs::remove(m_trace);
    ASSERT_TRUE(m_app->StartData()) << run;
    const std::int64_t running = m_app->GetTimestamp();
    long long stamped = -1;
    // sscanf leaves stamped alone on lines of another form, so the last matching line counts, and
    // -1 means that none was traced.
    for (const std::string& line : Trace()) std::sscanf(line.c_str(), "stamped %lld", &stamped);
    EXPECT_GE(stamped, 0) << run << ": no timestamp traced";
    EXPECT_LE(stamped, running) << run;
    ASSERT_TRUE(m_app->StopData()) << run;
  }
  ::unsetenv("TEST_PLUGIN_START_DELAY_MS");
}

TEST_F(ControlCycle, AMissingTimingModuleLeavesTheSoftwareClock) {
  InstallModule("Lowpass.so", "QuellonSDevC.so");
  VDPStateMachine m;
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 64, .name = "Main"}).value());
  defineDevice(m, 510, 1, VDPTYPE_ANALOG_DEMUX_CONT, 32, "Quellon");
  // The document opens all the same: despite the wording of the log line, a timing module that
  // cannot be loaded does not fail the define.
  ASSERT_TRUE(Open(m));
  EXPECT_TRUE(Logged("Fatal error: could not load 'QuellonSDevC.so'."));
  EXPECT_EQ(m_app->GetTimingHooks().currentTimestamp, nullptr);
}

TEST_F(ControlCycle, SettingsFileSavesAndReopensByteForByte) {
  InstallModule("Lowpass.so", "Lowpass.so");
  VDPStateMachine m;
  defineEngineTopology(m);
  ASSERT_TRUE(Open(m));
  const std::string first = m_folder + "/first.vrs";
  const std::string second = m_folder + "/second.vrs";
  // The comparison is between two files the engine saved itself, with a reopening in between, and
  // not with the file the test wrote. Equal bytes mean that nothing was lost or put in another
  // order on the way through the live state.
  ASSERT_TRUE(m_app->GetDocument()->OnSaveDocument(first));
  ASSERT_TRUE(m_app->OpenDocumentFile(first));
  ASSERT_TRUE(m_app->GetDocument()->OnSaveDocument(second));
  const Bytes a = readFile(first);
  EXPECT_EQ(a, readFile(second));
  // Room for the version record, the opening marker and the closing one, 16 bytes each. It also
  // keeps the fixed offsets below within the file and rules out that two empty reads compared
  // equal.
  ASSERT_GE(a.size(), 48u);
  EXPECT_EQ(a[0], VDPTYPE_VERSION);
  EXPECT_EQ(a[16], VDPTYPE_CFG);
  EXPECT_EQ(byteorder::loadLe16(&a[20]), vdp::kStateDumpMarkerParam);
  // The two markers share one parameter and differ in their value, 8 bytes into the record: 1
  // opens the dump, 0 closes it.
  EXPECT_EQ(byteorder::loadLe32(&a[24]), 1u);
  EXPECT_EQ(a[a.size() - 16], VDPTYPE_CFG);
  EXPECT_EQ(byteorder::loadLe32(&a[a.size() - 8]), 0u) << "the end marker closes the file";
  // The heartbeat's settings travel in the file.
  const std::string text(a.begin(), a.end());
  EXPECT_NE(text.find("<m_iInjectEveryMsecs>1000</m_iInjectEveryMsecs>"), std::string::npos);
  // A save that cannot be done leaves the document modified and says so.
  m_app->GetDocument()->SetModifiedFlag(true);
  // The flag is set beforehand so that a save which failed but cleared it would be noticed.
  EXPECT_FALSE(m_app->GetDocument()->OnSaveDocument(m_folder + "/no/such/folder/x.vrs"));
  EXPECT_TRUE(m_app->GetDocument()->IsModified());
  EXPECT_TRUE(Logged("Unable to open file for writing!"));
}

TEST_F(ControlCycle, DamagedSettingsFilesAreRefusedAndTheSystemStaysAsItWas) {
  InstallModule("Lowpass.so", "Lowpass.so");
  VDPStateMachine good;
  defineEngineTopology(good);
  ASSERT_TRUE(Open(good, "good.vrs"));
  const Bytes valid = readFile(m_folder + "/good.vrs");
  auto withRecords = [&](std::vector<VdpBuffer> extra) {
    // The extra records go in front of the last 16 bytes, the end marker. The file therefore stays
    // complete, and the added record is the only reason left to refuse it.
    Bytes b(valid.begin(), valid.end() - 16);
    for (const VdpBuffer& e : extra) b.insert(b.end(), e.data(), e.data() + e.size());
    b.insert(b.end(), valid.end() - 16, valid.end());
    return b;
  };
  auto cxn = [](std::uint8_t from, std::uint8_t to) {
    return vdp::buildSrcCxnDef({.startSourceId = from, .endSourceId = to, .startNumChannels = 1, .mappingFactor = 1,
                                .endNumChannels = 1, .channelMap = {}})
        .value();
  };
  VdpBuffer spike(16);
  spike.data()[0] = VDPTYPE_SPIKE;
  // A pool name that breaks the naming rule (a byte outside it).
  VdpBuffer badPool = vdp::buildDataPoolDef({.dataPoolId = 2, .size = 16, .name = "Max"}).value();
  badPool.data()[vdp_layout::kPayload + 2] = 0xc8;
  struct Row {
    const char* label;
    Bytes bytes;
    const char* message;
  };
  // CutInARecord ends in the middle of the end marker, while CutAfterARecord holds whole records
  // only and is refused because the marker is gone. SecondFeed gives source 2 two inputs; Loop and
  // Cycle connect a source to itself, directly and by way of two others.
  const std::vector<Row> rows = {
      {"Empty", {}, "is not a valid vrs file."},
      {"NoVersion", Bytes(valid.begin() + 16, valid.end()), "is not a valid vrs file."},
      {"CutInARecord", Bytes(valid.begin(), valid.end() - 8), "Error reading file!"},
      {"CutAfterARecord", Bytes(valid.begin(), valid.end() - 16), "Error reading file!"},
      {"DataRecord", withRecords({spike}), "Error reading file!"},
      {"SecondFeed", withRecords({cxn(1, 2), cxn(3, 2)}), "Error reading file!"},
      {"Loop", withRecords({cxn(2, 2)}), "Error reading file!"},
      {"Cycle", withRecords({cxn(1, 2), cxn(2, 3), cxn(3, 1)}), "Error reading file!"},
      {"PoolNameBreaksTheRule", withRecords({badPool}), "Error reading file!"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string path = m_folder + "/" + r.label + ".vrs";
    testsupport::writeBytes(path, r.bytes);
    m_app->GetLog()->Clear();
    EXPECT_FALSE(m_app->OpenDocumentFile(path));
    EXPECT_TRUE(Logged(r.message));
    // The whole file is checked before anything is defined, so a refused one never gets as far as
    // this line. Source 3 of the good file is still in the topology for the same reason.
    EXPECT_FALSE(Logged("Defining system"));
    const auto hold = State().Acquire();
    EXPECT_NE(State().GetTopology().FindSource(3), nullptr) << "the live system is untouched";
  }
}

// A file whose pools the memory cannot back, or whose pools share a name, is
// refused at open and the live system stays as it was. The figures stand in
// small, as for requests.
TEST_F(ControlCycle, SettingsFilesWhosePoolsCannotBeMadeAreRefused) {
  InstallModule("Lowpass.so", "Lowpass.so");
  VDPStateMachine good;
  defineEngineTopology(good);
  // 512 MiB are kept back from what is available, which leaves 8 MiB; the live "Main" of 256
  // blocks maps 5 MiB and is given up for the new file, so 13 MiB can be used.
  ASSERT_TRUE(Open(good, "good.vrs"));
  // 520 MiB and the 5 MiB of the live "Main" leave 13 MiB for the file's pools.
  m_app->SetBackingMemoryProbe([] { return os::BackingMemory{.shmFree = 1ull << 30, .available = 520 << 20}; });
  struct Pool {
    std::uint8_t id;
    std::uint32_t blocks;
    const char* name;
  };
  struct Row {
    const char* label;
    std::vector<Pool> pools;
    const char* message;  // null: the file opens
  };
  // 400 blocks map 7.8 MiB: one fits, two do not.
  const std::vector<Row> rows = {
      {"EachFitsButNotTogether", {{1, 400, "Main"}, {2, 400, "Spikes"}},
       "The data pools need 15.63 MB, more than the memory available to back them: 1024.00 MB free for shared "
       "memory, 520.00 MB of memory available"},
      {"TooLargeAlone", {{1, 800, "Main"}}, "The data pools need 15.63 MB"},
      {"TwoPoolsOneName", {{1, 16, "Main"}, {2, 16, "Main"}}, "Data pools 1 and 2 are both named 'Main'."},
      {"NamedConfig", {{1, 16, "Main"}, {2, 16, "Config"}}, "Data pool 2 may not be named 'Config'."},
      {"NamedAsAPrivatePool", {{1, 16, "Main"}, {3, 16, "Private DataPool, src 3 to 5"}},
       "Data pool 3 may not be named 'Private DataPool, src 3 to 5'."},
      {"OneOfThem", {{1, 400, "Main"}}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    VDPStateMachine m;
    defineEngineTopology(m);
    for (const Pool& p : r.pools)
      define(m, vdp::buildDataPoolDef({.dataPoolId = p.id, .size = p.blocks, .name = p.name}).value());
    m_app->GetLog()->Clear();
    EXPECT_EQ(Open(m, std::string(r.label) + ".vrs"), r.message == nullptr);
    if (r.message) {
      EXPECT_TRUE(Logged(r.message));
      EXPECT_FALSE(Logged("Defining system"));
      EXPECT_EQ(m_app->GetDataPool(1)->GetTotals().dataCapacity, 256u * 1024) << "the live pools are untouched";
    } else {
      // dataCapacity counts packets, 1024 to a block, so this shows that the live pool was really
      // replaced by the file's.
      EXPECT_EQ(m_app->GetDataPool(1)->GetTotals().dataCapacity, 400u * 1024);
    }
  }
  m_app->SetBackingMemoryProbe(os::backingMemory);
}

TEST(AutosavePath, TakesTheRecordingsNameAndOnlyAbsolutePaths) {
  struct Row {
    const char* recording;
    const char* vrs;
  };
  // Only the ending .kvx is replaced; another one is kept and .vrs is added to it. A path is
  // refused with an empty result when it is relative or when one of its parts is exactly "..":
  // "/data/..rat/x" passes, as its dots belong to a longer name.
  for (const Row& r : {Row{"/data/rat1.kvx", "/data/rat1.vrs"}, Row{"/data/rat1", "/data/rat1.vrs"},
                       Row{"/data/rat1.kv2", "/data/rat1.kv2.vrs"}, Row{"data/rat1.kvx", ""},
                       Row{"/data/../etc/rat1", ""}, Row{"/data/..", ""}, Row{"", ""},
                       Row{"/data/..rat/x", "/data/..rat/x.vrs"}}) {
    SCOPED_TRACE(r.recording);
    EXPECT_EQ(AutosavePathFor(r.recording), r.vrs);
  }
}

TEST_F(ControlCycle, TitleCarriesOneStarWhileModified) {
  CVornusDoc doc(*m_app);
  doc.SetTitle("rat1.vrs");
  doc.SetModifiedFlag(true);
  doc.SetModifiedFlag(true);
  EXPECT_EQ(doc.GetTitle(), "rat1.vrs*");
  // SetTitle drops the stars that come with the text and puts one back while the document is
  // modified, so a title that was read and set again does not collect them.
  doc.SetTitle("rat2.vrs**");
  EXPECT_EQ(doc.GetTitle(), "rat2.vrs*");
  doc.SetModifiedFlag(false);
  EXPECT_EQ(doc.GetTitle(), "rat2.vrs");
}

// The pool objects of connections that stay are kept, with what they hold,
// so that clients armed before (some arm only once a cycle) go on with them;
// a changed connection's pool is reopened in the same object and a removed
// one closed, never freed under a holder.
TEST_F(ControlCycle, ArmAgainKeepsThePoolsOfConnectionsThatStay) {
  VDPStateMachine m;
  DefineThreeLinks(m);
  ASSERT_TRUE(Open(m));
  ASSERT_TRUE(m_app->Arm());
  // Raw pointers are kept across the calls to Arm on purpose: the test compares objects, not only
  // names, and uses the last one after its connection is gone.
  DataPool* pools[3] = {m_app->GetDataPool(130), m_app->GetDataPool(131), m_app->GetDataPool(132)};
  std::uint32_t generations[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(pools[i], nullptr);
    generations[i] = pools[i]->GetGeneration();
  }
  const VdpBuffer cfg = vdp::buildCfg({.sourceId = 3, .parameterId = 150});
  // One record in the first pool serves as a mark: a pool that was reopened or replaced would no
  // longer count it.
  ASSERT_TRUE(pools[0]->WriteVDP(cfg.data()));

  ASSERT_TRUE(m_app->Arm());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m_app->GetDataPool(std::uint8_t(130 + i)), pools[i]);
    EXPECT_EQ(pools[i]->GetGeneration(), generations[i]);
  }
  EXPECT_EQ(pools[0]->GetVDPsWritten(), 1u) << "what the kept pool held stays";

  ConfigAPI api(&Config(), 5000);
  ASSERT_EQ(api.RequestSrcCxnDef(3, 7, 4, 4, 1, 0, 0, nullptr, VDPSUBTYPE_REMREQ), ConfigAPI::kReplyAck);
  // The acknowledgement comes before the topology has changed. Without the wait, Arm could still
  // see three connections and keep all three pools.
  ASSERT_TRUE(waitFor([&] {
    const auto hold = State().Acquire();
    return State().GetTopology().SourceConnections().size() == 2;
  }));
  ASSERT_TRUE(m_app->Arm());
  EXPECT_EQ(m_app->GetDataPool(130), pools[0]);
  EXPECT_EQ(pools[0]->GetGeneration(), generations[0]);
  // Pools go by position: with 3 to 7 removed, 5 to 6 moves up from 132 to 131 and takes over the
  // object that served 3 to 7. Its generation rises by one, which tells a holder that the pool is
  // a different one now, while 130 is unchanged.
  EXPECT_EQ(m_app->GetDataPool(131), pools[1]);
  EXPECT_EQ(pools[1]->GetName(), "Private DataPool, src 5 to 6");
  EXPECT_EQ(pools[1]->GetGeneration(), generations[1] + 1) << "reopened in place";
  EXPECT_EQ(m_app->GetDataPool(132), nullptr);
  EXPECT_FALSE(pools[2]->IsOpen()) << "closed, and still there for whoever holds it";
  EXPECT_FALSE(pools[2]->WriteVDP(cfg.data()));
}

class RequestMonitor : public ControlCycle {
 protected:
  RequestMonitor() {
    InstallModule("Lowpass.so", "Lowpass.so");
    VDPStateMachine m;
    defineEngineTopology(m);
    // EXPECT rather than ASSERT, because a fatal assertion of GoogleTest returns from the function
    // and cannot be used in a constructor.
    EXPECT_TRUE(Open(m));
  }
  // The reply to a definition request: the request with its subtype byte
  // set to a reply code.
  int Ask(const Bytes& request, std::size_t subtypeOffset) {
    // Taken before the request is written, so a reply that arrives at once is not missed and
    // replies to earlier requests are not looked at.
    const std::uint64_t from = Config().GetVDPsWritten();
    Config().WriteVDP(request.data());
    int reply = -1;
    waitFor([&] {
      for (Bytes& v : poolVdps(Config(), from)) {
        // The request itself is read back here too, but its subtype is not a reply code. The other
        // bytes have to be equal once the subtype is put back, so an answer to another request
        // does not match. Without an answer the result stays -1.
        if (v.size() != request.size() || !vdp::isReplySubtype(v[subtypeOffset])) continue;
        Bytes masked = v;
        masked[subtypeOffset] = request[subtypeOffset];
        if (masked == request) reply = v[subtypeOffset];
      }
      return reply >= 0;
    });
    return reply;
  }
};

TEST_F(RequestMonitor, AnswersTheServersOwnRequests) {
  // The records are built byte by byte here, so the tests can send what is invalid, such as id 0.
  // A pool record has its subtype at byte 4 and a device record at byte 10, which is why each row
  // also tells Ask() where to look.
  auto pool = [](std::uint8_t id, std::uint32_t size, std::uint8_t subtype) {
    VdpBuffer v(16);
    v.data()[0] = VDPTYPE_DATAPOOLDEF;
    v.data()[4] = subtype;
    v.data()[6] = id;
    byteorder::storeLe32(v.data() + 8, size);
    if (subtype != VDPSUBTYPE_REMREQ) (void)v.SetString(16, "Spikes");
    return Bytes(v.data(), v.data() + v.size());
  };
  auto device = [](std::uint16_t id, std::uint8_t subtype) {
    Bytes b(16, 0);
    b[0] = VDPTYPE_DEVDEF;
    byteorder::storeLe16(&b[8], id);
    b[10] = subtype;
    return b;
  };
  struct Row {
    const char* label;
    Bytes request;
    std::size_t subtypeAt;
    int reply;
  };
  // 11 asks for an addition and 12 for a removal, answered by 0 and 1 when they are carried out.
  // The rows depend on each other: PoolRemoved needs the pool that the row before it made, and
  // UnknownPoolRemoved gets 255 because there is no pool 9.
  for (const Row& r : {Row{"PoolOfSizeZero", pool(2, 0, 11), 4, 255}, Row{"PoolZero", pool(0, 16, 11), 4, 255},
                       Row{"PrivatePoolId", pool(140, 16, 11), 4, 252}, Row{"HugePool", pool(2, 1000001, 11), 4, 252},
                       Row{"Pool", pool(2, 16, 11), 4, 0}, Row{"PoolRemoved", pool(2, 0, 12), 4, 1},
                       Row{"UnknownPoolRemoved", pool(9, 0, 12), 4, 255}, Row{"DeviceZero", device(0, 11), 10, 255},
                       Row{"DeviceWithoutClientRemoved", device(600, 12), 10, 255},
                       Row{"DeviceRemoved", device(12000, 12), 10, 1}}) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(Ask(r.request, r.subtypeAt), r.reply);
  }
  // The removal read back renumbers the sources that are left.
  ASSERT_TRUE(waitFor([&] {
    // With the device its source goes as well. Three sources were defined, so afterwards 1 and 2
    // are in use and 3 is free, whichever of them was removed.
    const auto hold = State().Acquire();
    return State().GetTopology().FindSource(3) == nullptr && State().GetTopology().FindSource(2) != nullptr;
  }));
}

// A second id on a pool's name would write into that pool's ring; a source
// whose name has no NUL would enter the collector but not the topology.
TEST_F(RequestMonitor, DefinitionsThatWouldShareARingOrSplitTheMirrorsAreRefused) {
  auto pool = [](std::uint8_t id, const char* name) {
    return vdp::buildDataPoolDef({.subtype = VDPSUBTYPE_ADDREQ, .dataPoolId = id, .size = 16, .name = name}).value();
  };
  // Source 9 of the filter, its name running to the end of the payload.
  Bytes unterminatedSource(32, 0);
  unterminatedSource[0] = VDPTYPE_SRCDEF;
  unterminatedSource[1] = 9;
  // The length counts 16-bit words: 8 words are the 16 bytes of payload behind the 16-byte header,
  // which makes up the 32 bytes. All 16 are filled with a letter below, so the name has no end
  // within the record.
  byteorder::storeLe16(&unterminatedSource[2], 8);
  byteorder::storeLe16(&unterminatedSource[4], 584);
  unterminatedSource[8] = VDPTYPE_DIGITALBIT;
  unterminatedSource[9] = VDPSUBTYPE_ADDREQ;
  byteorder::storeLe16(&unterminatedSource[14], 4);
  std::fill(unterminatedSource.begin() + 16, unterminatedSource.end(), 'S');
  auto bytes = [](const VdpBuffer& v) { return Bytes(v.data(), v.data() + v.size()); };
  struct Row {
    const char* label;
    Bytes request;
    std::size_t subtypeAt;
    int reply;
  };
  // The order matters: pool 2 has to exist before id 4 can ask for its name. The same name under
  // the same id replaces the pool and is accepted, so only a second id on a name is refused.
  for (const Row& r : {Row{"Pool", bytes(pool(2, "Spikes")), 4, 0},
                       Row{"AnotherPoolsName", bytes(pool(4, "Spikes")), 4, 252},
                       Row{"MainsName", bytes(pool(4, "Main")), 4, 252},
                       Row{"ConfigsName", bytes(pool(4, "Config")), 4, 252},
                       Row{"APrivatePoolsName", bytes(pool(4, "Private DataPool, src 3 to 5")), 4, 252},
                       Row{"ReplacedUnderItsOwnName", bytes(pool(2, "Spikes")), 4, 0},
                       Row{"SourceNameWithoutNul", unterminatedSource, 9, 252},
                       Row{"ReadBackBehindTheOthers", bytes(pool(5, "Waves")), 4, 0}}) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(Ask(r.request, r.subtypeAt), r.reply);
  }
  EXPECT_EQ(m_app->GetDataPool(4), nullptr) << "no second id on a pool's name";
  EXPECT_EQ(m_app->GetDataPool(2)->GetName(), "Spikes");
  // The monitor read every earlier reply before it answered the last one.
  const auto hold = State().Acquire();
  EXPECT_EQ(State().GetTopology().FindSource(9), nullptr);
  // The collector is searched by record and not by number: a bare header with the type and the
  // source id serves as the key.
  Bytes key(16, 0);
  key[0] = VDPTYPE_SRCDEF;
  key[1] = 9;
  EXPECT_EQ(State().GetCollector().Find(reinterpret_cast<const VDPHeader*>(key.data())), State().GetCollector().End())
      << "neither mirror holds the source";
}

// Recording commands act only while data runs; elsewhere they are refused and
// change nothing. During a run, without a timing module, only the state and
// the log change.
TEST_F(RequestMonitor, RecordingCommandsActOnlyWhileDataRuns) {
  ConfigAPI api(&Config(), 5000);
  struct Row {
    const char* label;
    int state;
    int (ConfigAPI::*command)();
    int reply;
    int stateAfter;
    const char* logged;
  };
  for (const Row& r : {Row{"StartWhileArmed", 6, &ConfigAPI::StartRecording, ConfigAPI::kReplyRefused, 6, nullptr},
                       Row{"StopWhileArmed", 6, &ConfigAPI::StopRecording, ConfigAPI::kReplyRefused, 6, nullptr},
                       Row{"PauseWhileArmed", 6, &ConfigAPI::PauseRecording, ConfigAPI::kReplyRefused, 6, nullptr},
                       Row{"ResumeWhileArmed", 6, &ConfigAPI::ResumeRecording, ConfigAPI::kReplyRefused, 6, nullptr},
                       Row{"StopWhileDefined", 3, &ConfigAPI::StopRecording, ConfigAPI::kReplyRefused, 3, nullptr},
                       Row{"StartDuringARun", 7, &ConfigAPI::StartRecording, ConfigAPI::kReplyAck, 8, "Start recording"},
                       Row{"PauseWhileRecording", 8, &ConfigAPI::PauseRecording, ConfigAPI::kReplyAck, 9,
                           "Pause recording"},
                       Row{"StopWhilePaused", 9, &ConfigAPI::StopRecording, ConfigAPI::kReplyAck, 7, "Stop recording"}}) {
    SCOPED_TRACE(r.label);
    // Each row sets its own state, so none relies on the outcome of the one before, although the
    // last three follow a recording from 7 through 8 and 9 back to 7.
    m_app->SetServerState(r.state);
    m_app->GetLog()->Clear();
    EXPECT_EQ((api.*r.command)(), r.reply);
    EXPECT_EQ(m_app->GetServerState(), r.stateAfter);
    // All four lines are looked for each time, so a command that logged another's line, or logged
    // although it was refused, fails the row.
    for (const char* line : {"Start recording", "Stop recording", "Pause recording", "Resume recording"}) {
      const bool expected = r.logged && std::string(line) == r.logged;
      EXPECT_EQ(Logged(line), expected) << line;
    }
  }
}

// The machine's figures stand in small here, so that nothing near the
// memory of the test machine is ever asked for.
TEST_F(RequestMonitor, APoolTheMemoryCannotBackIsRefusedWithBothFigures) {
  constexpr std::uint64_t GiB = 1ull << 30;
  m_app->SetBackingMemoryProbe([] { return os::BackingMemory{.shmFree = 2 * GiB, .available = 1 * GiB}; });
  ConfigAPI api(&Config(), 5000);
  m_app->GetLog()->Clear();
  // 40,000 blocks map 781 MiB; 1 GiB leaves 512 MiB for pools.
  EXPECT_EQ(api.RequestDataPoolDef(2, 40000, "Spikes", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyRefused);
  EXPECT_EQ(m_app->GetDataPool(2), nullptr);
  EXPECT_TRUE(Logged("The data pools need 781.25 MB, more than the memory available to back them: 2048.00 MB free "
                     "for shared memory, 1024.00 MB of memory available"));
  // 1000 blocks map 19.53 MiB, well within the 512 MiB, so the refusal above came from the size
  // and left the monitor able to serve the next request.
  EXPECT_EQ(api.RequestDataPoolDef(2, 1000, "Spikes", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyAck);
  EXPECT_NE(m_app->GetDataPool(2), nullptr);
  // 520 MiB leave 8 MiB for pools. Replacing a pool frees what it maps first,
  // so its 19.5 MiB count for its successor, not for another pool.
  m_app->SetBackingMemoryProbe([] { return os::BackingMemory{.shmFree = 1 * GiB, .available = 520 << 20}; });
  EXPECT_EQ(api.RequestDataPoolDef(2, 1000, "Spikes", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyAck);
  // The replacement could use 8 + 19.53 MiB, but a new pool has only the 8 MiB and needs 19.53.
  EXPECT_EQ(api.RequestDataPoolDef(3, 1000, "Waves", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyRefused);
  EXPECT_EQ(m_app->GetDataPool(3), nullptr);
  m_app->SetBackingMemoryProbe(os::backingMemory);
}

TEST_F(RequestMonitor, StartWithAnActionOtherThanOneIsAStop) {
  Bytes start(16, 0);
  start[0] = VDPTYPE_STARTSTOP;
  start[6] = VDPSUBTYPE_REQ;
  start[7] = 2;
  const std::uint64_t from = Config().GetVDPsWritten();
  Config().WriteVDP(start.data());
  std::vector<Bytes> replies;
  ASSERT_TRUE(waitFor([&] {
    // The search begins again at from on each pass, so what an earlier pass found is dropped
    // first.
    replies.clear();
    for (Bytes& v : poolVdps(Config(), from))
      if (v[0] == VDPTYPE_STARTSTOP && v[6] == VDPSUBTYPE_ACK) replies.push_back(v);
    return !replies.empty();
  }));
  // The reply carries the action that was carried out, 0, and not the 2 that was asked for.
  EXPECT_EQ(replies[0][7], 0);
  EXPECT_TRUE(Logged("Starting to stop data"));
}

TEST_F(RequestMonitor, DefinitionsAreRefusedWhileDataRuns) {
  ConfigAPI api(&Config(), 5000);
  m_app->SetServerState(7);
  EXPECT_EQ(api.RequestDataPoolDef(2, 16, "Spikes", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyRefused);
  EXPECT_EQ(m_app->GetDataPool(2), nullptr);
  // Back to a state that allows definitions, so that only the held cycle can be the cause of the
  // next refusal.
  m_app->SetServerState(6);
  // A start sets state 7 only at its end: while it (or an Arm) runs, it
  // holds the cycle, and definitions are refused as while data runs.
  ASSERT_TRUE(m_app->TryHoldCycle());
  EXPECT_EQ(api.RequestDataPoolDef(2, 16, "Spikes", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyRefused);
  m_app->ReleaseCycle();
  EXPECT_EQ(m_app->GetDataPool(2), nullptr);
  // The same request is accepted once the cycle is released: a refusal is not remembered, and the
  // client may simply ask again.
  EXPECT_EQ(api.RequestDataPoolDef(2, 16, "Spikes", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyAck);
  EXPECT_NE(m_app->GetDataPool(2), nullptr);
}

// Removing pool 1 renumbers the pools that remain in the mirrors; the
// server's pool map follows, so an id names one pool everywhere and Arm
// hands out no pool that is not there.
TEST_F(RequestMonitor, ARemovedPoolRenumbersThePoolMapWithTheMirrors) {
  ConfigAPI api(&Config(), 5000);
  // Both objects are kept by pointer, because the ids change hands: later "Spikes" has to be found
  // under id 1 as the same object, and the removed pool can still be asked whether it is open.
  DataPool* main = m_app->GetDataPool(1);
  ASSERT_EQ(api.RequestDataPoolDef(2, 16, "Spikes", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyAck);
  DataPool* spikes = m_app->GetDataPool(2);
  ASSERT_NE(spikes, nullptr);
  ASSERT_EQ(api.RequestDataPoolCxnDef(3, 2, VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyAck);
  ASSERT_EQ(api.RequestDataPoolDef(1, 0, nullptr, VDPSUBTYPE_REMREQ), ConfigAPI::kReplyAck);
  ASSERT_TRUE(waitFor([&] { return m_app->GetDataPool(1) == spikes; })) << "pool 2 became pool 1";
  EXPECT_EQ(m_app->GetDataPool(2), nullptr);
  EXPECT_FALSE(main->IsOpen());
  {
    const auto hold = State().Acquire();
    // Not waited for a second time: once the map shows the new number, the topology is expected to
    // show it too.
    ASSERT_NE(State().GetTopology().FindDataPool(1), nullptr);
    EXPECT_EQ(State().GetTopology().FindDataPool(1)->name, "Spikes");
  }
  ASSERT_TRUE(m_app->Arm());
  for (std::uint8_t source : {1, 2, 3})
    for (DataPool* pool : m_app->GetOutputDataPools(source)) {
      ASSERT_NE(pool, nullptr) << "source " << int(source);
      EXPECT_TRUE(pool->IsOpen()) << "source " << int(source);
    }
  // The connection made to pool 2 has followed the pool to its new number, and the removed "Main"
  // has left the list without a gap.
  EXPECT_EQ(m_app->GetOutputDataPools(3), std::vector<DataPool*>{spikes});
}

TEST_F(RequestMonitor, AStateDumpRequestIsAnsweredByTheDumpItself) {
  ConfigAPI api(&Config(), 5000);
  const std::uint64_t from = Config().GetVDPsWritten();
  EXPECT_EQ(api.RequestStateDump(), ConfigAPI::kReplyAck);
  int markers = 0;
  int sources = 0;
  // Counted without waiting, since the acknowledgement counts as given only when the dump is
  // complete: both markers and all three sources are in the pool by then.
  for (const Bytes& v : poolVdps(Config(), from)) {
    if (v[0] == VDPTYPE_CFG && byteorder::loadLe16(&v[4]) == vdp::kStateDumpMarkerParam && v[6] == 0) ++markers;
    if (v[0] == VDPTYPE_SRCDEF) ++sources;
  }
  EXPECT_EQ(markers, 2);
  EXPECT_EQ(sources, 3);
}

}  // namespace
