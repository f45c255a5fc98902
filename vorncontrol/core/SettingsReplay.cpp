/*
 * Sends requests through a sliding window and sorts their answers into counts and problem texts.
 * Each round of Run tops the window up in one batch, reads replies, closes entries that are
 * answered or out of time, and settles them. ReadReplies just records what arrived; Settle gives
 * the verdict when an entry leaves the window. Entries point into the caller's request vector, so
 * it must not change until Run returns, not even from within pump.
 */
#include "vorncontrol/core/SettingsReplay.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/VDPParameterTable.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReplyVdps = 8192;
constexpr std::size_t kReplyBytes = 1u << 20;
constexpr auto kPumpPeriod = std::chrono::milliseconds(25);
constexpr auto kIdlePause = std::chrono::microseconds(200);
// Every device client answers a request to source 0 in the same pass of
// its monitor; once they have been quiet this long no acknowledgement comes.
constexpr auto kSourceZeroQuiet = std::chrono::milliseconds(500);

// Type, source, parameter, and for a Cmd its unit and channel: what a reply
// shares with its request.
std::uint64_t keyOf(const std::uint8_t* vdp) {
  // The fields occupy separate bits, so keys are equal only when all the fields are; for a Cfg the
  // low 32 bits stay zero.
  std::uint64_t key = std::uint64_t(vdp[0]) << 56 | std::uint64_t(vdp[1]) << 48 |
                      std::uint64_t(byteorder::loadLe16(vdp + 4)) << 32;
  if (vdp[0] == VDPTYPE_CMD) key |= std::uint64_t(vdp[7]) << 16 | byteorder::loadLe16(vdp + 8);
  return key;
}

}  // namespace

// The reply flags can pile up, since several clients may answer one request. done means ready to
// settle, not successful.
struct SettingsReplay::Pending {
  std::size_t index = 0;
  const std::uint8_t* vdp = nullptr;
  std::uint64_t key = 0;
  Clock::time_point deadline;
  Clock::time_point lastReply;
  bool replied = false;
  bool acknowledged = false;
  bool notApplicable = false;
  std::uint8_t refusal = 0;  // the first refusing subtype, 0 for none
  bool unwritten = false;
  bool done = false;
};

// A window below 1 is raised to 1; with 0, Run would never send anything and never leave its loop.
SettingsReplay::SettingsReplay(DPHandleWriter& requests, ClientCxn& replies, std::function<void()> pump, int window,
                               int timeoutMs)
    : m_requests(requests), m_replies(replies), m_pump(std::move(pump)), m_window(std::max(window, 1)),
      m_timeoutMs(timeoutMs), m_buffer(kReplyBytes) {}

std::string SettingsReplay::Describe(const std::uint8_t* vdp) {
  const std::uint16_t parameter = byteorder::loadLe16(vdp + 4);
  const char* name = GetVDPParameterName(parameter);
  std::string text = (name && *name ? std::string(name) : "parameter") + " (" + std::to_string(parameter) + ")";
  text += vdp[0] == VDPTYPE_CMD ? " Cmd" : " Cfg";
  text += " of source " + std::to_string(vdp[1]);
  if (vdp[0] == VDPTYPE_CMD) {
    text += " channel " + std::to_string(byteorder::loadLe16(vdp + 8));
    if (vdp[7] != 0) text += " unit " + std::to_string(vdp[7]);
  }
  return text;
}

void SettingsReplay::Settle(Pending& p, Outcome& outcome) {
  // The order of the tests is the rule for mixed answers: one acknowledgement outweighs any
  // refusals, and a refusal outweighs "not applicable".
  if (p.acknowledged) {
    ++outcome.acknowledged;
  } else if (p.refusal != 0) {
    ++outcome.refused;
    outcome.problems.push_back(Describe(p.vdp) + ": refused (" + std::to_string(p.refusal) + ")");
  } else if (p.notApplicable) {
    ++outcome.notApplicable;
    VORN_LOG(0, "Not applicable (254): %s", Describe(p.vdp).c_str());
  } else {
    ++outcome.unanswered;
    outcome.problems.push_back(Describe(p.vdp) + (p.unwritten ? ": could not be sent" : ": no reply"));
  }
}

void SettingsReplay::ReadReplies(std::vector<Pending>& outstanding, Outcome&, bool& any) {
  const int n = m_replies.GetNexVDPs(m_buffer.data(), kReplyVdps, m_buffer.size());
  if (n < 0 && n != -3) VORN_LOG(0, "WARNING: replies to the settings were overwritten before they were read");
  // Overwritten replies are not recovered here: a request whose only reply was lost stays open
  // until its deadline and then counts as unanswered.
  if (n <= 0) return;
  any = true;
  const Clock::time_point now = Clock::now();
  vdp::Walker walk({m_buffer.data(), m_buffer.size()});
  for (int i = 0; i < n; ++i) {
    const auto v = walk.next();
    if (!v) break;
    const std::uint8_t* r = v->data();
    // Requests travel through the same pool, so the subtype test keeps a request from being taken
    // as its own answer.
    if ((r[0] != VDPTYPE_CFG && r[0] != VDPTYPE_CMD) || !vdp::isReplySubtype(r[6])) continue;
    const std::uint64_t key = keyOf(r);
    for (Pending& p : outstanding) {
      // Requests with equal keys are told apart by order alone: a reply goes to the oldest one
      // still open.
      if (p.done || p.key != key) continue;
      p.replied = true;
      p.lastReply = now;
      const std::uint8_t subtype = r[6];
      if (subtype == VDPSUBTYPE_ACK || subtype == VDPSUBTYPE_REMACK)
        p.acknowledged = true;
      else if (subtype == VDPSUBTYPE_NACK_NA)
        p.notApplicable = true;
      else if (p.refusal == 0)
        p.refusal = subtype;
      // Another source's request has one answerer.
      p.done = p.acknowledged || p.vdp[1] != 0;
      break;
    }
  }
}

SettingsReplay::Outcome SettingsReplay::Run(const std::vector<VdpBuffer>& requests) {
  Outcome outcome;
  // A reader opened at the newest VDP reads that one again: what is there
  // before the first request is no reply to it.
  for (int i = 0; i < 64 && m_replies.GetNexVDPs(m_buffer.data(), kReplyVdps, m_buffer.size()) != 0; ++i) {
  }
  std::vector<Pending> outstanding;
  std::vector<std::pair<std::size_t, std::string>> problems;
  std::size_t next = 0;
  std::vector<const VDPHeader*> batch;
  Clock::time_point lastPump = Clock::now();
  const auto settleDone = [&] {
    for (Pending& p : outstanding) {
      if (!p.done) continue;
      // Settle appends its text to outcome.problems. The text is moved out again and paired with
      // the request's index, because entries finish in any order and the list is sorted at the
      // end.
      const std::size_t before = outcome.problems.size();
      Settle(p, outcome);
      for (std::size_t i = before; i < outcome.problems.size(); ++i)
        problems.emplace_back(p.index, std::move(outcome.problems[i]));
      outcome.problems.resize(before);
    }
    std::erase_if(outstanding, [](const Pending& p) { return p.done; });
  };
  while (next < requests.size() || !outstanding.empty()) {
    // Marks where this round's new entries begin, so that the write result can be matched to them.
    const std::size_t first = outstanding.size();
    batch.clear();
    while (next < requests.size() && outstanding.size() < std::size_t(m_window)) {
      Pending p;
      p.index = next;
      p.vdp = requests[next].data();
      p.key = keyOf(p.vdp);
      p.deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
      ++next;
      ++outcome.sent;
      batch.push_back(reinterpret_cast<const VDPHeader*>(p.vdp));
      outstanding.push_back(p);
    }
    if (!batch.empty()) {
      // A negative result counts as nothing written. With 10 entries waiting and 54 added, a
      // result of 50 closes entries 60 to 63 as unwritten, and they never wait for a reply.
      const int written = std::max(m_requests.WriteBatch(batch.data(), int(batch.size())), 0);
      for (std::size_t i = first + std::size_t(written); i < outstanding.size(); ++i)
        outstanding[i].unwritten = outstanding[i].done = true;
    }
    bool any = false;
    ReadReplies(outstanding, outcome, any);
    const Clock::time_point now = Clock::now();
    // Checked after reading, so a reply in the batch just read still counts at the deadline. A
    // source 0 request that has only been refused stays open until replies to it have been quiet
    // for half a second or its time is up.
    for (Pending& p : outstanding)
      if (!p.done && (now >= p.deadline || (p.replied && now - p.lastReply >= kSourceZeroQuiet))) p.done = true;
    settleDone();
    // The time is taken again after the pump, so a slow pump does not run back to back. The thread
    // sleeps only in a round that neither pumped nor read anything, which keeps a stream of
    // replies draining at full speed.
    if (m_pump && now - lastPump >= kPumpPeriod) {
      m_pump();
      lastPump = Clock::now();
    } else if (!any) {
      std::this_thread::sleep_for(kIdlePause);
    }
  }
  std::sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [index, text] : problems) outcome.problems.push_back(std::move(text));
  return outcome;
}
