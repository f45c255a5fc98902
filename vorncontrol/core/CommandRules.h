#pragma once
// When each of the application's menu commands is enabled and checked, from
// a plain record of the state the rules read, so the rules are tested as
// tables without a window or a server. The application fills the record
// (CVornControlApp::GetCommandInputs); the frames apply the answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app_cmd {
inline constexpr int kFileNew = 57600;
inline constexpr int kFileOpen = 57601;
inline constexpr int kFileSave = 57603;
// The recent files' entries, the first (newest) at 57616.
inline constexpr int kFirstRecentFile = 57616;
inline constexpr int kLastRecentFile = 57632;
inline constexpr int kAbout = 57664;
inline constexpr int kHelp = 57670;
inline constexpr int kOpenLastUsedVrc = 33048;
inline constexpr int kRefresh = 32812;
inline constexpr int kStartData = 32805;
inline constexpr int kStopData = 32804;
inline constexpr int kArmRecording = 33069;
inline constexpr int kStartRecording = 32790;
inline constexpr int kPauseRecording = 32788;
inline constexpr int kStopRecording = 32789;
inline constexpr int kResetDropCount = 33077;
inline constexpr int kAutoConfigure = 32885;
inline constexpr int kCancelAutoConfigure = 33073;
inline constexpr int kCollectSnapshotForSource = 32894;
inline constexpr int kCollectSnapshotForChannel = 32893;
inline constexpr int kTakeSnapshotForSource = 32926;
inline constexpr int kTakeSnapshotForChannel = 32928;
inline constexpr int kRenameChannels = 33019;
inline constexpr int kDefineChannelMapping = 33440;
inline constexpr int kAutoSortSource = 33059;
inline constexpr int kAutoSortChannel = 33060;
inline constexpr int kAddNewUnit = 32948;
inline constexpr int kDeleteUnit = 32949;
inline constexpr int kDeleteAllUnits = 33140;
inline constexpr int kDeleteAllUnitsOnAllChannels = 33138;
}  // namespace app_cmd

struct CommandInputs {
  bool hasStateMachine = true;
  // As last announced (m_iServerState), and as the mirrored state holds it.
  std::int32_t serverState = 0;
  std::int32_t mirroredServerState = 0;
  bool master = true;
  bool initialised = true;
  bool serverShowingDeviceSettings = false;
  // 0 idle, 1 running, 3 cancelling.
  int autoConfiguring = 0;
  bool definingAllUnits = false;
  int currentKind = 0;
  // The current spike source (0: none), its current channel, and what its
  // spike sample set and sorter say.
  std::uint8_t spikeSource = 0;
  std::uint16_t spikeChannel = 0;
  bool spikeSourceHasSet = false;
  std::int32_t unitFindingMethod = 0;
  std::int32_t sortMethod = 0;
  bool channelLocked = false;
  std::int32_t unitCount = 0;
  // The device-type entry's maximum number of units, as stored.
  std::uint32_t deviceMaxUnits = 0;
  std::uint8_t currentUnit = 0;
  // Newest first.
  std::vector<std::string> recentFiles;
  bool documentOpen = false;
  std::string documentPath;
  std::int32_t startTriggerRangeMode = 0;
  bool reArmAfterStop = false;
  bool allowVrcSaveDuringDaq = false;
  // The device type of the current continuous source (0: none).
  std::uint16_t contSourceDeviceType = 0;
  int hardwareKind = 1;
};

struct CommandState {
  bool enabled = true;
  // Only for the commands that show a check mark.
  std::optional<bool> checked;
  bool operator==(const CommandState&) const = default;
};

class CommandRules {
 public:
  // Sorters hold at most this many units a channel.
  static constexpr std::int32_t kMaxUnits = 26;

  explicit CommandRules(CommandInputs inputs) : m_in(std::move(inputs)) {}

  // Whether the application owns the command (and so its rule).
  static bool Owns(int id);
  // Every id the application owns, the recent files' entries included.
  static std::vector<int> Ids();
  // A device's limit of units: its entry's value when that lies in 1..26.
  static std::int32_t UnitLimit(std::uint32_t deviceMaxUnits);

  // None for an id the application does not own.
  std::optional<CommandState> State(int id) const;

 private:
  bool CanAutoSort() const;
  bool CanCollectSnapshot() const;
  bool CanAddUnit() const;
  bool CanOpenLastUsed() const;

  CommandInputs m_in;
};
