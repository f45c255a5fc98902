#pragma once
// Shared by the KVX writer's tests: a mirrored state made from definition
// and parameter VDPs, a writer on a real file in a private folder, and the
// file read back with the independent reader.

#include "vornlib/files/VornOutputFile.h"
#include "vornlib/kvx/KVXOutputFileWriter.h"
#include "vornlib/state/VDPStateMachine.h"

#include "support/KvxDemoStream.h"
#include "support/KvxFileReader.h"
#include "support/LogLines.h"
#include "support/StateVdps.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvxtest {

using Bytes = std::vector<std::uint8_t>;
namespace kf = testsupport::kvxfile;

constexpr std::uint16_t kSpikeDevice = 550, kContinuousDevice = 552, kEventDevice = 1000;

inline Bytes samplingFreq(std::uint8_t source, double hz) {
  return kvxdemo::CfgNumber(source, vdp_param::SAMPLING_FREQ, vdp::cfgDouble(hz));
}
inline Bytes inputRange(std::uint8_t source, float low, float high) {
  return kvxdemo::CfgNumber(source, vdp_param::ADCINPUT_VOLTAGE_RANGE,
                            vdp::cfgWords(std::bit_cast<std::uint32_t>(low), std::bit_cast<std::uint32_t>(high)));
}
inline Bytes cfgInt(std::uint8_t source, std::uint16_t param, std::int32_t value) {
  return kvxdemo::CfgNumber(source, param, vdp::cfgWords(std::uint32_t(value)));
}

// One spike source (1, 16 channels) and one continuous source (2, 4
// channels at 1 kHz) in a pool, ticks of a microsecond, and input ranges.
inline std::vector<Bytes> smallState() {
  using namespace testsupport;
  return {devDef(kSpikeDevice), devDef(kContinuousDevice),
          srcDef(1, kSpikeDevice, 16, "spikes", VDPSUBTYPE_ACK, VDPTYPE_SPIKE), srcDef(2, kContinuousDevice, 4, "fp"),
          poolDef(1), poolCxn(1, 1), poolCxn(2, 1),
          kvxdemo::CfgNumber(0, vdp_param::TIMESTAMP_FREQ, vdp::cfgDouble(1e6)), samplingFreq(2, 1000.0),
          inputRange(1, -5.0f, 5.0f), inputRange(2, -5.0f, 5.0f)};
}

class KvxFileTest : public ::testing::Test {
 protected:
  void SetUp() override { m_log.AddSubscriber(&m_lines); }
  void TearDown() override { m_log.RemoveSubscriber(&m_lines); }

  void Define(const std::vector<Bytes>& vdps) {
    for (const Bytes& v : vdps) m_machine.Write(testsupport::hdr(v));
  }
  std::string Path(const char* name = "rec.kvx") const { return m_folder.path() + "/" + name; }

  // A writer on a new file; its header written when it has one.
  KVXOutputFileWriter& Open(int trodality = 1, bool trodalOnly = false, bool resumeEvents = false,
                            bool pauseEvents = false) {
    EXPECT_TRUE(m_file.Open(Path()));
    m_writer = std::make_unique<KVXOutputFileWriter>(m_machine, m_file, trodality, trodalOnly, resumeEvents,
                                                     pauseEvents);
    if (m_writer->HasFileHeader()) {
      EXPECT_TRUE(m_writer->WriteHeader());
    }
    return *m_writer;
  }
  // Every VDP of a stream of whole VDPs.
  void Feed(const Bytes& stream) {
    for (std::size_t at = 0; at < stream.size(); at += vdp::sizeBytes(stream.data() + at))
      m_writer->Write(reinterpret_cast<const VDPHeader*>(stream.data() + at));
  }
  // The headers written again, the file closed and read back.
  kf::KvxFile Finish() {
    EXPECT_TRUE(m_writer->WriteHeader());
    EXPECT_TRUE(m_file.Close());
    std::string why;
    const auto file = kf::ReadFile(Path(), &why);
    EXPECT_TRUE(file) << why;
    return file.value_or(kf::KvxFile{});
  }

  VornLog m_log;
  testsupport::LogLines m_lines;
  testsupport::TempFolder m_folder;
  VDPStateMachine m_machine;
  VornOutputFile m_file;
  std::unique_ptr<KVXOutputFileWriter> m_writer;
};

}  // namespace kvxtest
