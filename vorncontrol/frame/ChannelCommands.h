#pragma once
// What the menus of every channel window share: the ids of the erase, options
// and snapshot commands and the texts that name the current channel, or all
// channels when it is 0.

#include <QString>

#include <cstdint>

struct ChannelCommands {
  enum : int {
    kErase = 32843,
    kShowOptions = 32845,
    kShowSnapshotData = 32970,
    kViewLiveData = 32986,
    kTakeSnapshot = 32971,
    kForwardSnapshot = 33079,
    kStopSnapshot = 32873,
    kPerformPca = 33087,
  };
};

struct ChannelCommandText {
  const char* allChannels;
  const char* oneChannel;  // %1 takes the channel

  QString For(std::uint16_t channel) const {
    return channel == 0 ? QString::fromUtf8(allChannels) : QString::fromUtf8(oneChannel).arg(channel);
  }
};

inline constexpr ChannelCommandText kTakeSnapshotText{"Take Snapshot (All Channels)", "Take Snapshot (Channel %1)"};
inline constexpr ChannelCommandText kForwardSnapshotText{"Start Forward Snapshot Collection (All Channels)",
                                                         "Start Forward Snapshot Collection (Channel %1)"};
inline constexpr ChannelCommandText kStopSnapshotText{"Stop Snapshot Collection (All Channels)",
                                                      "Stop Snapshot Collection (Channel %1)"};
inline constexpr ChannelCommandText kPerformPcaText{"Perform PCA on the Current Snapshot (All Channels)",
                                                    "Perform PCA on the Current Snapshot (Channel %1)"};
