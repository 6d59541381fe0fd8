#include "recording/backup_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "channels/channel_fixture.h"
#include "channels/icmd.h"
#include "channels/ictl.h"
#include "channels/session_modes.h"
#include "platform/bytes.h"
#include "platform/devtime.h"
#include "recording/movie_state.h"
#include "recording/movie_writer.h"

namespace tessomar::recording {
namespace {

namespace fs = std::filesystem;
using platform::load_u32le;
using platform::store_u32le;

constexpr uint32_t kKey = 0x5E55AB1E;
constexpr uint32_t kFull = 44 << 8 | 36;  // 704 x 576 in macroblocks (width, height)
constexpr uint32_t kCif = 22 << 8 | 18;

// One item as the DVR sends it: the 32-byte picture header and a small payload.
std::vector<uint8_t> picture(uint32_t time, uint32_t frame, bool key, uint32_t size = kFull,
                             int32_t offset = 0) {
  std::vector<uint8_t> b(32 + 96, 0);
  store_u32le(&b[0], 0x03000000);
  store_u32le(&b[4], time);
  b[8] = uint8_t(frame);
  b[11] = 0x40;                  // video
  b[12] = uint8_t(size & 0xFF);  // height
  b[13] = uint8_t(size >> 8);    // width
  b[15] = key ? 0x00 : 0x10;
  b[18] = uint8_t(b.size() / 64);
  b[23] = 0x20;  // recorded
  store_u32le(&b[28], uint32_t(offset));
  for (size_t i = 32; i < b.size(); ++i) b[i] = uint8_t(i);
  return b;
}

std::vector<uint8_t> audio(uint32_t time, uint32_t frame) {
  std::vector<uint8_t> b(32 + 96, 0);
  store_u32le(&b[0], 0x03000000);
  store_u32le(&b[4], time);
  b[8] = uint8_t(frame);
  b[11] = 0x80;  // audio
  b[18] = 2;
  b[23] = 0x20;
  return b;
}

struct Item {
  uint32_t time;
  uint32_t frame;
  bool key;
  bool picture;
  uint32_t size;
  int32_t offset;
};

Item describe(std::span<const uint8_t> b) {
  return {load_u32le(&b[4]),
          b[8],
          ((b[15] >> 4) & 3) == 0,
          (b[11] >> 6) == 1,
          uint32_t(b[13]) << 8 | b[12],
          int32_t(load_u32le(&b[28]))};
}

// Keeps what the job asks of the writer; writes just enough of a movie for the job's own
// check that a file was closed.
class RecordingWriter final : public BackupWriter {
 public:
  struct File {
    std::string path;
    uint32_t start = 0, end = 0;
    int32_t shift = 0;
    std::vector<Item> items;
  };
  int create_file(const std::string& path, bool replace) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL), 0644);
    if (fd < 0) return errno;
    ::close(fd);
    path_ = path;
    return 0;
  }
  void close_file() override { ++closes; }
  bool file_moved() const override { return moved; }
  bool disk_full() const override { return full; }
  void beginMovie(uint32_t s, uint32_t e) override {
    files.push_back({path_, s, e, 0, {}});
    pictures = 0;
    samples = 0;
    failed = false;
  }
  void shiftWindow(int32_t offset) override {
    files.back().shift = offset;
    files.back().start -= uint32_t(offset);
    files.back().end -= uint32_t(offset);
  }
  int checkItem(std::span<const uint8_t> b) override {
    const Item it = describe(b);
    if (it.picture && it.time > files.back().end + kWindowEndSlack) return kItemRefused;
    if (split_after != 0 && pictures >= split_after) return kItemSplit;
    return kItemFits;
  }
  int appendItems(std::span<uint8_t> b) override {
    const Item it = describe(b);
    if (fail_after != 0 && samples >= fail_after) {
      failed = true;
      return 1;
    }
    files.back().items.push_back(it);
    ++samples;
    if (it.picture) ++pictures;
    b[32] = 0xEE;  // the writer's length word
    return it.picture && it.time >= files.back().end ? 0 : 1;
  }
  uint32_t finishMediaData() override { return 8 + 100 * samples; }
  void writeMovieAtom() override { moov_at = 40 + 8 + 100 * samples; }
  void write_mdat_size(uint32_t size) override {
    if (fail_finish) return;
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> body(moov_at + 8, 0);
    body[40] = char(size >> 24), body[41] = char(size >> 16), body[42] = char(size >> 8),
    body[43] = char(size);
    std::copy_n("moov", 4, &body[moov_at + 4]);
    f.write(body.data(), std::streamsize(body.size()));
  }
  void requestWatermark(uint32_t key, uint32_t channel) override {
    watermark_requests.push_back({key, channel});
    if (answer_watermark) seed = 77;
  }
  uint32_t watermark_seed() override { return seed; }
  void clear_watermark_seed() override { seed = 0; }
  bool write_failed() const override { return failed; }
  uint32_t sampleCount() const override { return samples; }
  void clear_samples() override { samples = 0; }
  uint32_t window_start() const override { return files.back().start; }

  std::vector<File> files;
  std::vector<std::pair<uint32_t, uint32_t>> watermark_requests;
  bool answer_watermark = true;
  uint32_t seed = 0;
  uint32_t split_after = 0;  // pictures in a file after which it wants to split
  uint32_t fail_after = 0;   // samples after which writes fail
  bool fail_finish = false;
  bool failed = false;
  bool moved = false;
  bool full = false;
  int closes = 0;

 private:
  std::string path_;
  uint32_t pictures = 0;
  uint32_t samples = 0;
  uint32_t moov_at = 0;
};

// The viewer's side: one waiting item in the frame buffer, filled from a queue the way
// videoStep does it (service the waiting item, read the next record, service again).
class QueueViewer final : public BackupItemSource {
 public:
  bool has_frame_buffer() const override { return true; }
  std::span<uint8_t> waiting_item() override { return waiting; }
  void drop_waiting_item() override { waiting.clear(); }
  void set_display_time(uint32_t t) override { display_time = t; }
  void resync_channel(uint32_t c) override { resyncs.push_back(c); }
  void preview_key_frame(std::span<const uint8_t> unit) override {
    previews.emplace_back(unit.begin(), unit.end());
  }

  void tick(BackupJob& job) {
    video_steps(job);
    // Then the audio step: sound blocks go into the same frame buffer, while it is free.
    for (int step = 0; step < 100 && waiting.empty() && !audio_queue.empty(); ++step) {
      waiting = std::move(audio_queue.front());
      audio_queue.pop_front();
      job.serviceBackup(*this);
    }
  }
  void video_steps(BackupJob& job) {
    for (int step = 0; step < 100; ++step) {
      if (job.serviceBackup(*this) == 1) return;
      if (queue.empty()) return;
      if (!waiting.empty()) ++overwritten;
      waiting = std::move(queue.front());
      queue.pop_front();
      if (job.serviceBackup(*this) == 1) return;
    }
  }

  std::deque<std::vector<uint8_t>> queue;
  std::deque<std::vector<uint8_t>> audio_queue;  // the audio ring
  std::vector<uint8_t> waiting;
  uint32_t display_time = 0;
  std::vector<uint32_t> resyncs;
  std::vector<std::vector<uint8_t>> previews;
  int overwritten = 0;  // items the job let the viewer lose
};

class BackupJobTest : public channels::testing::ChannelFixture {
 protected:
  // 2024-01-31 23:59:59 on the DVR's calendar.
  const uint32_t kW = platform::seconds_from_date({2024, 1, 31, 23, 59, 59});

  BackupJobTest()
      : icmd(link, dialogs),
        modes(icmd, link, form),
        job({modes, icmd.session(0), [] { return kKey; }, writer, dialogs, clock, logger}) {
    icmd.register_icmd();
    open_session(0, kKey, 1);
    dir = fs::temp_directory_path() /
          ("backup_job_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    modes.hooks().set_backup_state = [this](int s) { job.setBackupState(s); };
    BackupJobHooks& h = job.hooks();
    h.key_form_started = [this] { events.push_back("started"); };
    h.key_form_refused = [this] { events.push_back("refused"); };
    h.key_form_finished = [this] { events.push_back("finished"); };
    h.show_file_name = [this](const std::string& n) { events.push_back("label " + n); };
    h.open_folders = [this](const std::vector<std::string>& p) { opened.push_back(p); };
    // The present lies well after the test windows: their recordings are complete.
    clock.set_local({2024, 3, 1, 12, 0, 0});
  }
  ~BackupJobTest() override { fs::remove_all(dir); }

  channels::SessionState& session() { return icmd.session(0); }
  uint32_t backup_state() { return load_u32le(&session().backup[channels::kBackupState]); }

  // Backup mode on channel `channel` (0-based) with the window [start, end], then the Save
  // key's start with the dialog answering `answer`.
  int start(uint32_t start_time, uint32_t end_time, std::optional<std::string> answer,
            int32_t channel = 0) {
    modes.ApplyViewCommand(0, 16, channels::kModeBackup, 1, uint32_t(channel), true);
    modes.SetWindowTime(session(), start_time, channels::kWindowStart);
    modes.SetWindowTime(session(), end_time, channels::kWindowEnd);
    dialogs.script_file_answer(std::move(answer));
    return job.startBackup();
  }
  std::string path(const std::string& name) { return (dir / name).string(); }

  // Pictures at `fps` from `from` to `to` (inclusive seconds), a key frame each second.
  void queue_seconds(uint32_t from, uint32_t to, uint32_t size = kFull, int32_t offset = 0,
                     uint32_t fps = 2) {
    for (uint32_t t = from; t <= to; ++t) {
      for (uint32_t f = 0; f < fps; ++f)
        viewer.queue.push_back(picture(t, f, f == 0, size, offset));
    }
  }
  // Ticks until the job is idle again (or the limit).
  void run(int ticks = 2000) {
    for (int i = 0; i < ticks && (job.state() != JobState::kIdle || !viewer.queue.empty() ||
                                  !viewer.audio_queue.empty());
         ++i) {
      viewer.tick(job);
      clock.advance_ms(10);
    }
  }

  channels::IcmdChannel icmd;
  channels::SessionModes modes;
  RecordingWriter writer;
  BackupJob job;
  QueueViewer viewer;
  fs::path dir;
  std::vector<std::string> events;
  std::vector<std::vector<std::string>> opened;
};

TEST(BackupNames, NumberedFileNames) {
  struct Case {
    const char* name;
    uint32_t n;
    const char* expected;
  } cases[] = {
      {"/tmp/a/cam.mov", 0, "/tmp/a/cam.mov"},
      {"/tmp/a/cam.mov", 1, "/tmp/a/cam(1).mov"},
      {"/tmp/a/cam.mov", 12, "/tmp/a/cam(12).mov"},
      {"x.mov.mov", 2, "x.mov(2).mov"},
      {"front.movement.mov", 1, "front.movement(1).mov"},
      // A ".mov" in a folder name stays: the files go into the chosen folder.
      {"/d/clips.mov.d/cam.mov", 0, "/d/clips.mov.d/cam.mov"},
      {"/d/clips.mov.d/cam.mov", 3, "/d/clips.mov.d/cam(3).mov"},
      {"/d/clips.mov.d/cam", 1, ""},
      {"x.avi", 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(numbered_file_name(c.name, c.n), c.expected) << c.name;
}

TEST(BackupNames, DefaultNamePadsChannelAndDeviceTime) {
  const uint32_t t = platform::seconds_from_date({2024, 1, 31, 23, 59, 59});
  EXPECT_EQ(defaultBackupName(1, t, 123), "ch01_20240131_235959_000000123.mov");
  EXPECT_EQ(defaultBackupName(16, t, 1234567890), "ch16_20240131_235959_1234567890.mov");
  EXPECT_EQ(defaultBackupName(100, 0, 5), "ch100_20000101_000000_000000005.mov");
}

TEST(BackupTimeOffset, ChosenFromTheFirstThreePictures) {
  struct Case {
    std::array<int32_t, 3> offsets;
    int32_t expected;
  } cases[] = {
      {{3600, 0, 3600}, 3600},
      {{0, 3600, 3600}, 3600},
      {{7, 7, 1}, 7},
      {{1, 2, 3}, 3},
      {{-3600, 5, -3600}, -3600},
      // Beyond 65,536 in magnitude: the third when the first matches, else none.
      {{70000, 1, 70000}, 70000},
      {{70000, 70000, 5}, 5},
      {{70000, 1, 2}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_time_offset(c.offsets), c.expected)
        << c.offsets[0] << "," << c.offsets[1] << "," << c.offsets[2];
  }
}

TEST_F(BackupJobTest, WholeWindowGoesIntoOneFileShiftedByTheChosenOffset) {
  writer.answer_watermark = false;
  ASSERT_EQ(start(kW, kW + 10, path("cam")), 1);
  EXPECT_EQ(backup_state(), 1u);
  EXPECT_EQ(dialogs.file_requests().at(0).filter, kSaveFilter);
  EXPECT_EQ(dialogs.file_requests().at(0).default_name.rfind("ch01_20240131_235959_", 0), 0u);
  // The DVR shows its pictures an hour later; one picture says otherwise.
  viewer.queue.push_back(picture(kW - 3600, 0, true, kFull, 3600));
  viewer.queue.push_back(audio(kW - 3600, 0));
  viewer.queue.push_back(picture(kW - 3600, 1, false, kFull, 0));
  viewer.queue.push_back(picture(kW - 3599, 0, true, kFull, 3600));
  queue_seconds(kW - 3599, kW - 3600 + 12, kFull, 3600);

  // Items wait with the watermark answer; after 10 s of device time the file starts anyway.
  for (int i = 0; i < 50; ++i) viewer.tick(job);
  EXPECT_EQ(job.state(), JobState::kAwaitWatermark);
  EXPECT_TRUE(writer.files.empty());
  clock.advance_ms(10000);
  run();

  EXPECT_EQ(viewer.overwritten, 0);
  EXPECT_EQ(writer.watermark_requests, (std::vector<std::pair<uint32_t, uint32_t>>{{kKey, 0}}));
  ASSERT_EQ(writer.files.size(), 1u);
  const auto& f = writer.files[0];
  EXPECT_EQ(f.path, path("cam.mov"));
  EXPECT_EQ(f.shift, 3600);
  EXPECT_EQ(f.start, kW - 3600);
  EXPECT_EQ(f.end, kW + 10 - 3600);
  ASSERT_GE(f.items.size(), 4u);
  // Every item went in, the lead ones first, all with the chosen offset.
  EXPECT_EQ(f.items[0].time, kW - 3600);
  EXPECT_FALSE(f.items[1].picture);
  for (const Item& it : f.items) EXPECT_EQ(it.offset, 3600);
  EXPECT_EQ(f.items.back().time, kW + 10 - 3600);  // the window end closes the file
  EXPECT_EQ(viewer.display_time, kW);
  EXPECT_FALSE(viewer.previews.empty());

  EXPECT_EQ(job.last_end(), BackupEnd::kComplete);
  EXPECT_EQ(events, (std::vector<std::string>{"label cam.mov", "started", "finished"}));
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{path("cam.mov")}}));
  EXPECT_EQ(backup_state(), 0u);  // StartStopBackup with 0 at the end
  EXPECT_TRUE(job.failure().empty());
}

TEST_F(BackupJobTest, PreviewDecodesTheOriginalPayloadBehindItsParameterSets) {
  ASSERT_EQ(start(kW, kW + 3, path("p.mov")), 1);
  queue_seconds(kW, kW + 3);
  run();
  ASSERT_FALSE(viewer.previews.empty());
  const auto& unit = viewer.previews[0];
  // Form-0 sets (a four-byte length before each), then the payload as the DVR sent it.
  EXPECT_EQ(unit[0], 0);
  EXPECT_EQ(unit[1], 0);
  ASSERT_GE(unit.size(), 96u);
  const size_t payload = unit.size() - 96;
  EXPECT_EQ(unit[payload], 32);  // not the writer's 0xEE
  EXPECT_EQ(unit.back(), 127);
}

TEST_F(BackupJobTest, CancelledDialogRefusesAndStopsTheBackup) {
  EXPECT_EQ(start(kW, kW + 60, std::nullopt), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"refused"}));
  EXPECT_EQ(backup_state(), 0u);
  EXPECT_EQ(job.filesMade(), 0u);
  // StartStopBackup told the DVR the backup state 0.
  const auto sent = take_queued();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(writer.files.empty());
}

TEST_F(BackupJobTest, NamesWithoutMovAreRefusedAndBareNamesGetIt) {
  EXPECT_EQ(start(kW, kW + 60, path("clip.avi")), 0);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_NE(dialogs.messages()[0].text.find("must end in .mov"), std::string::npos);
  EXPECT_EQ(backup_state(), 0u);

  EXPECT_EQ(start(kW, kW + 60, path("clip")), 1);
  EXPECT_EQ(std::string(modes.backup_job().file_name.data()), path("clip.mov"));
}

TEST_F(BackupJobTest, ThirtyMinutesOfSamplesSplitAtTheNextKeyFrame) {
  writer.split_after = 5;  // stands for 1800 s x fps
  ASSERT_EQ(start(kW, kW + 9, path("long.mov")), 1);
  queue_seconds(kW, kW + 9);
  run();

  ASSERT_EQ(writer.files.size(), 4u);
  const char* names[] = {"long.mov", "long(1).mov", "long(2).mov", "long(3).mov"};
  // Each file ends before a key frame; that key frame opens the next file, whose window
  // starts with its second: the files tile the window without a picture lost or twice.
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writer.files[i].path, path(names[i]));
    EXPECT_EQ(writer.files[i].start, kW + 3 * i);
    const Item first = writer.files[i].items.front();
    EXPECT_EQ(first.time, kW + 3 * i);
    EXPECT_EQ(first.frame, 0u);
    EXPECT_TRUE(first.key);
    if (i < 3) {
      // The predicted picture that found the file full still goes in.
      const Item last = writer.files[i].items.back();
      EXPECT_EQ(last.time, kW + 3 * i + 2);
      EXPECT_EQ(last.frame, 1u);
    }
  }
  EXPECT_TRUE(viewer.resyncs.empty());
  // The last file ends with the window, though fewer than three pictures came.
  EXPECT_EQ(writer.files[3].items.size(), 1u);
  EXPECT_EQ(job.last_end(), BackupEnd::kComplete);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].size(), 4u);
  EXPECT_EQ(job.filesMade(), 0u);  // cleared once the folders were handed over
}

TEST_F(BackupJobTest, PictureSizeChangeStartsTheNextFileWithItsKeyFrame) {
  // The DVR's pictures show 60 s later than their own time.
  const uint32_t t0 = kW - 60;
  ASSERT_EQ(start(kW, kW + 20, path("size.mov")), 1);
  queue_seconds(t0, t0 + 5, kFull, 60);
  // The new size starts with a predicted picture; it is passed over.
  viewer.queue.push_back(picture(t0 + 6, 1, false, kCif, 60));
  viewer.queue.push_back(picture(t0 + 7, 0, true, kCif, 60));
  queue_seconds(t0 + 7, t0 + 20, kCif, 60);
  run();

  ASSERT_EQ(writer.files.size(), 2u);
  for (const Item& it : writer.files[0].items) EXPECT_EQ(it.size, kFull);
  EXPECT_EQ(writer.files[0].items.back().time, t0 + 5);
  EXPECT_EQ(job.restartOffset(), 7u);
  EXPECT_EQ(writer.files[1].path, path("size(1).mov"));
  EXPECT_EQ(writer.files[1].start, t0 + 7);  // window start + 7, shifted back by the offset
  const Item first = writer.files[1].items.front();
  EXPECT_EQ(first.size, kCif);
  EXPECT_EQ(first.time, t0 + 7);
  EXPECT_TRUE(first.key);
  // The key frame queued twice is written once; the predicted picture behind the repeat
  // refers to it and waits for the next key frame.
  EXPECT_EQ(writer.files[1].items[1].time, t0 + 8);
  EXPECT_EQ(writer.files[1].items[1].frame, 0u);
  EXPECT_EQ(job.repeatedPictures(), 1u);
  EXPECT_EQ(job.last_end(), BackupEnd::kComplete);
}

TEST_F(BackupJobTest, FifteenSecondsWithoutItemsEndTheBackupUnlessPaused) {
  ASSERT_EQ(start(kW, kW + 600, path("quiet.mov")), 1);
  queue_seconds(kW, kW + 3);
  run(20);
  ASSERT_EQ(job.state(), JobState::kWrite);

  // Paused (backup state 2): the silence does not count.
  store_u32le(&session().backup[channels::kBackupState], 2);
  clock.advance_ms(20000);
  viewer.tick(job);
  EXPECT_EQ(job.state(), JobState::kWrite);
  store_u32le(&session().backup[channels::kBackupState], 1);

  clock.advance_ms(kSilenceMs);
  viewer.tick(job);
  EXPECT_EQ(job.state(), JobState::kWrite);
  clock.advance_ms(1);
  run();
  EXPECT_EQ(job.last_end(), BackupEnd::kSilence);
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{path("quiet.mov")}}));
  EXPECT_EQ(backup_state(), 0u);
}

// The silence that ends a backup counts only items that move the file on. The DVR that
// answers with the second it sent already (after each reconnection) or that has caught up
// with the present has no more recording for the window: the backup ends with a message
// that says so. A DVR that sends nothing at all is another matter.
TEST_F(BackupJobTest, SilenceEndsTheBackupAndSaysWhyDespiteRepeats) {
  struct Case {
    const char* name;
    bool repeats;
    bool present;  // the present is just after the pictures
    BackupEnd end;
  } cases[] = {
      {"the DVR sends its last second again", true, false, BackupEnd::kNoRecording},
      {"caught up with the present", false, true, BackupEnd::kNoRecording},
      {"the DVR is gone", false, false, BackupEnd::kSilence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer.files.clear();
    dialogs.clear_messages();
    clock.set_local(c.present ? platform::LocalDateTime{2024, 2, 1, 0, 0, 6}
                              : platform::LocalDateTime{2024, 3, 1, 12, 0, 0});
    ASSERT_EQ(start(kW, kW + 600, path("quiet.mov")), 1);
    queue_seconds(kW, kW + 3);
    run(20);
    ASSERT_EQ(job.state(), JobState::kWrite);
    EXPECT_EQ(job.caughtUp(), c.present);
    // Every 9 s a new session, and the DVR sends the last second again.
    for (int i = 0; i < 3 && job.state() != JobState::kIdle; ++i) {
      clock.advance_ms(9000);
      if (c.repeats) queue_seconds(kW + 3, kW + 3);
      run(5);
    }
    EXPECT_EQ(job.state(), JobState::kIdle);
    EXPECT_EQ(job.last_end(), c.end);
    ASSERT_EQ(writer.files.size(), 1u);
    const auto& items = writer.files[0].items;
    ASSERT_EQ(items.size(), 8u);  // each picture once
    EXPECT_EQ(items.back().time, kW + 3);
    EXPECT_EQ(job.repeatedPictures(), c.repeats ? 2u : 0u);
    if (c.end == BackupEnd::kNoRecording) {
      ASSERT_EQ(dialogs.messages().size(), 1u);
      EXPECT_EQ(dialogs.messages()[0].text, "the DVR has no recording after 00:00:02");
    } else {
      EXPECT_TRUE(dialogs.messages().empty());
    }
    EXPECT_EQ(opened.back(), std::vector<std::string>{path("quiet.mov")});
    viewer.queue.clear();
  }
}

TEST_F(BackupJobTest, LaterFilesNeverTakeTheNameOfAFileThatIsThere) {
  // The user chose long.mov (the dialog asked before replacing it); the numbered files
  // belong to someone else.
  for (const char* n : {"long.mov", "long(1).mov", "long(3).mov"}) {
    std::ofstream(path(n)) << "keep";
  }
  writer.split_after = 5;
  ASSERT_EQ(start(kW, kW + 9, path("long.mov")), 1);
  queue_seconds(kW, kW + 9);
  run();
  ASSERT_EQ(writer.files.size(), 4u);
  const char* names[] = {"long.mov", "long(2).mov", "long(4).mov", "long(5).mov"};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(writer.files[i].path, path(names[i]));
    // The number in the name does not move the file's window.
    EXPECT_EQ(writer.files[i].start, i == 0 ? kW : kW + 1800 * i - 1);
  }
  for (const char* n : {"long(1).mov", "long(3).mov"}) {
    std::ifstream in(path(n));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep") << n;
  }
  EXPECT_EQ(writer.closes, 4);
}

TEST_F(BackupJobTest, FileMovedOrDiskFullEndTheBackupWithAReport) {
  struct Case {
    const char* name;
    bool moved;
    BackupEnd end;
    bool listed;
    const char* message_part;
  } cases[] = {
      {"moved", true, BackupEnd::kWriteError, false, "was moved or deleted"},
      {"disk full", false, BackupEnd::kDiskFull, true, "is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.clear_messages();
    writer.moved = writer.full = false;
    ASSERT_EQ(start(kW, kW + 100, path("x.mov")), 1);
    queue_seconds(kW, kW + 8);
    run(20);
    ASSERT_EQ(job.state(), JobState::kWrite);
    (c.moved ? writer.moved : writer.full) = true;
    queue_seconds(kW + 9, kW + 20);
    run();
    EXPECT_EQ(job.last_end(), c.end);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_NE(dialogs.messages()[0].text.find(c.message_part), std::string::npos)
        << dialogs.messages()[0].text;
    EXPECT_EQ(job.files().size(), c.listed ? 1u : 0u);
    EXPECT_EQ(backup_state(), 0u);
    fs::remove(path("x.mov"));
    viewer.queue.clear();
  }
}

// Sound blocks come through their own ring and may run ahead of or behind the pictures. Each
// goes into the file of its moment: the one before a split into the closing file, the ones
// from the split's key frame on into the next file, behind its first picture; and the sound
// of the window's last picture is taken before the file closes.
TEST_F(BackupJobTest, SoundGoesIntoTheFileOfItsMoment) {
  writer.split_after = 6;
  ASSERT_EQ(start(kW, kW + 5, path("sound.mov")), 1);
  queue_seconds(kW, kW + 5);
  for (uint32_t t = kW; t <= kW + 5; ++t) viewer.audio_queue.push_back(audio(t, 0));
  run();
  EXPECT_EQ(job.last_end(), BackupEnd::kComplete);
  ASSERT_EQ(writer.files.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& items = writer.files[i].items;
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(items.front().picture);
    std::vector<uint32_t> sound;
    for (const Item& it : items)
      if (!it.picture) sound.push_back(it.time);
    EXPECT_EQ(sound, (std::vector<uint32_t>{kW + 3 * i, kW + 3 * i + 1, kW + 3 * i + 2}));
  }
  EXPECT_EQ(viewer.overwritten, 0);
}

TEST_F(BackupJobTest, WindowWithoutKeyFrameLeavesAnEmptyFile) {
  ASSERT_EQ(start(kW, kW + 30, path("nokey.mov")), 1);
  // The writer would wait for a key frame; here nothing at all arrives.
  run(5);
  clock.advance_ms(kSilenceMs + 1);
  run();
  EXPECT_EQ(job.last_end(), BackupEnd::kSilence);
  EXPECT_TRUE(fs::exists(path("nokey.mov")));
  EXPECT_EQ(fs::file_size(path("nokey.mov")), 0u);
}

TEST_F(BackupJobTest, UserStopAfterASplitClosesTheCurrentFileAndEnds) {
  writer.split_after = 3;
  ASSERT_EQ(start(kW, kW + 100, path("stop.mov")), 1);
  queue_seconds(kW, kW + 3);
  run(40);
  ASSERT_EQ(job.fileNumber(), 1u);
  job.setBackupState(3);  // the Save key's stop
  run();
  EXPECT_EQ(writer.files.size(), 2u);
  EXPECT_EQ(opened,
            (std::vector<std::vector<std::string>>{{path("stop.mov"), path("stop(1).mov")}}));
  EXPECT_EQ(job.last_end(), BackupEnd::kStopped);
  EXPECT_EQ(backup_state(), 0u);
}

// A stop that lands while a file closes for a split (taking the last sound), or after it
// closed and before the next began, must not be lost: the backup ends there instead of
// starting the next file.
TEST_F(BackupJobTest, UserStopWhileASplitClosesAFileEndsTheBackup) {
  for (const JobState at : {JobState::kDrainAudio, JobState::kClosed}) {
    SCOPED_TRACE(int(at));
    writer.files.clear();
    opened.clear();
    writer.split_after = 3;
    ASSERT_EQ(start(kW, kW + 100, path("gap.mov")), 1);
    queue_seconds(kW, kW + 3);
    for (int i = 0; i < 400 && job.state() != at; ++i) {
      // One service at a time, so that every state between two files is seen.
      if (job.serviceBackup(viewer) != 1 && viewer.waiting.empty() && !viewer.queue.empty()) {
        viewer.waiting = std::move(viewer.queue.front());
        viewer.queue.pop_front();
      }
      clock.advance_ms(10);
    }
    ASSERT_EQ(job.state(), at);
    ASSERT_NE(job.fileNumber(), 0u);
    job.setBackupState(3);  // the Save key's stop
    viewer.queue.clear();
    run();
    EXPECT_EQ(job.state(), JobState::kIdle);
    EXPECT_EQ(writer.files.size(), 1u);
    EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{path("gap.mov")}}));
    EXPECT_EQ(job.last_end(), BackupEnd::kStopped);
    EXPECT_EQ(backup_state(), 0u);
  }
}

TEST_F(BackupJobTest, ModeSwitchClosesTheOpenFileWithItsMovieAtom) {
  ASSERT_EQ(start(kW, kW + 100, path("switch.mov")), 1);
  queue_seconds(kW, kW + 5);
  run(40);
  ASSERT_EQ(job.state(), JobState::kWrite);
  modes.ApplyViewCommand(0, 16, channels::kModeLive, 1, 0, true);
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{path("switch.mov")}}));
  EXPECT_GT(fs::file_size(path("switch.mov")), 40u);
}

TEST_F(BackupJobTest, FailedWritesEndTheBackupWithAMessageAndNoLostData) {
  struct Case {
    const char* name;
    bool bad_folder;
    uint32_t fail_after;
    bool fail_finish;
    bool file_kept;
    bool listed;
    const char* message_part;
  } cases[] = {
      {"folder missing", true, 0, false, false, false, "could not create"},
      {"write failed, closed", false, 5, false, true, true, "written before the failure"},
      // Not removed: what was written stays for a repair tool.
      {"write failed, not even closed", false, 5, true, true, false, "could not be finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.clear_messages();
    writer.fail_after = c.fail_after;
    writer.fail_finish = c.fail_finish;
    const std::string file = c.bad_folder ? path("gone/x.mov") : path("x.mov");
    ASSERT_EQ(start(kW, kW + 100, file), 1);
    queue_seconds(kW, kW + 8);
    run();
    EXPECT_EQ(job.last_end(), BackupEnd::kWriteError);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_NE(dialogs.messages()[0].text.find(c.message_part), std::string::npos)
        << dialogs.messages()[0].text;
    EXPECT_NE(dialogs.messages()[0].text.find(file), std::string::npos);
    EXPECT_EQ(fs::exists(file), c.file_kept);
    EXPECT_EQ(job.files().size(), c.listed ? 1u : 0u);
    EXPECT_EQ(backup_state(), 0u);
    fs::remove(file);
    viewer.queue.clear();
  }
}

// The job with the real movie writer behind it.
class BackupWithWriterTest : public BackupJobTest {
 protected:
  BackupWithWriterTest()
      : ictl(link, form, dialogs),
        movie(ictl),
        port(movie_writer_port(movie)),
        real({modes, icmd.session(0), [] { return kKey; }, *port, dialogs, clock, logger}) {
    ictl.register_ictl();
    ictl.declare_slots();
    modes.hooks().set_backup_state = [this](int s) { real.setBackupState(s); };
    real.hooks().open_folders = [this](const std::vector<std::string>& p) { opened.push_back(p); };
  }
  int start_real(uint32_t from, uint32_t to, const std::string& file) {
    modes.ApplyViewCommand(0, 16, channels::kModeBackup, 1, 0, true);
    modes.SetWindowTime(session(), from, channels::kWindowStart);
    modes.SetWindowTime(session(), to, channels::kWindowEnd);
    dialogs.script_file_answer(file);
    return real.startBackup();
  }
  void run_real(int ticks = 20000) {
    for (int i = 0; i < ticks && (real.state() != JobState::kIdle || !viewer.queue.empty()); ++i) {
      viewer.tick(real);
      // Ten seconds of device time pass before the watermark is given up (nobody answers).
      clock.advance_ms(real.state() == JobState::kAwaitWatermark ? 1000 : 10);
    }
  }

  channels::IctlChannel ictl;
  MovieWriter movie;
  std::unique_ptr<BackupWriter> port;
  BackupJob real;
};

TEST_F(BackupWithWriterTest, WindowWithoutKeyFrameLeavesAnEmptyFileWithoutMovieAtom) {
  ASSERT_EQ(start_real(kW, kW + 4, path("nokey.mov")), 1);
  for (uint32_t t = kW; t <= kW + 4; ++t) viewer.queue.push_back(picture(t, 1, false));
  run_real(500);
  clock.advance_ms(kSilenceMs + 1);
  run_real();
  EXPECT_EQ(real.state(), JobState::kIdle);
  EXPECT_EQ(fs::file_size(path("nokey.mov")), 0u);
  EXPECT_FALSE(movie_file_closed(path("nokey.mov")));
}

// The writer holds its file open from creation to close: a rename or an unlink while it
// writes leaves one whole file (under its new name, or none), never a new one re-created
// under the old name, and the backup reports it.
TEST_F(BackupWithWriterTest, FileMovedOrDeletedWhileWrittenIsReportedNotRecreated) {
  for (const bool rename : {true, false}) {
    SCOPED_TRACE(rename ? "renamed" : "deleted");
    dialogs.clear_messages();
    const std::string file = path("moving.mov"), moved = path("moved.mov");
    ASSERT_EQ(start_real(kW, kW + 60, file), 1);
    for (uint32_t t = kW; t <= kW + 3; ++t) viewer.queue.push_back(picture(t, 0, true));
    run_real(300);
    ASSERT_EQ(real.state(), JobState::kWrite);
    if (rename) {
      fs::rename(file, moved);
    } else {
      fs::remove(file);
    }
    for (uint32_t t = kW + 4; t <= kW + 60; ++t) viewer.queue.push_back(picture(t, 0, true));
    run_real();
    EXPECT_EQ(real.last_end(), BackupEnd::kWriteError);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(real.files().empty());
    ASSERT_FALSE(dialogs.messages().empty());
    EXPECT_NE(dialogs.messages()[0].text.find("moved or deleted"), std::string::npos);
    if (rename) {
      EXPECT_TRUE(movie_file_closed(moved));
    }
    EXPECT_EQ(backup_state(), 0u);
    fs::remove(moved);
    viewer.queue.clear();
  }
}

// Closing the host (window closed, signal) ends a running backup at once: the file closes
// with its movie atom and the DVR is told the backup state 0.
TEST_F(BackupWithWriterTest, FinishNowClosesTheFileAndTellsTheDvr) {
  ASSERT_EQ(start_real(kW, kW + 600, path("closing.mov")), 1);
  for (uint32_t t = kW; t <= kW + 5; ++t) viewer.queue.push_back(picture(t, 0, true));
  run_real(300);
  ASSERT_EQ(real.state(), JobState::kWrite);
  take_queued();
  real.finish_now();
  EXPECT_EQ(real.state(), JobState::kIdle);
  EXPECT_EQ(real.last_end(), BackupEnd::kStopped);
  EXPECT_TRUE(movie_file_closed(path("closing.mov")));
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{path("closing.mov")}}));
  EXPECT_EQ(backup_state(), 0u);
  bool stop_sent = false;
  for (const auto& m : take_queued()) {
    if (m.tag == channels::kTagIcmd && m.sub[1] == channels::kOpSet &&
        m.sub[2] == channels::kRecordBackup && m.payload.size() >= 64 &&
        load_u32le(&m.payload[channels::kBackupState]) == 0)
      stop_sent = true;
  }
  EXPECT_TRUE(stop_sent);
  real.finish_now();  // nothing running: nothing happens
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(BackupWithWriterTest, ThirtyMinutesOfSamplesSplitTheFile) {
  // One key frame a second: the writer fills the other 24 frame periods, so a file holds
  // 1800 pictures here.
  ASSERT_EQ(start_real(kW, kW + 3700, path("long.mov")), 1);
  for (uint32_t t = kW; t <= kW + 3700; ++t) viewer.queue.push_back(picture(t, 0, true));
  run_real(200000);
  EXPECT_EQ(real.last_end(), BackupEnd::kComplete) << real.failure();
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(opened[0],
            (std::vector<std::string>{path("long.mov"), path("long(1).mov"), path("long(2).mov")}));
  for (const std::string& f : opened[0]) EXPECT_TRUE(movie_file_closed(f)) << f;
  EXPECT_EQ(viewer.overwritten, 0);
}

// With key frames less than a second apart the key-frame table fills before 30 minutes: a
// new file starts with the key frame that found no room, and the backup goes on.
TEST_F(BackupWithWriterTest, FullKeyFrameTableStartsANewFile) {
  ASSERT_EQ(start_real(kW, kW + 200, path("keys.mov")), 1);
  for (uint32_t t = kW; t <= kW + 200; ++t) {
    for (uint32_t f = 0; f < (t == kW + 200 ? 1 : 25); ++f)
      viewer.queue.push_back(picture(t, f, true));
  }
  run_real(200000);
  EXPECT_EQ(real.last_end(), BackupEnd::kComplete) << real.failure();
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(opened[0], (std::vector<std::string>{path("keys.mov"), path("keys(1).mov")}));
  for (const std::string& f : opened[0]) EXPECT_TRUE(movie_file_closed(f)) << f;
  // The first file holds 4095 key frames, (kW, 0) to (kW + 163, 19); the second starts with
  // the next.
  EXPECT_EQ(movie.state().firstTime, kW + 163);
  EXPECT_EQ(movie.state().firstFrame, 20u);
  EXPECT_EQ(viewer.overwritten, 0);
}

}  // namespace
}  // namespace tessomar::recording
