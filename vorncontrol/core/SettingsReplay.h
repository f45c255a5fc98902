#pragma once
// Replays stored settings to the server as requests with a bounded number
// outstanding, and matches every reply to its request: a replay never laps
// the device clients' monitors on "Config", and nothing refused or lost
// passes unseen. A request to source 0 reaches every device client; one
// acknowledgement settles it. "Not applicable" (254) answers a value the
// device announces but does not take; it is no refusal.

#include "vorncontrol/core/DPHandleWriter.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/pools/ClientCxn.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SettingsReplay {
 public:
  static constexpr int kDefaultWindow = 64;

  struct Outcome {
    std::size_t sent = 0;
    std::size_t acknowledged = 0;
    std::size_t notApplicable = 0;
    std::size_t refused = 0;
    std::size_t unanswered = 0;
    // One line per refused or unanswered request, in request order.
    std::vector<std::string> problems;
    bool Clean() const { return refused == 0 && unanswered == 0; }
  };

  // requests: where the requests go ("Config"); replies: a reader of
  // "Config" opened before the first request. pump runs while waiting (the
  // data tick). window: requests outstanding at most; timeoutMs: how long a
  // request waits for its reply.
  // The requests that fit the window go out as one batch, so that the
  // device clients' monitors wake once for them.
  SettingsReplay(DPHandleWriter& requests, ClientCxn& replies, std::function<void()> pump, int window, int timeoutMs);

  // Each a whole request VDP (subtype 10).
  Outcome Run(const std::vector<VdpBuffer>& requests);

  // What a request is called in messages and the log.
  static std::string Describe(const std::uint8_t* vdp);

 private:
  struct Pending;
  void Settle(Pending& pending, Outcome& outcome);
  void ReadReplies(std::vector<Pending>& outstanding, Outcome& outcome, bool& any);

  DPHandleWriter& m_requests;
  ClientCxn& m_replies;
  std::function<void()> m_pump;
  int m_window;
  int m_timeoutMs;
  std::vector<std::uint8_t> m_buffer;
};
