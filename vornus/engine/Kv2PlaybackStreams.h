#pragma once
// The data of a KV2 recording played in recorded-time order. The file keeps
// each channel's items in pages, written in the order the pages filled up, so
// pages of different channels overlap in time: one cursor per channel walks
// its pages, the non-data records form one more cursor, and a heap hands out
// whichever item is earliest. Items leave as the VDPs a live source writes:
// spike pages as Spike (40) VDPs, continuous pages as Analog_Demux (62)
// blocks of one channel, event pages as Digital (80), recording actions as
// RecordingStartStop (26), non-native pages as NonSynaptraValues (113); the
// description records and the non-data records as they are stored.
//
// Times in the file are relative to the recording's time origin; a record
// leaves with its time plus the caller's offset (the loop offset).

#include "vornus/engine/Kv2PlaybackFile.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class Kv2PlaybackStreams {
 public:
  enum class Target { Config, Main };
  // False when the pool did not take the VDP.
  using Sink = std::function<bool(Target, const std::uint8_t* vdp)>;
  enum class Outcome {
    NotDue,       // the next record lies after the clock
    PassEnded,    // every record of the file has been written
    ReadFailed,   // a page or record could not be read or is malformed
    WriteFailed,  // the sink refused a record
  };

  explicit Kv2PlaybackStreams(const Kv2PlaybackFile& file);

  // Back to the first record of the data.
  void Rewind();
  // Writes, earliest first, every record whose time plus offset is not after
  // clock (compared as signed 64-bit numbers).
  Outcome Play(std::int64_t clock, std::uint64_t offset, const Sink& sink);
  // Whether anything has been written since the last Rewind.
  bool WroteAny() const { return m_wroteAny; }

  // A recording's times fit 48 bits either side of its origin (its parameter
  // times and its no-origin mark have 48). One beyond is damage: it would
  // never come due, or overflow when a step or the loop offset is added.
  static constexpr std::int64_t kMaxTime = std::int64_t(1) << 48;

 private:
  enum class Kind { Descriptions, Pages, NonData };
  enum class Step { Item, Exhausted, Failed };
  struct Cursor {
    Kind kind = Kind::Pages;
    const Kv2PlaybackFile::Channel* channel = nullptr;
    std::size_t next = 0;        // next page or description
    std::uint64_t nextOffset = 0;  // next non-data record
    std::uint32_t item = 0;      // spike, event, entry or sample index in the page
    std::uint32_t items = 0;
    std::size_t entry = 0;       // byte position of the next non-native entry
    std::int64_t time = 0;       // of the head item
    std::vector<std::uint8_t> record;
  };
  using HeapEntry = std::pair<std::int64_t, std::size_t>;

  Step First(Cursor& c);
  Step Advance(Cursor& c);
  Step LoadPage(Cursor& c);
  Step LoadRecord(Cursor& c);
  // False when the head item's time is damaged.
  bool SetHeadTime(Cursor& c) const;
  bool Emit(const Cursor& c, std::uint64_t offset, const Sink& sink);
  bool EmitPageItem(const Cursor& c, std::uint64_t offset, const Sink& sink);
  bool EmitRecord(const Cursor& c, std::uint64_t offset, const Sink& sink);
  std::uint8_t* StartVdp(std::uint8_t type, std::uint8_t source, std::uint16_t channel, std::size_t payloadBytes,
                         std::uint64_t time);
  void Push(std::size_t cursor);

  const Kv2PlaybackFile& m_file;
  std::vector<Cursor> m_cursors;
  std::vector<HeapEntry> m_heap;  // min-heap on (time, cursor)
  bool m_failed = false;
  bool m_wroteAny = false;
  std::vector<std::uint8_t> m_out;
};
