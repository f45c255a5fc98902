/*
 * Turns operator comments into comment packets, one for each enabled source that a request
 * addresses. ReportDefaults rebuilds the sources, Arm loads their enabled flags, and HandleCommand
 * reads those flags when it writes packets to the outputs. The request doubles as the reply:
 * HandleCommand overwrites its subtype with the result before stamping it. Arm treats missing
 * settings as a device that was not defined.
 */
#include "vornus/engine/UserDataDevC.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <string>

namespace p = vdp_param;

UserDataDevC::UserDataDevC(VornusDeviceClientIF* vornusIF) : BuiltInDevC(vornusIF, "UserData") {}

UserDataDevC::~UserDataDevC() {
  DeviceClient::Shutdown();
  RemoveAllSources();
  m_settings.reset();
}

std::int32_t UserDataDevC::Define(std::uint16_t deviceId, const char* settingsXml) {
  return DefineOwnDevice(deviceId, 12000, settingsXml, m_settings);
}

bool UserDataDevC::ReportDefaults() {
  RemoveAllSources();
  // Ids are 0 to 255, so -1 can mark that there was no source; then no channel is named and the
  // call still succeeds.
  int last = -1;
  for (std::uint8_t id : MySourceIds()) {
    AddSource(new UserDataSource(id, this));
    last = id;
  }
  if (last < 0) return true;
  const char* names[] = {"Comments", "UserData"};
  // Channels count from 1 and the array from 0: channel 1 takes names[0], "Comments".
  for (std::uint16_t channel = 1; channel <= 2; ++channel) {
    AnnounceChannelName(static_cast<std::uint8_t>(last), channel, names[channel - 1]);
  }
  return true;
}

bool UserDataDevC::Arm() {
  if (!ArmSources(m_settings != nullptr, "User Data Device Client not Defined!",
                  "No Sources on UserData Device - shutting down"))
    return false;
  // The cast relies on ReportDefaults adding nothing but UserDataSource objects.
  ForEachAddressedSource(0, [&](Source& s) {
    static_cast<UserDataSource&>(s).m_enabled.store(ReadEnabled(s.m_sourceId));
  });
  return true;
}

bool UserDataDevC::ShowSettingsDialog(void*, std::uint16_t) { return true; }

const char* UserDataDevC::GetSettingsXml() { return m_settings ? m_settings->ToXml() : nullptr; }

namespace {

// The comment with its NUL, on channel 1 whatever channel the request named.
VdpBuffer buildComment(std::uint8_t source, std::string_view text, std::uint64_t timestamp) {
  VdpBuffer vdp(vdp_layout::kHeaderBytes);
  vdp.data()[0] = VDPTYPE_NONSYNAPTRAVALUES;
  vdp.data()[1] = source;
  byteorder::storeLe16(vdp.data() + vdp_layout::kChannel, 1);
  vdp.data()[6] = 1;
  byteorder::storeLe64(vdp.data() + vdp_layout::kTimestamp, timestamp);
  // A string_view need not end in a NUL, which c_str() supplies. The size also gives the word
  // count: 3 characters make (3 + 2 - 1) / 2 = 2 words, 4 make (4 + 2 - 0) / 2 = 3.
  const std::string copy(text);
  // The empty buffer tells HandleCommand to write nothing for this source.
  if (!vdp.SetString(vdp_layout::kPayload, copy.c_str())) return {};
  // The length covers the text and its NUL, rounded to whole words, not the
  // padding.
  byteorder::storeLe16(vdp.data() + vdp_layout::kLengthWords,
                       static_cast<std::uint16_t>((copy.size() + 2 - copy.size() % 2) / 2));
  return vdp;
}

}  // namespace

bool UserDataDevC::HandleCommand(VDPHeader* request) {
  switch (request->m_wChannel) {
    case p::USER_COMMENT: {
      // ACK stands unless a later check replaces it.
      request->m_cSubType = VDPSUBTYPE_ACK;
      if (request->m_cSourceId != 0 && !FindSource(request->m_cSourceId)) return true;
      if (cmdChannel(request) == 0) {
        request->m_cSubType = VDPSUBTYPE_NACK_SCOPE;
        break;
      }
      const auto text = vdp::textIn(payloadOf(request));
      if (!text) {
        request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
        break;
      }
      // Taken once before the loop, so that the comments of all addressed sources carry the same
      // time.
      const auto now = static_cast<std::uint64_t>(GetTimestamp());
      ForEachAddressedSource(request->m_cSourceId, [&](Source& s) {
        // A disabled source is passed over without changing the reply, which stays ACK.
        if (!static_cast<UserDataSource&>(s).m_enabled.load()) return;
        const VdpBuffer comment = buildComment(s.m_sourceId, *text, now);
        if (comment.size() > 0) WriteToOutputs(s, comment.data());
      });
      break;
    }
    case p::ENABLE:
      if (!HandleEnable(request)) return true;
      break;
    default:
      request->m_cSubType = VDPSUBTYPE_NACK_NA;
      break;
  }
  StampReply(request);
  return true;
}
