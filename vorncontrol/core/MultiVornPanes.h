#pragma once
// What the client core sees of the multi-channel overview pane, without
// widgets: the frame makes the pane, the core adds and removes its channels.

#include <cstdint>

class ClientMultiVornPane {
 public:
  virtual ~ClientMultiVornPane() = default;
  // False while the pane has no window, or for a channel it refuses.
  virtual bool AddChannel(std::uint8_t source, std::uint16_t channel) = 0;
  // (0, 0) removes every row.
  virtual bool RemoveChannel(std::uint8_t source, std::uint16_t channel) = 0;
  virtual bool HasChannel(std::uint8_t source, std::uint16_t channel) const = 0;
  // Empties the channel list its option record keeps.
  virtual void ClearSavedChannelList() = 0;
};
