#pragma once
// Mono 16-bit sound output in numbered blocks, the way the audio monitor
// hands it out: a block is written whole, stays "playing" until the device
// has taken it, and its end is reported once through the done callback (on
// the sink's own thread). The ALSA sink plays on the default PCM device; the
// null sink plays nothing at the device's pace, so a machine without sound
// (a test, a server in a rack) runs the same code and can count underruns.
//
// Built into its own library (vornlib_audio) so that only the users of
// sound link ALSA.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace os {

class AudioSink {
 public:
  using DoneCallback = std::function<void(int block)>;

  virtual ~AudioSink() = default;
  // Room for `blocks` blocks of at most `blockSamples` samples each.
  virtual bool Open(int rate, int blocks, std::size_t blockSamples, DoneCallback done) = 0;
  // Copies the samples; false when the block is still playing or the sink
  // is closed.
  virtual bool Write(int block, const std::int16_t* samples, std::size_t count) = 0;
  virtual bool IsPlaying(int block) const = 0;
  // Drops what is queued; Close waits for the play thread to end.
  virtual void Reset() = 0;
  virtual void Close() = 0;
  // Times the device ran dry while blocks had been played before.
  virtual std::uint64_t Underruns() const = 0;
  virtual std::uint64_t BlocksPlayed() const = 0;
  virtual const char* Name() const = 0;
};

std::unique_ptr<AudioSink> makeAlsaSink();
std::unique_ptr<AudioSink> makeNullSink();
// The sink for this machine: the null sink when SYNAPTRA_AUDIO_SINK is
// "null" or the machine has no sound card at all, else the ALSA sink (whose
// Open may still fail, for a card that is busy or unplugged).
std::unique_ptr<AudioSink> makeAudioSink();

}  // namespace os
