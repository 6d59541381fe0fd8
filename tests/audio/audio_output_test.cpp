#include "audio/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "channels/channel_fixture.h"
#include "channels/session_state.h"
#include "channels/vask.h"
#include "link/ring.h"
#include "platform/bytes.h"
#include "platform/sound.h"
#include "support/log_capture.h"
#include "video/frame_record.h"
#include "video/viewer.h"
#include "video/viewer_test_peer.h"

namespace tessomar::audio {
namespace {

using channels::kModeBackup;
using channels::kModeLive;
using channels::kModePlayback;
using channels::kModeSetup;
using platform::store_u32le;
using video::kStreamLive;
using video::kStreamRecorded;
using video::ViewerTestPeer;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTime = 500000000;

// One audio record as the VIDO channel queues it. The samples' high bytes are what plays.
struct Block {
  uint32_t recordChannel = 0;  // the frame record header's channel word
  uint32_t camera = 0;         // the audio channel in the picture header
  uint32_t streamKind = kStreamLive;
  uint32_t requestCounter = 0;
  uint32_t time = kTime;
  uint8_t frameNumber = 0;
  uint32_t samples = 480;  // a multiple of 32: the block length is then exact
  uint8_t high = 0x40;     // every sample's high byte
  uint32_t totalLength = 0;
  const uint8_t* highs = nullptr;  // when set, the high byte of each sample in turn
};

Bytes audio_record(const Block& b) {
  Bytes r(video::kFrameRecordHeaderSize + video::kPictureHeaderSize + 2 * b.samples, 0);
  store_u32le(&r[0], b.totalLength ? b.totalLength : uint32_t(r.size()));
  store_u32le(&r[20], b.recordChannel);
  store_u32le(&r[48], video::kRecordKindAudio);
  store_u32le(&r[52], b.requestCounter);
  uint8_t* p = &r[video::kFrameRecordHeaderSize];
  store_u32le(p, video::kPictureMagic);
  store_u32le(p + 4, b.time);
  p[8] = b.frameNumber;
  p[11] = uint8_t(video::kContentAudio << 6);
  p[14] = uint8_t(b.camera << 4);
  const uint32_t units = (2 * b.samples + 64) / 64;
  p[18] = uint8_t(units);
  p[19] = uint8_t(units >> 8);
  p[23] = uint8_t(b.streamKind << 5);
  for (uint32_t i = 0; i < b.samples; ++i) p[32 + 2 * i + 1] = b.highs ? b.highs[i] : b.high;
  return r;
}

// What the output did with its devices; atomics, as the real thread creates them.
struct DeviceLog {
  std::atomic<int> created{0};
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  std::atomic<int> released{0};
  std::atomic<uint32_t> bytes_written{0};
  bool fail = false;
};

// A null device that keeps what passes its cursor: what a listener hears.
class ListeningDevice final : public platform::NullSoundDevice {
 public:
  ListeningDevice(const platform::Clock& clock, Bytes& heard)
      : NullSoundDevice(clock), heard_(heard) {}
  ~ListeningDevice() override { listen(); }
  uint32_t play_cursor() override {
    listen();
    return NullSoundDevice::play_cursor();
  }
  void stop() override {
    listen();
    NullSoundDevice::stop();
  }

 private:
  void listen() {
    if (!playing()) return;
    for (; captured_ < played_bytes(); ++captured_) {
      heard_.push_back(buffer()[captured_ % platform::kSoundBufferBytes]);
    }
  }
  Bytes& heard_;
  uint64_t captured_ = 0;
};

// A device fed to a sink that pulls on its own schedule, as a sound server's stream does:
// `tick` plays 1 ms of what the sink holds and pulls `pull_size` whenever it holds less.
class PulledDevice final : public platform::SoundDevice {
 public:
  PulledDevice(uint32_t pull_size, Bytes& heard) : pull_size_(pull_size), heard_(heard) {}
  bool start() override {
    buffer_.restart();
    held_.clear();
    return true;
  }
  void stop() override {}
  uint32_t play_cursor() override { return buffer_.play_cursor(); }
  bool write(uint32_t offset, const uint8_t* data, uint32_t n) override {
    buffer_.write(offset, data, n);
    return true;
  }
  void clear_ahead(uint32_t, uint8_t, uint32_t) override {}
  void tick() {
    for (uint32_t i = 0; i < 8 && !held_.empty(); ++i) {
      heard_.push_back(held_.front());
      held_.erase(held_.begin());
    }
    if (held_.size() < pull_size_) {
      Bytes pulled(pull_size_);
      pulled.resize(buffer_.pull(pulled.data(), pull_size_, uint32_t(held_.size())));
      held_.insert(held_.end(), pulled.begin(), pulled.end());
    }
  }

 private:
  platform::PullSoundBuffer buffer_;
  uint32_t pull_size_;
  Bytes& heard_;
  Bytes held_;
};

class ProbeDevice final : public platform::NullSoundDevice {
 public:
  ProbeDevice(const platform::Clock& clock, DeviceLog& log, Bytes& mirror)
      : NullSoundDevice(clock), log_(log), mirror_(mirror) {
    ++log_.created;
  }
  ~ProbeDevice() override { ++log_.released; }
  bool start() override {
    ++log_.started;
    return NullSoundDevice::start();
  }
  void stop() override {
    ++log_.stopped;
    NullSoundDevice::stop();
  }
  bool write(uint32_t offset, const uint8_t* data, uint32_t n) override {
    log_.bytes_written += n;
    for (uint32_t i = 0; i < n; ++i) mirror_[(offset + i) % platform::kSoundBufferBytes] = data[i];
    return NullSoundDevice::write(offset, data, n);
  }

 private:
  DeviceLog& log_;
  Bytes& mirror_;
};

class AudioTest : public channels::testing::ChannelFixture {
 protected:
  AudioTest()
      : viewers(clock, link),
        audio(
            viewers, &speaker, [this] { return make_device(); }, logs.logger()) {
    channels::init_session_state(session, 0);
    viewers.bind(0, &session, &device, &feedback);
    link.slot(0).host = "dvr";
    link.slot(0).port = 80;
    viewers.bind_outputs(0, &form["Image_video"], &form["Label_time"]);
    view.session = true;
    view.fps = 25;
    audio.publish_view(view);
  }

  std::unique_ptr<platform::SoundDevice> make_device() {
    if (devices.fail) return nullptr;
    if (pull_size > 0) {
      auto d = std::make_unique<PulledDevice>(pull_size, heard);
      pulled = d.get();
      return d;
    }
    if (listening) return std::make_unique<ListeningDevice>(clock, heard);
    return std::make_unique<ProbeDevice>(clock, devices, sound);
  }

  video::Viewer& viewer() { return viewers.viewer(0); }
  link::ByteRing& ring() { return ViewerTestPeer::audio_ring(viewer()); }
  uint32_t queued() { return link::ring_used(ring().write_pos, ring().read_pos, ring().size); }
  void push(const Block& b) {
    const Bytes r = audio_record(b);
    ASSERT_EQ(viewer().queue_audio(r.data(), uint32_t(r.size())), 0);
  }
  void publish() { audio.publish_view(view); }
  // Steps until the step says it can do no more (as the thread's cycle does).
  void drain() {
    for (int i = 0; i < kAudioStepsPerCycle; ++i) {
      if (audio.audioStep(viewer()) == 1) return;
    }
  }

  testsupport::LogCapture logs;
  channels::SessionState session;
  channels::DeviceIdentity device;
  video::ViewerFeedback feedback;
  video::Viewers viewers;
  std::atomic<int32_t> speaker{1};
  DeviceLog devices;
  Bytes sound = Bytes(platform::kSoundBufferBytes, 0);
  bool listening = false;  // devices are ListeningDevices
  uint32_t pull_size = 0;  // devices are PulledDevices with this pull
  PulledDevice* pulled = nullptr;
  Bytes heard;  // what the listening or pulled devices played
  AudioViewState view;
  AudioOutput audio;
};

// A DVR's sound as the running control meets it, on the fixture's clock: a record of 800
// samples every 100 ms (each queued when its picture is shown, give or take `jitter_ms`), the
// thread's cycle every millisecond, and a stretch with no records (a stalled DVR). Every
// record's samples are its own, so sound heard twice or late can be told.
class SoundRun {
 public:
  static constexpr uint32_t kSamples = 800;
  struct Options {
    uint32_t seconds = 10;
    uint32_t stall_from_ms = 0, stall_ms = 0;
    uint32_t burst = 0;  // records queued at once when the stall ends
    uint32_t jitter_ms = 0;
    uint32_t freeze_from_ms = 0, freeze_ms = 0;  // the audio thread does not run
  };

  explicit SoundRun(Options o) : o_(o) {}

  void run(AudioOutput& audio, video::Viewer& viewer, platform::ManualClock& clock,
           PulledDevice* const& pulled) {
    uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return seed >> 16;
    };
    // When each record is queued: every 100 ms, a little late at times, none while stalled.
    std::vector<uint32_t> due;
    const uint32_t stall_end = o_.stall_from_ms + o_.stall_ms;
    for (uint32_t base = 0; base < o_.seconds * 1000; base += 100) {
      if (o_.stall_ms > 0 && base >= o_.stall_from_ms && base < stall_end) continue;
      if (o_.stall_ms > 0 && base == stall_end) due.insert(due.end(), o_.burst, base);
      due.push_back(base + (o_.jitter_ms > 0 ? next() % o_.jitter_ms : 0));
    }
    std::sort(due.begin(), due.end());
    size_t k = 0;
    for (uint32_t ms = 0; ms < o_.seconds * 1000; ++ms) {
      for (; k < due.size() && due[k] == ms; ++k) {
        Bytes highs(kSamples);
        for (uint8_t& h : highs) {
          // 0x10-0xEF, never the same twice in a row: no flat stretch inside the sound.
          uint8_t v = uint8_t(0x10 + next() % 0xE0);
          if (!sound_.empty() && v == sound_.back()) v = uint8_t(v + 1);
          h = v;
          sound_.push_back(v);
        }
        const Bytes r = audio_record({.samples = kSamples, .highs = highs.data()});
        EXPECT_EQ(viewer.queue_audio(r.data(), uint32_t(r.size())), 0);
        queued_at_.push_back(ms);
      }
      if (ms < o_.freeze_from_ms || ms >= o_.freeze_from_ms + o_.freeze_ms) audio.audio_cycle();
      if (pulled != nullptr) pulled->tick();
      clock.advance_ms(1);
    }
  }

  // Where each record's first 16 samples begin in what was heard (-1: not heard).
  std::vector<int64_t> heard_at(const Bytes& heard) const {
    std::vector<int64_t> at;
    for (size_t r = 0; r < queued_at_.size(); ++r) {
      const auto first = sound_.begin() + ptrdiff_t(r * kSamples);
      const auto it = std::search(heard.begin(), heard.end(), first, first + 16);
      at.push_back(it == heard.end() ? -1 : int64_t(it - heard.begin()));
    }
    return at;
  }
  const std::vector<uint32_t>& queued_at() const { return queued_at_; }

 private:
  Options o_;
  Bytes sound_;
  std::vector<uint32_t> queued_at_;
};

// Flat stretches (8 or more equal samples) in what was heard: [start, end) sample indexes.
std::vector<std::pair<size_t, size_t>> flat_stretches(const Bytes& heard) {
  std::vector<std::pair<size_t, size_t>> flats;
  size_t run = 1;
  for (size_t i = 1; i <= heard.size(); ++i) {
    if (i < heard.size() && heard[i] == heard[i - 1]) {
      ++run;
      continue;
    }
    if (run >= 8) flats.emplace_back(i - run, i);
    run = 1;
  }
  return flats;
}

// 32-sample windows of sound (not flat) that equal the sound one buffer length earlier.
size_t repeats_of_the_last_lap(const Bytes& heard) {
  size_t repeats = 0;
  for (size_t i = platform::kSoundBufferBytes; i + 32 <= heard.size(); i += 32) {
    const auto w = heard.begin() + ptrdiff_t(i);
    if (std::all_of(w, w + 32, [&](uint8_t b) { return b == *w; })) continue;
    repeats += std::equal(w, w + 32, w - platform::kSoundBufferBytes);
  }
  return repeats;
}

TEST_F(AudioTest, AcceptsBlocksByModeChannelLayoutAndStreamKind) {
  struct Case {
    const char* name;
    int32_t mode;
    uint32_t liveSelected;
    uint32_t liveLayout;
    uint32_t playbackChannel;
    uint32_t camera;
    uint32_t streamKind;
    bool plays;
  };
  const Case cases[] = {
      {"live, single view of channel 0", kModeLive, 0, 0, 0, 0, kStreamLive, true},
      {"live, single view of channel 1", kModeLive, 1, 0, 0, 1, kStreamLive, true},
      {"live, four-way split", kModeLive, 0, 1, 0, 0, kStreamLive, false},
      {"live, block of another camera", kModeLive, 0, 0, 0, 1, kStreamLive, false},
      {"live, channel 2 has no sound", kModeLive, 2, 0, 0, 2, kStreamLive, false},
      {"live, recorded stream", kModeLive, 0, 0, 0, 0, kStreamRecorded, false},
      {"playback of channel 1", kModePlayback, 0, 0, 1, 1, kStreamRecorded, true},
      {"playback, live stream", kModePlayback, 0, 0, 0, 0, kStreamLive, false},
      {"playback of channel 3", kModePlayback, 0, 0, 3, 3, kStreamRecorded, false},
      {"setup", kModeSetup, 0, 0, 0, 0, kStreamLive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio.clearAudioChannel();
    view.mode = c.mode;
    view.liveSelected = c.liveSelected;
    view.liveLayout = c.liveLayout;
    view.playbackChannel = c.playbackChannel;
    publish();
    const uint32_t staged_before = audio.staged();
    push({.camera = c.camera, .streamKind = c.streamKind, .high = 0x33});
    EXPECT_EQ(audio.audioStep(viewer()), 0);
    EXPECT_EQ(queued(), 0u);  // taken either way
    EXPECT_EQ(audio.staged(), c.plays ? 480u : staged_before);
    if (c.plays) {
      EXPECT_EQ(audio.channel(), int32_t(c.camera));
      EXPECT_EQ(audio.level(), 0x33u);
      EXPECT_EQ(audio.mode(), c.mode);
    }
  }
}

TEST_F(AudioTest, LostFramingDiscardsTheRing) {
  for (const Block& bad : {Block{.totalLength = kMaxAudioRecord}, Block{.recordChannel = 2}}) {
    push(bad);
    push({});
    EXPECT_EQ(audio.audioStep(viewer()), 1);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(audio.staged(), 0u);
  }
}

TEST_F(AudioTest, BlocksOfAnOlderViewRequestAreDropped) {
  session.sendSequence = 7;
  view.sendSequence = 7;
  publish();
  push({.requestCounter = 6, .high = 0x11});
  push({.requestCounter = 7, .high = 0x22});
  push({.requestCounter = 0, .high = 0x33});
  drain();
  EXPECT_EQ(audio.staged(), 2 * 480u);
  EXPECT_EQ(audio.level(), 0x33u);
}

TEST_F(AudioTest, BlockAheadOfTheShownPictureWaitsInTheRing) {
  const uint32_t position = (kTime & 0xFFFFFF) * 25 + 3;
  video::ChannelClock& clk = ViewerTestPeer::clock(viewer(), 0);
  clk.shownPosition = position - 1;
  push({.frameNumber = 3});
  const uint32_t held = queued();
  EXPECT_EQ(audio.audioStep(viewer()), 1);
  EXPECT_EQ(audio.audioStep(viewer()), 1);
  EXPECT_EQ(queued(), held);  // given back whole, every time
  EXPECT_EQ(audio.staged(), 0u);

  clk.shownPosition = position;  // its picture is on the screen now
  EXPECT_EQ(audio.audioStep(viewer()), 0);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(audio.staged(), 480u);
}

TEST_F(AudioTest, BlocksOlderThanTheChannelsResyncAreDropped) {
  video::ChannelClock& clk = ViewerTestPeer::clock(viewer(), 0);
  clk.resyncTime = kTime;
  clk.resyncFrame = 5;
  push({.time = kTime - 1, .frameNumber = 20});
  push({.time = kTime, .frameNumber = 4});
  push({.time = kTime, .frameNumber = 5, .high = 0x55});
  drain();
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(audio.staged(), 480u);
  EXPECT_EQ(audio.level(), 0x55u);
}

TEST_F(AudioTest, DeviceWithoutAudioPlaysNothing) {
  view.identityAudio = 2;
  publish();
  push({});
  drain();
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(audio.staged(), 0u);
  EXPECT_EQ(devices.created, 0);
}

TEST_F(AudioTest, ChannelChangeEmptiesTheRingAndRestartsTheOutput) {
  push({.high = 0x10});
  drain();
  ASSERT_EQ(audio.channel(), 0);
  ASSERT_EQ(devices.started, 1);
  EXPECT_EQ(audio.feedSoundBuffer(), 0);  // the output starts with its lead

  // A view command: channel 1 now. Old blocks of channel 0 are still queued.
  audio.clearAudioChannel();
  view.liveSelected = 1;
  publish();
  push({.camera = 0, .high = 0x10});
  push({.camera = 1, .high = 0x20});
  push({.camera = 1, .high = 0x21});
  EXPECT_EQ(audio.audioStep(viewer()), 0);  // channel 0's block is refused
  EXPECT_EQ(audio.audioStep(viewer()), 0);  // channel 1 chosen: the ring is emptied
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(audio.channel(), 1);
  EXPECT_EQ(devices.started, 2);
  EXPECT_EQ(devices.released, 1);
  EXPECT_EQ(audio.staged(), 480u);  // only the new channel's block: staging restarted
  EXPECT_EQ(audio.level(), 0x20u);

  // While no channel is chosen the feed stops the output.
  audio.clearAudioChannel();
  EXPECT_EQ(audio.feedSoundBuffer(), 1);
  EXPECT_FALSE(audio.has_device());
  EXPECT_EQ(audio.staged(), 0u);
}

TEST_F(AudioTest, SpeakerOffConsumesBlocksAndSpeakerOnRestartsEmpty) {
  speaker = 0;
  push({});
  push({});
  EXPECT_EQ(audio.audioStep(viewer()), 1);
  EXPECT_EQ(audio.audioStep(viewer()), 1);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(audio.staged(), 0u);
  EXPECT_FALSE(audio.playing());
  EXPECT_EQ(audio.feedSoundBuffer(), 1);
  EXPECT_FALSE(audio.has_device());

  speaker = 1;
  push({.high = 0x70});
  push({.high = 0x70});
  drain();
  EXPECT_TRUE(audio.playing());
  EXPECT_TRUE(audio.has_device());
  EXPECT_EQ(audio.staged(), 2 * 480u);
  EXPECT_EQ(audio.writtenBytes(), 0u);
  EXPECT_EQ(audio.feedSoundBuffer(), 0);  // the lead, at the sound's level
  clock.advance_ms(1);
  EXPECT_EQ(audio.feedSoundBuffer(), 0);
  EXPECT_EQ(sound[kLeadBytes], 0x70);
}

TEST_F(AudioTest, StagingAboveTheLatencyBoundDropsABlockFirst) {
  // Eight blocks of 992 samples, each its own level: 7,936 bytes staged.
  for (uint8_t i = 0; i < 8; ++i) push({.samples = 992, .high = uint8_t(0x10 + i)});
  drain();
  ASSERT_EQ(audio.staged(), 7936u);
  EXPECT_EQ(audio.feedSoundBuffer(), 0);  // a block dropped; the output starts with its lead
  EXPECT_EQ(audio.staged(), 7936u - 512u);
  clock.advance_ms(1);  // less than the lead ahead now
  EXPECT_EQ(audio.feedSoundBuffer(), 0);
  EXPECT_EQ(audio.staged(), 7936u - 1024u);
  // Bytes 512-1023 of the staging went out behind the lead: the first block's tail.
  EXPECT_EQ(sound[kLeadBytes], 0x10);
  EXPECT_EQ(sound[kLeadBytes + 511], 0x11);
  // Under the bound nothing more is dropped.
  clock.advance_ms(64);
  EXPECT_EQ(audio.feedSoundBuffer(), 0);
  EXPECT_EQ(audio.staged(), 7936u - 1536u);
}

TEST_F(AudioTest, SoundKeepsALeadAndLateSoundIsFilledWithTheLastLevel) {
  push({.samples = 512, .high = 0x60});
  drain();
  EXPECT_EQ(audio.feedSoundBuffer(), 0);  // started: a flat lead at the block's level
  EXPECT_EQ(audio.writtenBytes(), kLeadBytes);
  EXPECT_EQ(audio.feedSoundBuffer(), 1);  // the lead is ahead: the sound waits
  clock.advance_ms(1);                    // cursor 8
  EXPECT_EQ(audio.feedSoundBuffer(), 0);
  for (uint32_t i = 0; i < 1072; ++i) ASSERT_EQ(sound[i], 0x60) << i;
  push({.samples = 32, .high = 0x20});
  drain();
  EXPECT_EQ(audio.feedSoundBuffer(), 1);  // 1,064 ahead: it waits
  clock.advance_ms(70);                   // cursor 568, 504 ahead
  EXPECT_EQ(audio.feedSoundBuffer(), 0);
  EXPECT_EQ(audio.writtenBytes(), 1104u);
  EXPECT_EQ(audio.feedSoundBuffer(), 1);  // nothing staged, but enough ahead

  clock.advance_ms(43);  // cursor 912: 192 ahead and nothing staged, the sound is late
  EXPECT_EQ(audio.feedSoundBuffer(), 0);
  EXPECT_EQ(audio.writtenBytes(), 912u + kLeadBytes);
  // The last level up to the lead; the rest of the buffer is flat (at the levels of the
  // time it was written), so that a cursor that runs on plays flat, never older sound.
  for (uint32_t i = 1104; i < 912 + kLeadBytes; ++i) ASSERT_EQ(sound[i], 0x20) << i;
  for (uint8_t b : sound) ASSERT_TRUE(b == 0x20 || b == 0x60);

  // A cursor that overtook the sound (the thread stalled) has it start a lead ahead again.
  clock.advance_ms(1000);
  EXPECT_EQ(audio.feedSoundBuffer(), 0);
  EXPECT_EQ(audio.writtenBytes(), 8912u + kLeadBytes);
}

TEST_F(AudioTest, BackupModeHandsBlocksToTheBackupWriter) {
  view.mode = kModeBackup;
  view.backupChannel = 1;
  publish();
  std::vector<Bytes> written;
  audio.hooks().backup_writer = [&](video::Viewer& v) {
    written.emplace_back(v.waiting_frame().begin(), v.waiting_frame().end());
    v.release_waiting_frame();
    return 0;
  };
  push({.camera = 1, .streamKind = kStreamRecorded, .samples = 32, .high = 0x44});
  // The audio thread leaves Backup-mode records to the UI thread.
  audio.audio_cycle();
  EXPECT_NE(queued(), 0u);
  EXPECT_EQ(audio.audioStep(viewer()), 0);
  ASSERT_EQ(written.size(), 1u);
  const Bytes record =
      audio_record({.camera = 1, .streamKind = kStreamRecorded, .samples = 32, .high = 0x44});
  EXPECT_EQ(written[0], Bytes(record.begin() + video::kFrameRecordHeaderSize, record.end()));
  EXPECT_EQ(audio.staged(), 0u);
  EXPECT_EQ(devices.created, 0);

  // A live block in Backup mode is refused.
  push({.camera = 1});
  EXPECT_EQ(audio.audioStep(viewer()), 0);
  EXPECT_EQ(written.size(), 1u);
}

TEST_F(AudioTest, MissingDeviceIsLoggedOnceAndBlocksAreDiscarded) {
  devices.fail = true;
  for (int i = 0; i < 3; ++i) {
    audio.clearAudioChannel();
    publish();
    push({});
    drain();
    EXPECT_EQ(audio.feedSoundBuffer(), 1);
    EXPECT_EQ(audio.staged(), 0u);
  }
  int warnings = 0;
  for (const auto& e : logs.entries()) warnings += e.level == platform::LogLevel::Warning;
  EXPECT_EQ(warnings, 1);
}

// The real thread: it plays what the UI thread queues and ends cleanly when terminated, with
// the output released after it (the unload query's order).
TEST_F(AudioTest, ThreadPlaysQueuedAudioAndStopsCleanly) {
  audio.create_thread_suspended();
  push({.samples = 992, .high = 0x50});
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(devices.created.load(), 0);  // suspended: nothing taken yet
  audio.resume_thread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (devices.bytes_written.load() < 512 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(devices.bytes_written.load(), 512u);
  // More records and channel clears while it runs.
  for (int i = 0; i < 20; ++i) {
    push({.samples = 480});
    if (i % 5 == 0) audio.clearAudioChannel();
  }
  audio.terminate_thread();
  EXPECT_FALSE(audio.thread_running());
  audio.stopSoundOutput();
  EXPECT_FALSE(audio.has_device());
  EXPECT_EQ(devices.created.load(), devices.released.load());
}

// Idle, the thread sleeps until audio is queued instead of cycling every millisecond, and
// queued audio still wakes it at once.
TEST_F(AudioTest, IdleThreadSleepsUntilAudioIsQueued) {
  audio.create_thread_suspended();
  audio.resume_thread();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A millisecond cycle would have run about 300 times; idle pauses are 50 ms.
  EXPECT_LT(audio.cycles(), 40u);
  push({.samples = 992});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (devices.bytes_written.load() < 512 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(devices.bytes_written.load(), 512u);
  audio.terminate_thread();
  audio.stopSoundOutput();
}

// A sink that pulls a whole buffer at a time and one that pulls a block at a time: the play
// cursor follows what the sink played, so the output keeps writing, and nothing the sink
// gets is sound it had before.
TEST_F(AudioTest, PullingSinksHearEveryBlockOnce) {
  for (uint32_t size : {platform::kSoundBufferBytes, kSoundBlockBytes}) {
    SCOPED_TRACE(size);
    pull_size = size;
    heard.clear();
    audio.clearAudioChannel();
    publish();
    SoundRun run({.seconds = 10});
    run.run(audio, viewer(), clock, pulled);
    EXPECT_GT(audio.blocksWritten(), 32u * 4);
    EXPECT_EQ(repeats_of_the_last_lap(heard), 0u);
    // Each 32-sample window of sound is heard once at most.
    std::vector<Bytes> windows;
    for (size_t i = 0; i + 32 <= heard.size(); i += 32) {
      const auto w = heard.begin() + ptrdiff_t(i);
      if (std::all_of(w, w + 32, [&](uint8_t b) { return b == *w; })) continue;
      windows.emplace_back(w, w + 32);
    }
    const size_t sound_windows = windows.size();
    EXPECT_GT(sound_windows, 9u * 8000 / 32 - 2);  // at least 9 of the 10 seconds
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(std::unique(windows.begin(), windows.end()) - windows.begin(),
              ptrdiff_t(sound_windows));
    // Every record after the start is heard.
    const std::vector<int64_t> at = run.heard_at(heard);
    for (size_t r = 2; r + 2 < at.size(); ++r) EXPECT_GE(at[r], 0) << "record " << r;
    pulled = nullptr;
  }
}

// A DVR that stalls for 5 s mid-run: the output holds a flat level while nothing comes and
// never plays the buffer's older sound, nor when the audio thread itself stalls for a second;
// apart from the start and the stalls nothing is missing; and the sound plays 40-120 ms after
// its picture, also once the DVR is back with a burst of what it held.
TEST_F(AudioTest, AStalledDvrGivesAFlatLevelNeverOlderSound) {
  listening = true;
  SoundRun run({.seconds = 20,
                .stall_from_ms = 8000,
                .stall_ms = 5000,
                .burst = 5,
                .jitter_ms = 20,
                .freeze_from_ms = 4000,
                .freeze_ms = 1000});
  run.run(audio, viewer(), clock, pulled);
  audio.stopSoundOutput();
  ASSERT_GT(heard.size(), 19u * 8000);
  EXPECT_EQ(repeats_of_the_last_lap(heard), 0u);

  // The output started when the first record came (at 0 ms): heard index i is i / 8 ms.
  for (const auto& [from, to] : flat_stretches(heard)) {
    const bool starting = from < 200 * 8;
    const bool stall = from >= 8000 * 8 && from < 13200 * 8;
    const bool frozen = from >= 4000 * 8 && from < 5200 * 8;
    EXPECT_TRUE(starting || stall || frozen)
        << "flat from " << from / 8 << " ms to " << to / 8 << " ms";
  }
  const std::vector<int64_t> at = run.heard_at(heard);
  for (size_t r = 0; r < at.size(); ++r) {
    const uint32_t queued = run.queued_at()[r];
    // The burst is late by its nature; within two seconds the lag is cut back.
    if (queued < 200 || (queued >= 13000 && queued < 15000)) continue;
    if (queued >= 3800 && queued < 6200) continue;  // the frozen thread's sound: late or lost
    ASSERT_GE(at[r], 0) << "record " << r << " never heard";
    const double lag_ms = double(at[r]) / 8 - queued;
    EXPECT_GE(lag_ms, 40) << "record " << r << " at " << queued << " ms";
    EXPECT_LE(lag_ms, 120) << "record " << r << " at " << queued << " ms";
  }
}

// A view command clears the channel first and publishes its view last; a record the audio
// thread takes in between, judged by the old view, must not choose the old channel again.
TEST_F(AudioTest, AClearIsJudgedByTheViewPublishedAfterIt) {
  push({.camera = 0, .high = 0x10});
  drain();
  ASSERT_EQ(audio.channel(), 0);

  audio.clearAudioChannel();
  push({.camera = 0, .high = 0x11});  // the old view's channel, under the old view
  drain();
  EXPECT_EQ(audio.channel(), -1);
  view.liveSelected = 1;
  publish();
  push({.camera = 1, .high = 0x21});
  drain();
  EXPECT_EQ(audio.channel(), 1);
  EXPECT_EQ(audio.level(), 0x21u);
}

// The same with the real thread: view commands switch between the two channels while it
// runs, and each time the new view's channel is the one that plays.
TEST_F(AudioTest, ViewCommandsWhileTheThreadRunsAlwaysReachTheNewChannel) {
  audio.create_thread_suspended();
  audio.resume_thread();
  for (uint32_t command = 1; command <= 60; ++command) {
    const uint32_t c = command % 2;
    audio.clearAudioChannel();
    push({.camera = 1 - c});  // the old view's sound, still arriving
    std::this_thread::yield();
    view.liveSelected = c;
    publish();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (audio.channel() != int32_t(c) && std::chrono::steady_clock::now() < deadline) {
      push({.camera = c, .samples = 32});
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(audio.channel(), int32_t(c)) << "view command " << command;
  }
  audio.terminate_thread();
  audio.stopSoundOutput();
}

// The UI thread may be inside a backup step (file writes) when the audio thread, still on
// the view before Backup, looks at the ring: it must go on with its cycle, not wait.
TEST_F(AudioTest, TheAudioCycleNeverWaitsForTheBackupWriter) {
  view.mode = kModeBackup;
  view.backupChannel = 0;
  publish();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  audio.hooks().backup_writer = [&](video::Viewer& v) {
    entered.set_value();
    released.wait();
    v.release_waiting_frame();
    return 0;
  };
  push({.streamKind = kStreamRecorded, .samples = 32});
  std::thread ui([&] { audio.audioStep(viewer()); });
  entered.get_future().wait();

  view.mode = kModeLive;
  publish();
  push({});
  std::promise<void> cycled;
  std::future<void> done = cycled.get_future();
  std::thread audio_thread([&] {
    audio.audio_cycle();
    cycled.set_value();
  });
  const bool waited = done.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
  release.set_value();
  ui.join();
  audio_thread.join();
  EXPECT_FALSE(waited) << "the audio cycle waited for the backup writer";
}

TEST(SoundDevice, NullCursorMovesAtEightKilobytesPerSecondAndLoops) {
  platform::ManualClock clock;
  platform::NullSoundDevice d(clock);
  ASSERT_TRUE(d.start());
  EXPECT_EQ(d.play_cursor(), 0u);
  clock.advance_ms(1000);
  EXPECT_EQ(d.play_cursor(), 8000u);
  clock.advance_ms(2048);
  EXPECT_EQ(d.play_cursor(), 8000u);  // one whole loop later
  clock.advance_ms(100);
  d.stop();
  clock.advance_ms(100);
  EXPECT_EQ(d.play_cursor(), 8800u);  // stopped where it was
  ASSERT_TRUE(d.start());
  EXPECT_EQ(d.play_cursor(), 0u);
}

TEST(SoundDevice, WavCaptureWritesWhatTheCursorPlayed) {
  const std::string path = ::testing::TempDir() + "audio_capture_test.wav";
  platform::ManualClock clock;
  auto writer = std::make_shared<platform::WavWriter>();
  ASSERT_TRUE(writer->open(path));
  auto factory = platform::wav_capture_factory(clock, writer);
  {
    auto d = factory();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->start());
    Bytes block(512);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i);
    ASSERT_TRUE(d->write(0, block.data(), 512));
    clock.advance_ms(32);  // 256 bytes played
    EXPECT_EQ(d->play_cursor(), 256u);
    clock.advance_ms(32);
    d->stop();  // the second 256 too
    clock.advance_ms(1000);
  }  // released: nothing more is captured
  writer->close();

  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Bytes file(2000);
  file.resize(std::fread(file.data(), 1, file.size(), f));
  std::fclose(f);
  ASSERT_EQ(file.size(), 44u + 512u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), Bytes({'R', 'I', 'F', 'F'}));
  EXPECT_EQ(platform::load_u32le(&file[4]), 36u + 512u);
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 16),
            Bytes({'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}));
  EXPECT_EQ(platform::load_u32le(&file[24]), 8000u);  // sample rate
  EXPECT_EQ(file[34], 8);                             // bits
  EXPECT_EQ(platform::load_u32le(&file[40]), 512u);
  for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(file[44 + i], uint8_t(i)) << i;
  std::remove(path.c_str());
}

// Bytes the cursor plays a second time without anything written there are counted: older
// sound heard again.
TEST(SoundDevice, WavCaptureCountsWhatIsPlayedASecondTime) {
  platform::ManualClock clock;
  auto writer = std::make_shared<platform::WavWriter>();
  ASSERT_TRUE(writer->open(::testing::TempDir() + "audio_replay_test.wav"));
  auto d = platform::wav_capture_factory(clock, writer)();
  ASSERT_TRUE(d->start());
  const Bytes block(512, 0x40);
  d->write(0, block.data(), 512);
  clock.advance_ms(2048);  // a lap: all of it played once
  d->play_cursor();
  d->write(512, block.data(), 512);
  clock.advance_ms(128);  // 0-511 again as they were, 512-1023 written anew
  d->play_cursor();
  EXPECT_EQ(writer->replayed_bytes(), 512u);
  d->stop();
  writer->close();
  std::remove((::testing::TempDir() + "audio_replay_test.wav").c_str());
}

TEST(SoundDevice, WavCaptureWithoutAnOpenFileMakesNoDevice) {
  platform::ManualClock clock;
  auto writer = std::make_shared<platform::WavWriter>();
  std::string error;
  EXPECT_FALSE(writer->open("/nonexistent-dir/x.wav", &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.wav"), std::string::npos);
  EXPECT_EQ(platform::wav_capture_factory(clock, writer)(), nullptr);
}

}  // namespace
}  // namespace tessomar::audio
