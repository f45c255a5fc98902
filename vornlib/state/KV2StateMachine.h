#pragma once
// Checks that a stream of VDPs has the record order of a KV2 data file. The
// state machine feeds it when its order check is on; playback reads the state
// to tell a complete file header from a broken one.
//
// Header-reader contract: feed records while the state is at most
// kLastHeaderState. kViolated then means the stream is not a valid KV2 file;
// any other state means the header is complete, and the record that took the
// state past the header is the first one after the state dump.

#include "vornlib/packets/DataWriter.h"
#include "vornlib/packets/Kv2Layout.h"

#include <cstdint>

// Inputs, by what the record is (checked on its 16 header bytes only):
//   Version      254 with payload length 0 and "KORVAN" at bytes 10 to 15
//   FileIndex    210, FileHeader 211, SpikeHdr 213, AnalogHdr 212,
//   DigitalHdr   214, each with the payload length of Kv2Layout.h
//   Marker       Cfg (20) with parameter id 1 at byte 4
//   DumpRecord   DevDef 10, SrcDef 11, DataPoolDef 12, SrcCxnDef 14,
//                DataPoolCxnDef 15, DevSettings 16, Cfg 20 (not a marker), Cmd 22
//   Page         data pages 49, 66, 89, 90, 114 and the description record 215,
//                of any length (a full page is longer than a valid pool VDP)
//   Index        channel indexes 221, 222, 223, 224, 226
//   Never        never in a file: an invalid VDP; a Version, FileIndex,
//                FileHeader or channel header not as above; SummaryOffset 200,
//                Summary 201; the raw kinds that the writer turns into pages:
//                RecordingStartStop 26, Spike 40, Analog_Demux_Cont 63,
//                Digital 80, DigitalBit 83, NonSynaptraValues 113
//   Other        anything else (DispInfo, Var, ErrVar, StartStop, Transaction,
//                any other type): a non-data record
//
// Transitions; every input not listed leads to 11:
//   state                          input                        next
//   0  nothing read                Version                      1
//   1  Version read                FileIndex                    2
//   2  FileIndex read              FileHeader                   3
//   3  in spike channel headers    SpikeHdr                     3
//      (none yet: FileHeader read) AnalogHdr                    4
//                                  DigitalHdr                   5
//                                  Marker                       6
//   4  in analog channel headers   AnalogHdr                    4
//                                  DigitalHdr                   5
//                                  Marker                       6
//   5  in digital channel headers  DigitalHdr                   5
//                                  Marker                       6
//   6  in the state dump           DumpRecord                   6
//                                  Marker                       7
//   7  state dump closed           Page                         8
//                                  DumpRecord, Marker, Other    9
//                                  Index                        10
//   8  in the data area            Page                         8
//                                  DumpRecord, Marker, Other    9
//                                  Index                        10
//   9  in the non-data area        DumpRecord, Marker, Other    9
//                                  Index                        10
//  10  in the channel index area   Index                        10
//  11  violated; final             anything                     11
// States outside 0 to 10 never change. A null VDP changes nothing.
class KV2StateMachine : public DataWriter {
 public:
  using State = std::int32_t;
  static constexpr State kNothingRead = 0;
  static constexpr State kVersionRead = 1;
  static constexpr State kFileIndexRead = 2;
  static constexpr State kInSpikeChannelHeaders = 3;
  static constexpr State kInAnalogChannelHeaders = 4;
  static constexpr State kInDigitalChannelHeaders = 5;
  static constexpr State kInStateDump = 6;
  static constexpr State kStateDumpClosed = 7;
  static constexpr State kInDataArea = 8;
  static constexpr State kInNonDataArea = 9;
  static constexpr State kInChannelIndexArea = 10;
  static constexpr State kViolated = 11;
  static constexpr State kLastHeaderState = kStateDumpClosed;

  // Applies the table; true whatever the record, since a refusal is only
  // recorded in the state.
  bool Write(const VDPHeader* vdp) override;
  void Flush() override {}

  State GetState() const { return m_state; }

  // The table itself: the state that follows state on reading vdp.
  static State NextState(State state, const VDPHeader& vdp);

 private:
  State m_state = kNothingRead;
};
