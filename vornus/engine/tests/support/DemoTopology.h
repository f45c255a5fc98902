#pragma once
// The demo system: Emulo's square wave with noise (10 Hz, 40 kHz) split by the
// spike and field-potential separators (Divaro 580 and 582), the spike band
// thresholded (Crestal) and sorted (Sortiva). Each stage has the same number
// of sources ("lanes"); lane i of one stage feeds lane i of the next, and
// the channels are dealt out to the lanes in order. The spike band, the
// field potentials and the sorted spikes go into "Main"; the rest travels
// through the private pools that Arm makes for every source connection.
//
// demo/demo.vrs (the topology) and demo/demo.vrc (its settings) are written
// by write_demo_vrs from the defaults here; a test keeps them equal. A server
// started on the .vrc gets the settings too.

#include "vornlib/state/VDPStateMachine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace enginetest {

struct DemoTopology {
  // The most channels one source may carry: Sortiva keeps its adaptive
  // state for 512 channels a source, the separators and the thresholder
  // their tables for 1024.
  static constexpr std::uint16_t kMaxChannelsPerSource = 512;
  static constexpr int kStages = 5;

  std::uint16_t channels = 32;
  // Channels of each lane when the lanes differ (one entry a lane, summing
  // to channels); empty deals them out evenly.
  std::vector<std::uint16_t> laneChannels;
  int sourcesPerStage = 1;
  double samplingRate = 40000.0;
  // "Main" in blocks of 1024 units (16 KiB); 0 for about 12 s of the flow.
  std::uint32_t mainPoolBlocks = 0;
  bool widebandToMain = false;
  // Stored template units (one per sorted channel) that the falling edges of
  // the square wave match, so the sorted spikes carry unit 1 from the start.
  bool templateUnits = true;
  // The chain's head: Emulo, or the stand-in of an acquisition device (552),
  // whose module and the family's timing module the test installs.
  enum Head { kEmuloHead, kHardwareHead };
  Head head = kEmuloHead;
  // A .ddt file that Emulo replays in place of its square wave; none when empty.
  std::string ddtPath;
  // Electrodes a trode (1, 2 or 4). Stereotrodes or tetrodes are electrode
  // sources ahead of the chain's head, one a trode lane, after every stage's
  // ids. The lanes before firstTrodeLane keep single electrodes, so one
  // recording holds both kinds.
  int trodality = 1;
  int firstTrodeLane = 0;
  // With tetrodes, the last stereotrodeLanes lanes are stereotrodes beside
  // them (a second electrode device).
  int stereotrodeLanes = 0;
  // Crestal's per-channel spike-rate limit in Hz; 0 for its automatic one.
  int rateLimit = 0;
  // Crestal's default threshold.
  float threshold = -0.25f;
  // The keyboard-event device (8 single-bit channels, "KBD1" to "KBD8") and
  // the user-data device (channel 1 "Comments"), each one source into
  // "Main" after every other source's id.
  bool keyboardEvents = false;
  bool userData = false;

  enum Stage { kEmulo = 0, kSpikeBand = 1, kFieldPotential = 2, kThreshold = 3, kSorted = 4 };

  // Sources per stage so that none carries more than the per-source limit.
  static int SourcesNeeded(std::uint16_t channels);
  int LaneTrodality(int lane) const {
    if (lane < firstTrodeLane) return 1;
    return lane >= sourcesPerStage - stereotrodeLanes ? 2 : trodality;
  }
  // Source id of a stage's lane (from 0); lanes of one stage are consecutive.
  std::uint8_t Source(Stage stage, int lane) const { return std::uint8_t(1 + int(stage) * sourcesPerStage + lane); }
  std::uint8_t ElectrodeSource(int lane) const { return std::uint8_t(1 + kStages * sourcesPerStage + lane); }
  std::uint8_t KeyboardSource() const { return keyboardEvents ? FirstExtraSource() : 0; }
  std::uint8_t UserDataSource() const { return userData ? std::uint8_t(FirstExtraSource() + keyboardEvents) : 0; }
  // Channels of a lane and the channel number (from 1) of its first one.
  std::uint16_t LaneChannels(int lane) const;
  std::uint16_t LaneFirstChannel(int lane) const;
  std::uint32_t MainBlocks() const;
  // The id after the stages' and the electrodes' sources.
  std::uint8_t FirstExtraSource() const {
    return std::uint8_t(1 + (kStages + (trodality != 1 ? 1 : 0)) * sourcesPerStage);
  }
  // Empty when the parameters make a topology; else why not.
  std::string Check() const;
};

// The demo's definitions and device settings into m.
void defineDemoTopology(VDPStateMachine& m, const DemoTopology& t = {});
// The demo's parameter settings into m: Emulo's sampling rate, Crestal's
// threshold, Sortiva's sort method and a template unit per channel.
void defineDemoSettings(VDPStateMachine& m, const DemoTopology& t = {});
// The server's settings file of the demo (its topology), byte for byte as
// the server would save it.
std::vector<std::uint8_t> demoVrsBytes(const DemoTopology& t = {});
// The client's settings file of the demo: the topology and its settings.
std::vector<std::uint8_t> demoVrcBytes(const DemoTopology& t = {});
// Write them to path; false when it cannot be written.
bool writeDemoVrs(const std::string& path, const DemoTopology& t = {});
bool writeDemoVrc(const std::string& path, const DemoTopology& t = {});
// Where write_demo_vrs puts the .vrc beside a .vrs: its ".vrs" replaced.
std::string demoVrcPathFor(const std::string& vrsPath);

// The template of unit 1 on a sorted channel: what Crestal cuts at a falling
// edge of the square wave after the spike separator's default highpass.
std::vector<float> demoUnitTemplate();

}  // namespace enginetest
