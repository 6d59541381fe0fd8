// Backups as a user runs them: tessomar-cli backup against the simulator's archive, and the
// files checked by ffprobe and ffmpeg.
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "e2e/e2e_support.h"
#include "e2e/movie_probe.h"
#include "platform/devtime.h"

namespace tessomar::e2e {
namespace {

namespace fs = std::filesystem;

// The first date and time text in the text track.
std::string first_text(const std::string& file) {
  std::string out, err;
  run_tool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:s:0", "-c", "copy", "-f", "data", "-"},
           &out, &err);
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"))) return err;
  return m[0];
}

// Every date and time text of the text track, in order, as device seconds.
std::vector<uint32_t> text_seconds(const std::string& file) {
  std::string out, err;
  run_tool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:s:0", "-c", "copy", "-f", "data", "-"},
           &out, &err);
  std::vector<uint32_t> seconds;
  std::regex re(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
  // ffmpeg takes 48 bytes of each sample (the sample size the table names): the text once.
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it) {
    platform::LocalDateTime d{};
    if (platform::parse_time_text((*it)[0].str(), d))
      seconds.push_back(platform::seconds_from_date(d));
  }
  return seconds;
}

// Seconds of sound in a file, as ffmpeg decodes it (8000 one-byte samples a second).
double sound_seconds(const std::string& file) {
  std::string out, err;
  run_tool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-f", "u8", "-"}, &out, &err);
  return double(out.size()) / 8000;
}

// "YYYY/MM/DD hh:mm:ss" of local time now plus `delta` seconds.
std::string now_plus(long delta) {
  const std::time_t t = std::time(nullptr) + delta;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// A file holds each second once and in order: its texts count up one by one, and the
// pictures (filled to 25 a second) fit the seconds the texts name.
void expect_each_second_once(const std::string& file) {
  SCOPED_TRACE(file);
  const std::vector<uint32_t> texts = text_seconds(file);
  ASSERT_FALSE(texts.empty());
  for (size_t i = 1; i < texts.size(); ++i) ASSERT_EQ(texts[i], texts[i - 1] + 1) << i;
  const auto streams = probe(file);
  const StreamInfo* video = find_stream(streams, "video");
  ASSERT_NE(video, nullptr);
  const long span = long(texts.size() - 1) * 25;
  EXPECT_GT(video->frames, span);
  EXPECT_LE(video->frames, span + 25);
}

std::vector<std::string> files_of(const std::string& out) {
  std::vector<std::string> files;
  std::regex re(R"(file=(\S+) bytes=)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it) {
    files.push_back((*it)[1]);
  }
  return files;
}

struct BackupFixture : ::testing::Test {
  Dvr dvr;
  fs::path dir;

  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tessomar_backup_e2e_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  int backup(const std::string& from, const std::string& to, std::string* out, std::string* err,
             const std::string& name = "cam.mov") {
    return run_cli({"backup", "--dvr", dvr.address, "--uk", dvr.dvr_uk, "--channel", "1", "--from",
                    from, "--to", to, "--out", (dir / name).string(), "--timeout", "30"},
                   out, err);
  }
};

TEST_F(BackupFixture, FiveMinutesBackUpIntoOneReadableMovie) {
  ASSERT_TRUE(dvr.start({"--archive-fps", "5"}));
  const std::string from = yesterday_at(12, 0, 0), to = yesterday_at(12, 5, 0);
  std::string out, err;
  ASSERT_EQ(backup(from, to, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("result=complete"), std::string::npos) << out;
  const auto files = files_of(out);
  ASSERT_EQ(files, std::vector<std::string>{(dir / "cam.mov").string()});

  const auto streams = probe(files[0]);
  const StreamInfo* video = find_stream(streams, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->codec_name, "h264");
  EXPECT_EQ(video->width, 704);
  EXPECT_EQ(video->height, 576);
  // 300 s at 25 frames a second, the frames the archive left out filled in, and the picture
  // of the window end that closes the file: all of them inside the movie.
  EXPECT_EQ(video->frames, 300 * 25 + 1);
  EXPECT_NEAR(video->duration, 300.04, 0.001);
  EXPECT_NE(find_stream(streams, "audio"), nullptr);
  EXPECT_NEAR(sound_seconds(files[0]), video->duration, 0.1);
  EXPECT_NE(find_stream(streams, "subtitle"), nullptr);
  EXPECT_EQ(decode_errors(files[0]), "");
  EXPECT_EQ(first_text(files[0]), from);
}

// Every sample of every track, hashed by ffmpeg.
std::string sample_hashes(const std::string& file) {
  std::string out, err;
  EXPECT_EQ(run_tool({"ffmpeg", "-v", "error", "-i", file, "-map", "0", "-c", "copy", "-f",
                      "framemd5", "-"},
                     &out, &err),
            0)
      << err;
  return out;
}

TEST_F(BackupFixture, FastAndSlowCopiesOfAWindowHoldTheSameSamples) {
  // Full replies taken many records a tick, against a recorder copying at the recording's
  // own pace a few records a tick: the files must not differ in a single sample.
  ASSERT_TRUE(dvr.start());
  Dvr slow;
  ASSERT_TRUE(slow.start({"--backup-speed", "1"}));
  const std::string from = yesterday_at(12, 0, 0), to = yesterday_at(12, 0, 8);
  std::string out, err;
  ASSERT_EQ(backup(from, to, &out, &err, "fast.mov"), 0) << out << err;
  ASSERT_EQ(run_cli({"backup", "--dvr", slow.address, "--uk", slow.dvr_uk, "--channel", "1",
                     "--from", from, "--to", to, "--out", (dir / "slow.mov").string()},
                    &out, &err),
            0)
      << out << err;
  const std::string fast_samples = sample_hashes((dir / "fast.mov").string());
  const std::string slow_samples = sample_hashes((dir / "slow.mov").string());
  EXPECT_NE(fast_samples.find("\n0, "), std::string::npos) << fast_samples;
  EXPECT_NE(fast_samples.find("\n1, "), std::string::npos) << "no sound: " << fast_samples;
  EXPECT_TRUE(fast_samples == slow_samples) << "fast:\n"
                                            << fast_samples << "slow:\n"
                                            << slow_samples;
}

TEST_F(BackupFixture, SeventyMinutesGiveThreeFiles) {
  ASSERT_TRUE(dvr.start({"--archive-fps", "1", "--resolution", "cif", "--audio", "off"}));
  const std::string from = yesterday_at(12, 0, 0), to = yesterday_at(13, 10, 0);
  std::string out, err;
  ASSERT_EQ(backup(from, to, &out, &err, "long.mov"), 0) << out << err;
  const auto files = files_of(out);
  ASSERT_EQ(files,
            (std::vector<std::string>{(dir / "long.mov").string(), (dir / "long(1).mov").string(),
                                      (dir / "long(2).mov").string()}));
  // The key frame that ends a file's 30 minutes opens the next file: the files tile the
  // window, every second in exactly one of them.
  std::vector<uint32_t> seconds;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const auto streams = probe(files[i]);
    const StreamInfo* video = find_stream(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 352);
    const std::vector<uint32_t> texts = text_seconds(files[i]);
    ASSERT_FALSE(texts.empty());
    // The movie lasts from its first second to its last picture.
    EXPECT_NEAR(video->duration, double(texts.back() - texts.front()) + 0.04, 0.001);
    seconds.insert(seconds.end(), texts.begin(), texts.end());
    EXPECT_EQ(decode_errors(files[i]), "");
  }
  platform::LocalDateTime d{};
  ASSERT_TRUE(platform::parse_time_text(from, d));
  const uint32_t first = platform::seconds_from_date(d);
  ASSERT_EQ(seconds.size(), 70u * 60 + 1);
  for (size_t i = 0; i < seconds.size(); ++i) ASSERT_EQ(seconds[i], first + i) << i;
}

TEST_F(BackupFixture, PictureSizeChangeStartsANewFile) {
  ASSERT_TRUE(dvr.start({"--archive-fps", "5", "--resolution-change-at", "60"}));
  const std::string from = yesterday_at(12, 0, 0), to = yesterday_at(12, 2, 0);
  std::string out, err;
  ASSERT_EQ(backup(from, to, &out, &err, "size.mov"), 0) << out << err;
  const auto files = files_of(out);
  ASSERT_EQ(files.size(), 2u) << out;
  const int widths[] = {704, 352};
  for (size_t i = 0; i < 2; ++i) {
    const auto streams = probe(files[i]);
    const StreamInfo* video = find_stream(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, widths[i]);
    EXPECT_EQ(decode_errors(files[i]), "");
  }
  // The new size's key frame closes the first file and opens the second.
  EXPECT_EQ(first_text(files[1]).substr(11), "12:01:00");
  EXPECT_EQ(text_seconds(files[0]).back() + 1, text_seconds(files[1]).front());
}

// A window that reaches past the present ends once the copy has caught up with the
// recording: files closed complete, each second once, and a message naming the last second.
TEST_F(BackupFixture, WindowPastNowEndsWithWhatTheDvrHas) {
  {
    // Channel 1 records nothing at 06:30-06:59, nor at 02:00-04:59 at weekends.
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    const int minute = tm.tm_hour * 60 + tm.tm_min;
    const bool weekend = tm.tm_wday == 0 || tm.tm_wday == 6;
    if ((minute >= 6 * 60 + 28 && minute <= 7 * 60 + 1) ||
        (weekend && minute >= 1 * 60 + 58 && minute <= 5 * 60 + 1))
      GTEST_SKIP() << "the simulator records nothing around now";
  }
  ASSERT_TRUE(dvr.start({"--archive-fps", "5"}));
  std::string out, err;
  ASSERT_EQ(backup(now_plus(-40), now_plus(60), &out, &err, "now.mov"), 0) << out << err;
  EXPECT_NE(err.find("the DVR has no recording after "), std::string::npos) << err;
  const auto files = files_of(out);
  ASSERT_EQ(files.size(), 1u) << out;
  EXPECT_EQ(out.find("not closed"), std::string::npos) << out;
  EXPECT_EQ(decode_errors(files[0]), "");
  expect_each_second_once(files[0]);
  // The message names the file's last second.
  const std::string last = platform::timeText(text_seconds(files[0]).back()).substr(11);
  EXPECT_NE(err.find("after " + last), std::string::npos) << err;
}

// A window that ends inside a stretch without recording: the DVR, asked again after each
// silence, sends its last second again; that second is written once and the backup ends
// with the files closed and the last recorded second named.
TEST_F(BackupFixture, WindowEndingInARecordingGapEndsWithTheLastRecordedSecond) {
  ASSERT_TRUE(dvr.start({"--archive-fps", "5"}));
  std::string out, err;
  // Channel 1 records nothing from 06:30 to 06:59.
  ASSERT_EQ(backup(yesterday_at(6, 29, 0), yesterday_at(6, 31, 0), &out, &err, "gap.mov"), 0)
      << out << err;
  EXPECT_NE(err.find("the DVR has no recording after 06:29:59"), std::string::npos) << err;
  const auto files = files_of(out);
  ASSERT_EQ(files.size(), 1u) << out;
  EXPECT_EQ(out.find("not closed"), std::string::npos) << out;
  EXPECT_EQ(decode_errors(files[0]), "");
  expect_each_second_once(files[0]);
  EXPECT_EQ(platform::timeText(text_seconds(files[0]).back()).substr(11), "06:29:59");
}

// Sound lasts as long as the pictures in every file, however fast the DVR sends: none is
// lost while a file collects its first pictures or while it closes.
TEST_F(BackupFixture, SoundLastsAsLongAsThePicturesInEveryFileAtEverySpeed) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int minutes, seconds;  // window length
    size_t files;
  } cases[] = {
      {"one picture a second, 31 minutes",
       {"--archive-fps", "1", "--repeat-archive-second"},
       31,
       0,
       2},
      {"five pictures a second", {"--archive-fps", "5"}, 1, 0, 1},
      {"every picture", {"--repeat-archive-second"}, 0, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dvr sim;
    ASSERT_TRUE(sim.start(c.options));
    std::string out, err;
    const std::string name = std::string("s") + std::to_string(&c - cases) + ".mov";
    ASSERT_EQ(run_cli({"backup", "--dvr", sim.address, "--uk", sim.dvr_uk, "--channel", "1",
                       "--from", yesterday_at(12, 0, 0), "--to",
                       yesterday_at(12, c.minutes, c.seconds), "--out", (dir / name).string()},
                      &out, &err),
              0)
        << out << err;
    const auto files = files_of(out);
    ASSERT_EQ(files.size(), c.files) << out;
    for (const std::string& f : files) {
      SCOPED_TRACE(f);
      const auto streams = probe(f);
      const StreamInfo* video = find_stream(streams, "video");
      ASSERT_NE(video, nullptr);
      ASSERT_NE(find_stream(streams, "audio"), nullptr);
      EXPECT_NEAR(sound_seconds(f), video->duration, 0.1);
    }
  }
}

TEST_F(BackupFixture, DroppedConnectionLeavesClosedReadableFiles) {
  ASSERT_TRUE(
      dvr.start({"--archive-fps", "5", "--resolution", "cif", "--fault-close-after", "400"}));
  const std::string from = yesterday_at(12, 0, 0), to = yesterday_at(12, 20, 0);
  std::string out, err;
  const int rc = backup(from, to, &out, &err, "drop.mov");
  const auto files = files_of(out);
  ASSERT_FALSE(files.empty()) << out << err;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    EXPECT_EQ(out.find("not closed"), std::string::npos) << out;
    const auto streams = probe(f);
    ASSERT_NE(find_stream(streams, "video"), nullptr);
    EXPECT_EQ(decode_errors(f), "");
  }
  // Unless the control picked the backup up again after the reconnection and finished it,
  // the window was not copied: that is no success.
  if (out.find("result=complete") == std::string::npos) {
    EXPECT_EQ(rc, 1) << out << err;
  }
}

// Waits until the CLI's progress lines reach the percentage of the window.
std::optional<testsupport::LineMatch> wait_for_progress(ChildProcess& cli, int percent) {
  return cli.wait_for_line(
      Stream::kStdout,
      [percent](std::string_view l) {
        return l.starts_with("progress=") && std::atoi(std::string(l.substr(9)).c_str()) >= percent;
      },
      kDeadline);
}

TEST_F(BackupFixture, DvrGoneMidBackupEndsWithClosedFilesAndAFailure) {
  ASSERT_TRUE(dvr.start({"--archive-fps", "5", "--resolution", "cif"}));
  const std::string from = yesterday_at(12, 0, 0), to = yesterday_at(12, 40, 0);
  auto cli = start_cli({"backup", "--dvr", dvr.address, "--uk", dvr.dvr_uk, "--channel", "1",
                        "--from", from, "--to", to, "--out", (dir / "gone.mov").string()});
  // Once a fifth of the window is copied, the DVR disappears.
  auto progressed = wait_for_progress(*cli, 20);
  ASSERT_TRUE(progressed) << cli->all_output();
  dvr.process->kill_now();
  auto status = cli->wait_exit(60s);
  ASSERT_TRUE(status && status->exited) << cli->all_output();
  EXPECT_EQ(status->code, 1);
  const std::string out = cli->output(Stream::kStdout);
  EXPECT_NE(cli->output(Stream::kStderr).find("stopped sending"), std::string::npos)
      << cli->all_output();
  const auto files = files_of(out);
  ASSERT_EQ(files.size(), 1u) << out;
  EXPECT_EQ(out.find("not closed"), std::string::npos) << out;
  const auto streams = probe(files[0]);
  const StreamInfo* video = find_stream(streams, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_GT(video->duration, 0.2 * 2400 - 5);
  EXPECT_EQ(decode_errors(files[0]), "");
}

// The line index of the simulator's first view set of the backup state `state` at or after
// `from`; nullopt when none came in time.
std::optional<size_t> backup_state_set(Dvr& dvr, int state, size_t from = 0) {
  auto line = dvr.process->wait_for_line(
      Stream::kStdout, "view set: backup channel=0 state=" + std::to_string(state), kDeadline,
      from);
  if (!line) return std::nullopt;
  return line->index;
}

TEST_F(BackupFixture, MovInAFolderNameKeepsTheFileThereAndTheDvrHearsTheStop) {
  ASSERT_TRUE(dvr.start({"--archive-fps", "5", "--resolution", "cif", "--log-view-sets"}));
  fs::create_directories(dir / "clips.mov.d");
  const std::string name = "clips.mov.d/front.movement.mov";
  // The user's own file: replaced only because --overwrite says so.
  std::ofstream(dir / name) << "old";
  const std::string from = yesterday_at(12, 0, 0), to = yesterday_at(12, 0, 10);
  std::string out, err;
  ASSERT_EQ(run_cli({"backup", "--dvr", dvr.address, "--uk", dvr.dvr_uk, "--channel", "1", "--from",
                     from, "--to", to, "--out", (dir / name).string(), "--overwrite"},
                    &out, &err),
            0)
      << out << err;
  EXPECT_EQ(files_of(out), std::vector<std::string>{(dir / name).string()});
  EXPECT_FALSE(fs::exists(dir / "clips.mov"));
  EXPECT_EQ(decode_errors((dir / name).string()), "");
  // The backup started (state 1) and, once its file was closed, was stopped (state 0).
  const auto started = backup_state_set(dvr, 1);
  ASSERT_TRUE(started) << dvr.process->all_output();
  EXPECT_TRUE(backup_state_set(dvr, 0, *started + 1)) << dvr.process->all_output();
}

TEST_F(BackupFixture, SignalStopsTheBackupWithItsFileClosed) {
  ASSERT_TRUE(dvr.start({"--archive-fps", "5", "--resolution", "cif", "--log-view-sets"}));
  const std::string from = yesterday_at(12, 0, 0), to = yesterday_at(12, 40, 0);
  struct Case {
    const char* name;
    int signal;
    bool twice;
    int code;
  } cases[] = {
      {"SIGINT", SIGINT, false, 130},
      {"SIGTERM", SIGTERM, false, 143},
      {"SIGINT twice", SIGINT, true, 130},
  };
  size_t dvr_lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (dir / (std::string(c.name) + ".mov")).string();
    auto cli = start_cli({"backup", "--dvr", dvr.address, "--uk", dvr.dvr_uk, "--channel", "1",
                          "--from", from, "--to", to, "--out", file});
    // Some seconds of the window are in the file.
    auto progressed = wait_for_progress(*cli, 1);
    ASSERT_TRUE(progressed) << cli->all_output();
    const auto started = backup_state_set(dvr, 1, dvr_lines);
    ASSERT_TRUE(started) << dvr.process->all_output();
    ASSERT_TRUE(cli->send_signal(c.signal));
    if (c.twice) {
      ASSERT_TRUE(cli->send_signal(c.signal));
    }
    auto status = cli->wait_exit(kDeadline);
    ASSERT_TRUE(status && status->exited) << cli->all_output();
    EXPECT_EQ(status->code, c.code) << cli->all_output();
    dvr_lines = *started + 1;
    if (c.twice) continue;  // gone at once: the file is not closed
    EXPECT_NE(cli->output(Stream::kStdout).find("file=" + file), std::string::npos)
        << cli->all_output();
    EXPECT_EQ(cli->output(Stream::kStdout).find("not closed"), std::string::npos)
        << cli->all_output();
    const auto streams = probe(file);
    const StreamInfo* video = find_stream(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_GT(video->duration, 1);
    EXPECT_EQ(decode_errors(file), "");
    const auto stopped = backup_state_set(dvr, 0, dvr_lines);
    EXPECT_TRUE(stopped) << dvr.process->all_output();
    if (stopped) dvr_lines = *stopped + 1;
  }
}

TEST_F(BackupFixture, FileDeletedDuringTheBackupIsReportedNotRecreated) {
  ASSERT_TRUE(dvr.start({"--archive-fps", "5", "--resolution", "cif"}));
  const std::string file = (dir / "deleted.mov").string();
  auto cli =
      start_cli({"backup", "--dvr", dvr.address, "--uk", dvr.dvr_uk, "--channel", "1", "--from",
                 yesterday_at(12, 0, 0), "--to", yesterday_at(12, 40, 0), "--out", file});
  auto progressed = wait_for_progress(*cli, 1);
  ASSERT_TRUE(progressed) << cli->all_output();
  ASSERT_TRUE(fs::remove(file));
  auto status = cli->wait_exit(kDeadline);
  ASSERT_TRUE(status && status->exited) << cli->all_output();
  EXPECT_EQ(status->code, 1) << cli->all_output();
  EXPECT_NE(cli->output(Stream::kStderr).find("moved or deleted"), std::string::npos)
      << cli->all_output();
  EXPECT_FALSE(fs::exists(file));
}

// A full disk: the media data ends early and the file is still closed, readable. The disk
// is a small tmpfs mounted in a private mount namespace, where the system lets us.
TEST_F(BackupFixture, FullDiskEndsTheFileEarlyButClosed) {
  ASSERT_TRUE(dvr.start({"--archive-fps", "5", "--resolution", "cif"}));
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  const std::string file = (disk / "full.mov").string();
  const std::string kept = (dir / "full.mov").string();
  std::string cli_line = "'" + kBin + "/tessomar-cli' backup --dvr " + dvr.address + " --uk " +
                         dvr.dvr_uk + " --channel 1 --from '" + yesterday_at(12, 0, 0) +
                         "' --to '" + yesterday_at(13, 0, 0) + "' --out '" + file + "'";
  // 77: no tmpfs could be mounted. The file is copied out before the namespace goes.
  const std::string script = "mount -t tmpfs -o size=3m tessomar-full '" + disk.string() +
                             "' || exit 77; " + cli_line + "; rc=$?; cp '" + file + "' '" + kept +
                             "' 2>/dev/null; exit $rc";
  std::string out, err;
  const int rc =
      run_tool({"unshare", ::geteuid() == 0 ? "-m" : "-rm", "sh", "-c", script}, &out, &err);
  if (rc == 77 || (rc == 1 && out.empty() && err.find("unshare") != std::string::npos)) {
    GTEST_SKIP() << "no private tmpfs here: " << err;
  }
  EXPECT_EQ(rc, 1) << out << err;
  EXPECT_NE(out.find("result=the disk is full"), std::string::npos) << out << err;
  EXPECT_EQ(out.find("not closed"), std::string::npos) << out;
  EXPECT_NE(err.find("is full"), std::string::npos) << err;
  ASSERT_TRUE(fs::exists(kept)) << out << err;
  EXPECT_TRUE(fs::file_size(kept) > 1000000u) << fs::file_size(kept);
  const auto streams = probe(kept);
  const StreamInfo* video = find_stream(streams, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_GT(video->duration, 10);
  EXPECT_EQ(decode_errors(kept), "");
}

TEST_F(BackupFixture, BadInputIsRefusedBeforeTheDvrIsAsked) {
  // Nothing listens here: a refusal must come before any connection attempt.
  const std::string nowhere = "127.0.0.1:1";
  const std::string from = yesterday_at(12, 0), to = yesterday_at(12, 5);
  fs::create_directories(dir / "ro");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  std::ofstream(dir / "there.mov") << "the user's";
  struct Case {
    std::string from, to, out, message;
  } cases[] = {
      {"2024/13/01 00:00:00", to, (dir / "a.mov").string(), "bad --from"},
      {from, "yesterday", (dir / "a.mov").string(), "bad --to"},
      {to, from, (dir / "a.mov").string(), "--to must be later than --from"},
      {from, from, (dir / "a.mov").string(), "--to must be later than --from"},
      {from, to, (dir / "a.avi").string(), "must name a .mov file"},
      {from, to, (dir / "missing" / "a.mov").string(), "does not exist"},
      {from, to, (dir / "ro" / "a.mov").string(), "not writable"},
      {from, to, (dir / "there.mov").string(), "exists; give --overwrite"},
  };
  const bool root = ::geteuid() == 0;  // root writes anywhere
  for (const Case& c : cases) {
    if (root && c.message == "not writable") continue;
    SCOPED_TRACE(c.message);
    std::string out, err;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_cli({"backup", "--dvr", nowhere, "--uk", "x", "--channel", "1", "--from", c.from,
                       "--to", c.to, "--out", c.out},
                      &out, &err),
              2);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  }
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(fs::file_size(dir / "there.mov"), 10u);
}

}  // namespace
}  // namespace tessomar::e2e
