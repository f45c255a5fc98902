// A settings file's dump markers: a file that opens a dump must close it,
// since a file cut at a record boundary otherwise reads as whole.

#include "support/EngineFixture.h"
#include "support/VdpFiles.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/VornusOptions.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
using Bytes = std::vector<std::uint8_t>;

class VrsDumpFraming : public EngineFixture {
 protected:
  VrsDumpFraming() {
    InitWithSmallPools();
  }
  // Searches the log from entry 0 up to and including newest. The index is read again on each
  // turn, so entries added during the search are seen too.
  bool Logged(const std::string& text) const {
    VornLog* log = m_app->GetLog();
    for (int i = 0; i <= log->newest.load(); ++i)
      if (std::string(log->GetEntryMessage(i)).find(text) != std::string::npos) return true;
    return false;
  }
};

// Puts the pieces together in the order given, so each row below can leave out or repeat parts of
// the good file.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(VrsDumpFraming, AFileThatOpensADumpMustCloseIt) {
  VDPStateMachine m;
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 256, .name = "Main"}).value());
  defineDevice(m, 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
  const std::string good = m_folder + "/good.vrs";
  writeVrs(good, m);
  std::ifstream in(good, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), {}};
  // Version, begin marker, the definitions, end marker.
  ASSERT_GT(file.size(), 48u);
  // The slices rely on the version record and each marker taking 16 bytes; a change of record size
  // has to be followed here.
  const Bytes version(file.begin(), file.begin() + 16);
  const Bytes begin(file.begin() + 16, file.begin() + 32);
  const Bytes definitions(file.begin() + 32, file.end() - 16);
  const Bytes end(file.end() - 16, file.end());
  // One more valid record, to follow a finished dump or an opened one.
  const VdpBuffer cfg = vdp::buildCfg({.sourceId = 1, .parameterId = vdp_param::GAIN});
  const Bytes value(cfg.data(), cfg.data() + cfg.size());

  struct Row {
    const char* label;
    Bytes bytes;
    bool opens;
  };
  // What counts is whether each begin marker is followed by an end marker. A file with no markers
  // opens, and so does one with a record after its dump, but a complete first dump does not make
  // up for a second one left open.
  const std::vector<Row> rows = {
      {"Framed", file, true},
      {"WithoutMarkers", join({version, definitions}), true},
      {"RecordAfterTheDump", join({file, value}), true},
      {"CutBeforeTheEndMarker", join({version, begin, definitions}), false},
      {"CutRightAfterTheBeginMarker", join({version, begin}), false},
      {"SecondDumpCut", join({file, begin, value}), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string path = m_folder + "/" + r.label + ".vrs";
    testsupport::writeBytes(path, r.bytes);
    // Without this, messages from the row before would satisfy the checks below.
    m_app->GetLog()->Clear();
    EXPECT_EQ(m_app->OpenDocumentFile(path), r.opens);
    EXPECT_EQ(Logged("Error reading file!"), !r.opens);
    // A refused file must not get as far as defining anything.
    EXPECT_EQ(Logged("Defining system"), r.opens);
  }
}

}  // namespace
