// The sound device: one looping buffer of 16,384 bytes, 8-bit unsigned mono at 8,000 samples
// per second, played from position 0. The audio output writes 512-byte blocks into it ahead
// of the play cursor and paces itself by reading the cursor back.
//
// A device is used by one thread at a time (the audio thread while it runs). A backend whose
// own playback thread pulls from the buffer (a Qt QAudioSink, for instance) must make `write`
// and `play_cursor` safe against that thread itself (PullSoundBuffer does).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tessomar::platform {

constexpr uint32_t kSoundBufferBytes = 16384;
constexpr uint32_t kSoundSampleRate = 8000;  // one byte per sample: also bytes per second

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  // Sets the play position to 0 and plays the buffer looping. False when it cannot.
  virtual bool start() = 0;
  virtual void stop() = 0;
  // Where playback is in the buffer, 0 to kSoundBufferBytes - 1.
  virtual uint32_t play_cursor() = 0;
  // Copies n bytes into the buffer at offset, wrapping at its end. False when nothing was
  // written.
  virtual bool write(uint32_t offset, const uint8_t* data, uint32_t n) = 0;
  // Sets n bytes at offset to a flat level where the cursor may arrive before sound is
  // written there, so that it never plays what the buffer held a lap earlier. A device that
  // never plays unwritten bytes has nothing to do.
  virtual void clear_ahead(uint32_t offset, uint8_t level, uint32_t n);
};

// The looping buffer of a device whose sink pulls on a thread of its own (a sound server's
// stream). The sink takes the written bytes in order, each once, and tells how many of those
// it took it still holds; the play cursor is what it has played. When nothing new has been
// written the sink gets a short flat level instead of the buffer's older sound. Every access
// holds the lock for one copy of at most one pull or one write.
class PullSoundBuffer {
 public:
  // Flat bytes handed beyond what the sink holds when nothing new was written: enough to
  // keep a sink running through a late write, short enough not to delay the next sound.
  static constexpr uint32_t kFlatLead = 256;

  // Output side.
  void restart();
  uint32_t play_cursor() const;
  void write(uint32_t offset, const uint8_t* data, uint32_t n);
  // Sink side: up to max bytes for a sink that still holds `held` bytes it took earlier.
  uint32_t pull(uint8_t* out, uint32_t max, uint32_t held);

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kSoundBufferBytes, 0x80);
  // Counted from the start, modulo 2^32: written by the output, handed to the sink, and of
  // those still held by the sink.
  uint32_t written_ = 0;
  uint32_t handed_ = 0;
  uint32_t held_ = 0;
  uint8_t last_ = 0x80;
};

// Creates the device when the output starts; null when there is none to be had. The output
// releases the device on every stop and asks again on the next start.
using SoundDeviceFactory = std::function<std::unique_ptr<SoundDevice>()>;

// The looping buffer and a virtual play cursor moving at 8,000 bytes per second of `clock`
// from the last start. Nothing is heard.
class NullSoundDevice : public SoundDevice {
 public:
  explicit NullSoundDevice(const Clock& clock);
  bool start() override;
  void stop() override;
  uint32_t play_cursor() override;
  bool write(uint32_t offset, const uint8_t* data, uint32_t n) override;

  bool playing() const { return playing_; }
  const std::vector<uint8_t>& buffer() const { return buffer_; }

 protected:
  // Bytes played since the last start (the cursor stays where it stopped while stopped).
  uint64_t played_bytes() const;

 private:
  const Clock& clock_;
  std::vector<uint8_t> buffer_;
  uint32_t start_ms_ = 0;
  uint32_t stopped_at_ = 0;
  bool playing_ = false;
};

// A mono 8-bit 8 kHz WAV file that grows as sound is played into it. The RIFF sizes are
// written when the file is closed (also by the destructor).
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // False (with the reason in *error when given) when the file cannot be created.
  bool open(const std::string& path, std::string* error = nullptr);
  bool is_open() const { return file_ != nullptr; }
  void append(const uint8_t* data, uint32_t n);
  void close();
  // Bytes of sound in the file; any thread may read it while the audio thread appends.
  uint32_t data_bytes() const { return data_bytes_.load(std::memory_order_acquire); }
  // Of those, bytes the buffer played a second time: nothing was written there since the
  // cursor last passed (older sound heard again).
  uint32_t replayed_bytes() const { return replayed_bytes_.load(std::memory_order_acquire); }
  void count_replayed(uint32_t n) { replayed_bytes_.fetch_add(n, std::memory_order_release); }

 private:
  std::FILE* file_ = nullptr;
  std::atomic<uint32_t> data_bytes_{0};
  std::atomic<uint32_t> replayed_bytes_{0};
};

// A null device whose played bytes also go into a WAV file: whatever passes the play cursor
// while the output plays is appended, so the file holds what a listener would have heard.
class WavCaptureSoundDevice final : public NullSoundDevice {
 public:
  WavCaptureSoundDevice(const Clock& clock, std::shared_ptr<WavWriter> writer);
  ~WavCaptureSoundDevice() override;
  bool start() override;
  void stop() override;
  uint32_t play_cursor() override;
  bool write(uint32_t offset, const uint8_t* data, uint32_t n) override;

 private:
  // Appends the bytes the cursor passed since the last call.
  void capture();

  std::shared_ptr<WavWriter> writer_;
  uint64_t captured_ = 0;
  // Per buffer byte: written since the cursor last passed it (the first lap's is the start's).
  std::vector<bool> fresh_ = std::vector<bool>(kSoundBufferBytes, true);
};

// Factories for hosts. The WAV one writes every output run into the one open writer; the
// file is finished when the last holder of the writer lets it go (or calls close). The writer
// is appended to on the audio thread: close it only once the output has stopped (after the
// control's unload query or its destruction).
SoundDeviceFactory null_sound_factory(const Clock& clock);
SoundDeviceFactory wav_capture_factory(const Clock& clock, std::shared_ptr<WavWriter> writer);

}  // namespace tessomar::platform
