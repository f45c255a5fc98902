// The enable and check rules of the application's menu commands, as tables
// over what they read.

#include "vorncontrol/core/CommandRules.h"

#include <gtest/gtest.h>

#include <functional>

using namespace app_cmd;

namespace {

// Data running, a spike source with a snapshot on channel 3, three units
// with the second selected, templates sorted by valley seeking.
CommandInputs running() {
  // The fields left out keep their defaults. The tests count on master, initialised and
  // hasStateMachine being true by default: Start Data is enabled from this base and disabled as
  // soon as one of them is cleared.
  CommandInputs in;
  in.serverState = 7;
  in.mirroredServerState = 7;
  // Kind 1 is the spike kind of the case names; the tables switch to 3 for continuous sources and
  // to 4 for events.
  in.currentKind = 1;
  in.spikeSource = 5;
  in.spikeChannel = 3;
  in.spikeSourceHasSet = true;
  // This pair is what auto-sort reads. With the sort method left at 3, a finding method of 300
  // disables it and 400 does not.
  in.unitFindingMethod = 100;
  in.sortMethod = 3;
  in.unitCount = 3;
  in.deviceMaxUnits = 26;
  in.currentUnit = 2;
  return in;
}

// Both states move to 6 together, because the rules do not all read the same one: the data
// commands follow the mirrored state, while the file commands and Pause Recording follow the
// announced one.
CommandInputs stopped() {
  CommandInputs in = running();
  in.serverState = 6;
  in.mirroredServerState = 6;
  return in;
}

// The rows of the tables fill these members by position, so their order matters to each table
// below.
struct Case {
  const char* what;
  int id;
  // An empty function, written {} in a row, leaves the base inputs as they are.
  std::function<void(CommandInputs&)> change;
  bool enabled;
  // Left out, it demands that the command reports no check mark at all. That differs from false,
  // which demands a mark that is off, as Arm Recording shows when the start is by the user only.
  std::optional<bool> checked = std::nullopt;
};

// Runs each row against the same base: copies it, applies the row's change, then asks a fresh
// CommandRules for the state of the id. The enabled flag and the check mark are compared
// separately, so a row can fail on either or both, and the row's text names it in the output.
void check(const CommandInputs& base, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A fresh copy per row keeps one row's change from leaking into the next, so rows may be
    // reordered or added freely.
    CommandInputs in = base;
    // Calling an empty std::function would throw, so rows without a change must skip the call.
    if (c.change) c.change(in);
    const std::optional<CommandState> state = CommandRules(in).State(c.id);
    // An id that has no rule gives no state to compare. The assertion then leaves this function,
    // so the remaining rows of the table are not run, but the calling test goes on.
    ASSERT_TRUE(state.has_value()) << c.what;
    EXPECT_EQ(state->enabled, c.enabled) << c.what;
    EXPECT_EQ(state->checked, c.checked) << c.what;
  }
}

// Changes the announced state only; the mirrored one keeps the value of the base. The state is
// captured by value because the returned function outlives this call.
auto serverState(std::int32_t s) {
  return [s](CommandInputs& in) { in.serverState = s; };
}

}  // namespace

TEST(CommandRules, DocumentsAndRecentFilesFollowTheServerStateAndTheOpenDocument) {
  auto recent = [](std::vector<std::string> files) { return [files](CommandInputs& in) { in.recentFiles = files; }; };
  // Puts a.vrc first in the recent list, which makes it the last-used file. Opening it again is
  // disabled only when documentPath equals that entry exactly: /data/a.vrc disables it, while
  // /data/b.vrc, /data/A.vrc and an empty path leave it enabled.
  auto openDocument = [](std::string path) {
    return [path](CommandInputs& in) {
      in.recentFiles = {"/data/a.vrc", "/data/b.vrc"};
      in.documentOpen = true;
      in.documentPath = path;
    };
  };
  const std::vector<Case> cases = {
      {"New while stopped", kFileNew, {}, true},
      {"New while acquiring", kFileNew, serverState(7), false},
      {"Open while recording", kFileOpen, serverState(8), false},
      {"Open at state 6", kFileOpen, {}, true},
      {"Save while stopped", kFileSave, {}, true},
      {"Save while acquiring", kFileSave, serverState(7), false},
      {"Save while paused, allowed during acquisition", kFileSave,
       [](CommandInputs& in) {
         // The announced state is past the stopped ones here, so the permission flag is what lets
         // Save through.
         in.serverState = 9;
         in.allowVrcSaveDuringDaq = true;
       },
       true},
      {"last-used without a recent file", kOpenLastUsedVrc, {}, false},
      {"last-used with one, no document", kOpenLastUsedVrc, recent({"/data/a.vrc"}), true},
      {"last-used while acquiring", kOpenLastUsedVrc,
       [](CommandInputs& in) {
         // With a recent file present and no document open, the command would be enabled while
         // stopped, so state 7 alone accounts for the refusal.
         in.recentFiles = {"/data/a.vrc"};
         in.serverState = 7;
       },
       false},
      {"last-used is the open document", kOpenLastUsedVrc, openDocument("/data/a.vrc"), false},
      {"the open document is another", kOpenLastUsedVrc, openDocument("/data/b.vrc"), true},
      {"the path differs in case only", kOpenLastUsedVrc, openDocument("/data/A.vrc"), true},
      {"a new document without a path", kOpenLastUsedVrc, openDocument(""), true},
      // The first recent file keeps its state; the others only while stopped.
      {"first recent file while acquiring", kFirstRecentFile, serverState(7), true},
      {"second recent file while acquiring", kFirstRecentFile + 1, serverState(7), false},
      {"the last id of the list while recording", kLastRecentFile, serverState(8), false},
      {"second recent file while stopped", kFirstRecentFile + 1, {}, true},
  };
  check(stopped(), cases);
}

TEST(CommandRules, DataAndRecordingCommands) {
  // Moves only the mirrored state and leaves the announced one at 6, which shows that Start Data
  // and Stop Data read the mirrored value.
  auto mirrored = [](std::int32_t s) { return [s](CommandInputs& in) { in.mirroredServerState = s; }; };
  auto both = [](std::int32_t s) {
    return [s](CommandInputs& in) {
      in.serverState = s;
      in.mirroredServerState = s;
    };
  };
  // Start Data is accepted at mirrored states 3 and 6 and refused at 4 and 7. The rows after those
  // start from the armed base, where it is enabled, and take away one condition each, so a failing
  // row points at a single condition.
  const std::vector<Case> cases = {
      {"Start Data, defined", kStartData, mirrored(3), true},
      {"Start Data, armed", kStartData, mirrored(6), true},
      {"Start Data, defined without sources", kStartData, mirrored(4), false},
      {"Start Data, acquiring", kStartData, mirrored(7), false},
      {"Start Data, a client of another's network", kStartData,
       [](CommandInputs& in) { in.master = false; }, false},
      {"Start Data before start-up ended", kStartData, [](CommandInputs& in) { in.initialised = false; }, false},
      {"Start Data while the server shows device settings", kStartData,
       [](CommandInputs& in) { in.serverShowingDeviceSettings = true; }, false},
      {"Start Data without a state machine", kStartData, [](CommandInputs& in) { in.hasStateMachine = false; },
       false},
      // The mirrored state counts, not the one last announced.
      {"Start Data, announced 7 but mirrored 6", kStartData, serverState(7), true},
      {"Stop Data, armed", kStopData, {}, false},
      {"Stop Data, mirrored 7", kStopData, mirrored(7), true},
      {"Stop Data, mirrored 9", kStopData, mirrored(9), true},
      {"Stop Data, not master", kStopData,
       [](CommandInputs& in) {
         // Mirrored state 7 enables Stop Data by itself, as an earlier row shows, so here the
         // missing master role is what disables it.
         in.mirroredServerState = 7;
         in.master = false;
       },
       false},
      {"Arm Recording, start by the user only", kArmRecording, {}, false, false},
      {"Arm Recording, a start trigger, armed", kArmRecording,
       [](CommandInputs& in) {
         // The two fields act separately: the trigger mode enables the command and the re-arm flag
         // sets its mark. The next row sets the flag alone and expects a disabled command that is
         // still checked.
         in.startTriggerRangeMode = 1;
         in.reArmAfterStop = true;
       },
       true, true},
      {"Arm Recording, armed but no trigger", kArmRecording, [](CommandInputs& in) { in.reArmAfterStop = true; },
       false, true},
      {"Start Recording, acquiring", kStartRecording, both(7), true},
      {"Start Recording, recording", kStartRecording, both(8), false},
      {"Start Recording, paused", kStartRecording, both(9), false},
      {"Start Recording, not master", kStartRecording,
       [](CommandInputs& in) {
         in.serverState = 7;
         in.master = false;
       },
       false},
      {"Pause Recording, acquiring", kPauseRecording, both(7), false, false},
      {"Pause Recording, recording", kPauseRecording, both(8), true, false},
      {"Pause Recording, paused", kPauseRecording, both(9), true, true},
      {"Pause Recording, paused while units are defined on all channels", kPauseRecording,
       [](CommandInputs& in) {
         // Defining units on all channels blocks the command at state 9, where it would resume,
         // but not at state 8, where it would pause. The mark still follows the state, so the
         // command is disabled and checked at once.
         in.serverState = 9;
         in.definingAllUnits = true;
       },
       false, true},
      {"Pause Recording, recording while units are defined on all channels", kPauseRecording,
       [](CommandInputs& in) {
         in.serverState = 8;
         in.definingAllUnits = true;
       },
       true, false},
      {"Stop Recording, acquiring", kStopRecording, both(7), false},
      {"Stop Recording, recording", kStopRecording, both(8), true},
      {"Stop Recording, paused", kStopRecording, both(9), true},
  };
  check(stopped(), cases);
}

TEST(CommandRules, AutoConfigureAndSnapshots) {
  // Value 1 stands for a run in progress and 3 for one being cancelled. At 3 Auto-Configure is
  // available again and Cancel is not, the reverse of what holds at 1.
  auto autoConfiguring = [](int v) { return [v](CommandInputs& in) { in.autoConfiguring = v; }; };
  // Selects the continuous kind and sets the two fields that decide collecting for it: the type of
  // the source's device and the kind of hardware behind it.
  auto continuous = [](std::uint16_t type, int hardware) {
    return [type, hardware](CommandInputs& in) {
      in.currentKind = 3;
      in.contSourceDeviceType = type;
      in.hardwareKind = hardware;
    };
  };
  // For continuous sources the device type is weighed together with the hardware. Type 510 is
  // accepted with hardware 1 but refused with 8, type 584 is accepted with 1 but refused with 4,
  // and type 580 is accepted with both 2 and 4. Taking a snapshot is narrower than collecting one:
  // type 510 on hardware 1 may be collected but not taken.
  const std::vector<Case> cases = {
      {"Auto-Configure, acquiring", kAutoConfigure, {}, true},
      {"Auto-Configure, stopped", kAutoConfigure, serverState(6), false},
      {"Auto-Configure, running", kAutoConfigure, autoConfiguring(1), false},
      {"Auto-Configure, being cancelled", kAutoConfigure, autoConfiguring(3), true},
      {"Cancel, idle", kCancelAutoConfigure, {}, false},
      {"Cancel, running", kCancelAutoConfigure, autoConfiguring(1), true},
      {"Cancel, being cancelled", kCancelAutoConfigure, autoConfiguring(3), false},
      {"Cancel, running while stopped", kCancelAutoConfigure,
       [](CommandInputs& in) {
         // Cancel looks at the run and not at the server state, so a run can still be cancelled
         // after data has stopped.
         in.autoConfiguring = 1;
         in.serverState = 3;
       },
       true},
      {"collect, spike kind", kCollectSnapshotForSource, {}, true},
      {"collect, spike kind, stopped", kCollectSnapshotForChannel, serverState(6), false},
      {"collect, events kind", kCollectSnapshotForSource, [](CommandInputs& in) { in.currentKind = 4; }, false},
      {"collect, A/D card's wide band", kCollectSnapshotForSource, continuous(510, 1), true},
      {"collect, spike-band filter", kCollectSnapshotForChannel, continuous(580, 2), true},
      {"collect, referencing filter", kCollectSnapshotForSource, continuous(584, 1), true},
      {"collect, field potentials", kCollectSnapshotForSource, continuous(582, 1), false},
      {"collect, amplifier, spike band", kCollectSnapshotForSource, continuous(580, 4), true},
      {"collect, amplifier, wide band", kCollectSnapshotForChannel, continuous(510, 8), false},
      {"collect, amplifier, referencing", kCollectSnapshotForSource, continuous(584, 4), false},
      {"take, spike kind", kTakeSnapshotForSource, {}, true},
      {"take, spike kind, paused", kTakeSnapshotForChannel, serverState(9), true},
      {"take, spike kind, stopped", kTakeSnapshotForSource, serverState(6), false},
      {"take, continuous kind", kTakeSnapshotForChannel, continuous(510, 1), false},
  };
  check(running(), cases);
}

TEST(CommandRules, AutoSortNeedsASnapshotASeededMethodAndAShapeSorter) {
  // Not const, since the sort methods are appended below. Each row here removes or changes one
  // requirement of a base that allows auto-sort; state 9 passes like 7, while 6 and 8 do not.
  std::vector<Case> cases = {
      {"templates by valley seeking", kAutoSortSource, {}, true},
      {"channel, templates", kAutoSortChannel, {}, true},
      {"no spike source", kAutoSortSource, [](CommandInputs& in) { in.spikeSource = 0; }, false},
      {"no snapshot", kAutoSortChannel, [](CommandInputs& in) { in.spikeSourceHasSet = false; }, false},
      {"standard EM", kAutoSortSource, [](CommandInputs& in) { in.unitFindingMethod = 300; }, false},
      {"peak seeking", kAutoSortSource, [](CommandInputs& in) { in.unitFindingMethod = 400; }, true},
      {"stopped", kAutoSortChannel, serverState(6), false},
      {"recording", kAutoSortSource, serverState(8), false},
      {"paused", kAutoSortSource, serverState(9), true},
      {"continuous kind current", kAutoSortSource, [](CommandInputs& in) { in.currentKind = 3; }, false},
      {"defining all units", kAutoSortChannel, [](CommandInputs& in) { in.definingAllUnits = true; }, false},
  };
  // Methods 1, 3, 4 and 5 can be auto-sorted. Zero and the values on either side of that group are
  // listed too, so a rule written as a plain range from 1 to 5 would fail at 2.
  const std::pair<std::int32_t, bool> methods[] = {{0, false}, {1, true}, {2, false}, {3, true},
                                                   {4, true},  {5, true}, {6, false}, {7, false}};
  // The init-capture copies the method under a new name, because C++17 does not let a lambda
  // capture a structured binding directly.
  for (const auto& [method, enabled] : methods)
    cases.push_back({"sort method", kAutoSortSource, [m = method](CommandInputs& in) { in.sortMethod = m; }, enabled});
  check(running(), cases);
}

TEST(CommandRules, UnitCommands) {
  // Sets the channel's unit count and the device's limit together, as adding compares the two: a
  // unit can be added while the count is below the limit, so 3 of 4 passes and 4 of 4 does not.
  auto units = [](std::int32_t count, std::uint32_t max) {
    return [count, max](CommandInputs& in) {
      in.unitCount = count;
      in.deviceMaxUnits = max;
    };
  };
  // The three delete commands need different things. Deleting one unit needs a selected unit but
  // no spike source; deleting all on the channel needs both; deleting all on all channels needs
  // the source but no selection, and works at server state 3 as well.
  const std::vector<Case> cases = {
      {"add, three units", kAddNewUnit, {}, true},
      {"add, stopped", kAddNewUnit, serverState(6), false},
      {"add, no spike source", kAddNewUnit, [](CommandInputs& in) { in.spikeSource = 0; }, false},
      {"add, no current channel", kAddNewUnit, [](CommandInputs& in) { in.spikeChannel = 0; }, false},
      {"add, channel locked", kAddNewUnit, [](CommandInputs& in) { in.channelLocked = true; }, false},
      {"add, at the device's four", kAddNewUnit, units(4, 4), false},
      {"add, below the device's four", kAddNewUnit, units(3, 4), true},
      {"add, 25 of 26", kAddNewUnit, units(25, 26), true},
      {"add, 26 of 26", kAddNewUnit, units(26, 26), false},
      // Outside 1..26 the entry counts as 26.
      {"add, entry 0, 25 units", kAddNewUnit, units(25, 0), true},
      {"add, entry 0, 26 units", kAddNewUnit, units(26, 0), false},
      {"add, entry 40, 26 units", kAddNewUnit, units(26, 40), false},
      {"add, entry 1, no unit", kAddNewUnit, units(0, 1), true},
      {"delete, a unit selected", kDeleteUnit, {}, true},
      {"delete, none selected", kDeleteUnit, [](CommandInputs& in) { in.currentUnit = 0; }, false},
      {"delete, no spike source but a unit", kDeleteUnit, [](CommandInputs& in) { in.spikeSource = 0; }, true},
      {"delete all", kDeleteAllUnits, {}, true},
      {"delete all, no unit selected", kDeleteAllUnits, [](CommandInputs& in) { in.currentUnit = 0; }, false},
      {"delete all, no spike source", kDeleteAllUnits, [](CommandInputs& in) { in.spikeSource = 0; }, false},
      {"delete all on all channels, no unit selected", kDeleteAllUnitsOnAllChannels,
       [](CommandInputs& in) { in.currentUnit = 0; }, true},
      {"delete all on all channels, no spike source", kDeleteAllUnitsOnAllChannels,
       [](CommandInputs& in) { in.spikeSource = 0; }, false},
      {"delete all on all channels, stopped", kDeleteAllUnitsOnAllChannels, serverState(3), true},
  };
  check(running(), cases);
}

TEST(CommandRules, CommandsWithoutAConditionAreAlwaysEnabledAndOthersAreNotOwned) {
  // Default inputs with the three general conditions cleared as well. The same ids are then asked
  // with running(), so an unconditional command must answer alike at both extremes.
  CommandInputs nothing;
  nothing.master = false;
  nothing.initialised = false;
  nothing.hasStateMachine = false;
  for (const int id : {kRenameChannels, kDefineChannelMapping, kAbout, kRefresh, kResetDropCount}) {
    EXPECT_EQ(CommandRules(nothing).State(id), (CommandState{true, std::nullopt})) << id;
    EXPECT_EQ(CommandRules(running()).State(id), (CommandState{true, std::nullopt})) << id;
  }
  // The ids just before and just after the recent-file range guard both of its ends. For each id
  // here Owns and State must agree: not owned, and no state returned.
  for (const int id : {kHelp, 57665, 57604, kFirstRecentFile - 1, kLastRecentFile + 1, 32791, 0}) {
    EXPECT_FALSE(CommandRules::Owns(id)) << id;
    EXPECT_FALSE(CommandRules(running()).State(id).has_value()) << id;
  }
  // The opposite direction: each id that the class lists must have a state.
  const std::vector<int> ids = CommandRules::Ids();
  for (const int id : ids) EXPECT_TRUE(CommandRules(running()).State(id).has_value()) << id;
  // The 27 are the single commands named across these tests; the recent-file range adds its ids
  // with both ends included, hence the plus one. A new command needs this number raised, and an id
  // listed twice would also break the count.
  EXPECT_EQ(ids.size(), 27u + (kLastRecentFile - kFirstRecentFile + 1));
}
