#pragma once
// Builds a KV2 file's Version record, FileHeader and channel headers from
// the mirrored state, and tells the recording information which channels
// are recorded and at which rate the continuous ones are sampled.

#include "kv2libs/kv2writer/KV2ChannelHeaders.h"
#include "kv2libs/kv2writer/KV2RecordingInfo.h"
#include "vornlib/packets/Kv2Layout.h"
#include "vornlib/state/VDPStateMachine.h"

#include <cstdint>
#include <span>

class KV2HeadersFromStateMachine {
 public:
  using VersionRecord = std::span<std::uint8_t, vdp_layout::kHeaderBytes>;
  using FileHeaderPayload = std::span<std::uint8_t, kv2_layout::kFileHeaderPayloadBytes>;

  explicit KV2HeadersFromStateMachine(const VDPStateMachine& machine) : m_machine(machine) {}
  virtual ~KV2HeadersFromStateMachine() = default;

  // The Version record's bytes but its type, which the caller sets. Holds
  // the state machine's lock throughout, so every header sees one state.
  void BuildAll(VersionRecord version, FileHeaderPayload fileHeader, KV2ChannelHeaders& headers,
                IKV2RecordingInfoSetter& info) const;

 private:
  const VDPStateMachine& m_machine;
};
