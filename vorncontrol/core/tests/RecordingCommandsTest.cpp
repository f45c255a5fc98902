// The recording commands' own rules: the creator records that go into the
// state a recording file copies.

#include "vorncontrol/core/CVornControlApp.h"

#include "ClientFixture.h"

#include <cstring>
#include <string>

using namespace clienttest;

namespace {

class CreatorInfo : public ClientFixture {
 protected:
  const VDPHeader* Record(std::uint16_t parameter) { return m_machine.GetCollector().GetCfg(0, parameter); }
  std::string Text(std::uint16_t parameter) {
    const VDPHeader* v = Record(parameter);
    return v ? std::string(reinterpret_cast<const char*>(v) + sizeof(VDPHeader)) : std::string("<none>");
  }
  VDPStateMachine m_machine;
};

}  // namespace

TEST_F(CreatorInfo, RecordsNameTheProgramTheCommentTheTimeAndTheOptions) {
  m_app->SetFileComment("rat 7, left hemisphere");
  m_app->StoreCreatorInfo(m_machine);
  EXPECT_EQ(Text(vdp_param::CREATOR_COMMENT), "rat 7, left hemisphere");
  ASSERT_NE(Record(vdp_param::CREATOR_SOFTWARE_NAME), nullptr);
  ASSERT_NE(Record(vdp_param::CREATOR_SOFTWARE_VERSION), nullptr);
  const VDPHeader* time = Record(vdp_param::CREATOR_DATETIME);
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->m_wLength, 20);
  std::int32_t fields[10];
  std::memcpy(fields, reinterpret_cast<const std::uint8_t*>(time) + sizeof(VDPHeader), sizeof fields);
  EXPECT_GE(fields[5], 126) << "years since 1900";
  EXPECT_LT(fields[4], 12) << "month 0-11";
  EXPECT_EQ(fields[9], 0);
  const std::string options = Text(vdp_param::VRC_OPTIONS);
  EXPECT_NE(options.find("<Settings"), std::string::npos) << options.substr(0, 200);
  EXPECT_NE(options.find("VornControl"), std::string::npos);
  EXPECT_NE(options.find("m_FileTypesToSave2"), std::string::npos);
  EXPECT_NE(Record(vdp_param::VRC_LAYOUT), nullptr);

  // Without the layout option the options and layout records go.
  m_frame.Options().m_bPersistLayoutToVrc = false;
  m_app->StoreCreatorInfo(m_machine);
  EXPECT_EQ(Record(vdp_param::VRC_OPTIONS), nullptr);
  EXPECT_EQ(Record(vdp_param::VRC_LAYOUT), nullptr);
  EXPECT_NE(Record(vdp_param::CREATOR_COMMENT), nullptr);
}
