// Test helper: an older on-line client program. It maps "Korvan.MMF",
// "KorvanPars.MMF" and "KorvanAXNPars.MMF" of its namespace by name, wakes on
// "KorvanServerEvent" and decodes the ring records.
//
//   talvinen_reader [data mapping name]
//
// Says "ready RECORDS INDEX" once everything is open, or "missing WHAT".
// Reads commands from stdin:
//   wait N [event] waits on the event until the write index reaches N (10 s
//                 at most), with "event" at least once; says "index I wakes W"
//                 or "timeout I wakes W"
//   dump FROM TO  one line per record FROM..TO-1:
//                 "rec KIND TIMESTAMP CHANNEL UNIT COUNT SAMPLES...", then "end"
// Ends when stdin closes.

#include "vornlib/os/Event.h"
#include "vornlib/os/SharedMemory.h"
#include "vornlib/os/Wait.h"
#include "vornlib/tests/support/HelperLines.h"
#include "vornus/engine/TalvinenLayout.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using helperlines::say;

std::int32_t writeIndex(const std::uint8_t* data) {
  return std::atomic_ref<const std::int32_t>(*reinterpret_cast<const std::int32_t*>(data + talvinen::header::kWriteIndex))
      .load(std::memory_order_acquire);
}

}  // namespace

int main(int argc, char** argv) {
  using os::SharedMemory;
  const std::string dataName = argc > 1 ? argv[1] : talvinen::kDataName;
  auto data = SharedMemory::open(dataName, 0, SharedMemory::Mode::OpenExisting);
  auto params = SharedMemory::open(talvinen::kParamName, talvinen::kParamBytes, SharedMemory::Mode::OpenExisting);
  auto ext = SharedMemory::open(talvinen::kExtendedName, talvinen::kExtendedBytes, SharedMemory::Mode::OpenExisting);
  auto event = os::Event::openNamed(talvinen::kEventName);
  if (!data || !params || !ext || !event) {
    say(std::string("missing ") + (!data ? "data" : !params ? "parameters" : !ext ? "extended" : "event"));
    return 2;
  }
  const auto* view = static_cast<const std::uint8_t*>(data->data());
  const talvinen::RingHeader header = talvinen::ReadRingHeader(view);
  // A header that does not describe this mapping is not one to read.
  if (header.records() == 0 || header.mappingSize() > data->size()) {
    say("missing header");
    return 2;
  }
  say("ready " + std::to_string(header.records()) + " " + std::to_string(writeIndex(view)));

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "wait") {
      std::int64_t target = 0;
      std::string once;
      in >> target >> once;
      int wakes = 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      if (once == "event" && os::waitForSingle(*event, 10000).kind == os::WaitResult::Kind::Signalled) ++wakes;
      while (writeIndex(view) < target && std::chrono::steady_clock::now() < end)
        if (os::waitForSingle(*event, 200).kind == os::WaitResult::Kind::Signalled) ++wakes;
      const std::int32_t index = writeIndex(view);
      say(std::string(index >= target ? "index " : "timeout ") + std::to_string(index) + " wakes " +
          std::to_string(wakes));
    } else if (command == "dump") {
      std::int64_t from = 0, to = 0;
      in >> from >> to;
      for (std::int64_t i = from; i < to; ++i) {
        const auto r = talvinen::DecodeRecord(view + talvinen::RecordOffset(std::int32_t(i), header.records()));
        std::string out = "rec " + std::to_string(r.kind) + " " + std::to_string(r.timestamp) + " " +
                          std::to_string(r.channel) + " " + std::to_string(r.unit) + " " +
                          std::to_string(r.sampleCount);
        for (std::int16_t s : r.samples) out += " " + std::to_string(s);
        say(out);
      }
      say("end");
    }
  }
  return 0;
}
