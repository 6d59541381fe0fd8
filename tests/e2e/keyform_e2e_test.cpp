// The key form as a user drives it: tessomar-cli keyform clicks our skin's keys against the
// simulated DVR, which prints every view state the control sets; the video snapshot shows the
// channel the keys chose.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "e2e/e2e_support.h"
#include "e2e/picture_check.h"
#include "platform/clock.h"
#include "platform/devtime.h"

namespace tessomar::e2e {
namespace {

// Centres of our skin's keys in the 320 x 576 key form.
struct Point {
  int x, y;
};
std::string at(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
constexpr Point kLiveTab{43, 66};
constexpr Point kPlaybackTab{121, 66};
Point channel_key(int channel) { return {43 + 78 * (channel % 4), 128 + 78 * (channel / 4)}; }
constexpr Point kFourWayFrom4{121, 465};
constexpr Point kSixteenWay{199, 521};
constexpr Point kReplay{270, 425};
constexpr Point kTimeField{50, 455};
constexpr Point kCalendarOk{236, 388};
Point half_hour(int k) { return {16 + 6 * k + 3, 353}; }
std::string drag(Point from, Point to) { return at(from) + "," + at(to); }

struct KeyFormRun {
  int code = -1;
  std::string out, err;
};

// Runs keyform against the DVR with these pointer options, a snapshot and a wait long enough
// for the chosen channel's pictures.
KeyFormRun keyform(const Dvr& dvr, std::vector<std::string> actions,
                   const std::string& snapshot = "") {
  std::vector<std::string> args{"keyform",  "--dvr",     dvr.address, "--uk",
                                dvr.dvr_uk, "--png",     "/dev/null", "--wait",
                                "3",        "--timeout", "30"};
  args.insert(args.end(), actions.begin(), actions.end());
  if (!snapshot.empty()) {
    args.push_back("--snapshot");
    args.push_back(snapshot);
  }
  KeyFormRun r;
  r.code = run_cli(args, &r.out, &r.err);
  return r;
}

// The channel whose band the top-left tile of the snapshot shows.
int shown_channel(const std::string& snapshot) {
  Rgb24 img;
  if (!read_png(snapshot, img)) return -1;
  return nearest_channel(img.at(704 * 3 / 4, 10));
}

// Index of the first simulator line from `from` on that contains the text, or -1.
int sim_line(const Dvr& dvr, const std::string& text, size_t from = 0) {
  auto m = dvr.process->wait_for_line(Stream::kStdout, text, kDeadline, from);
  return m ? int(m->index) : -1;
}

TEST(KeyFormE2e, ChannelKeySelectsThatChannel) {
  Dvr dvr;
  ASSERT_TRUE(dvr.start({"--log-view-sets"}));
  const std::string snap = ::testing::TempDir() + "tessomar_keyform_ch6.png";
  KeyFormRun r = keyform(dvr, {"--click", at(channel_key(5))}, snap);
  ASSERT_EQ(r.code, 0) << r.out << r.err << dvr.process->all_output();
  // The identity's first view (the four-way page from channel 1), then the key's.
  const int first = sim_line(dvr, "view set: live layout=1 first=0");
  ASSERT_GE(first, 0) << dvr.process->all_output();
  EXPECT_GT(sim_line(dvr, "view set: live layout=0 first=0 channel=5", size_t(first)), first)
      << dvr.process->all_output();
  EXPECT_NE(r.out.find("IE_DOING#SD=5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("IE_CH#ADN[5]=1\n"), std::string::npos) << r.out;
  EXPECT_EQ(shown_channel(snap), 5);
  std::filesystem::remove(snap);
}

TEST(KeyFormE2e, SplitKeyThenVideoClickPicksTheTile) {
  Dvr dvr;
  ASSERT_TRUE(dvr.start({"--log-view-sets"}));
  const std::string snap = ::testing::TempDir() + "tessomar_keyform_tile.png";
  // The lower right tile of the sixteen-way page is channel 16.
  KeyFormRun r = keyform(dvr, {"--click", at(kSixteenWay), "--video-click", "600,500"}, snap);
  ASSERT_EQ(r.code, 0) << r.out << r.err << dvr.process->all_output();
  const int split = sim_line(dvr, "view set: live layout=3 first=0");
  ASSERT_GE(split, 0) << dvr.process->all_output();
  EXPECT_GT(sim_line(dvr, "view set: live layout=0 first=0 channel=15", size_t(split)), split)
      << dvr.process->all_output();
  EXPECT_NE(r.out.find("IE_DOING#SD=15\n"), std::string::npos) << r.out;
  EXPECT_EQ(shown_channel(snap), 15);
  std::filesystem::remove(snap);
}

TEST(KeyFormE2e, PageRoundTripRestoresTheLiveView) {
  Dvr dvr;
  ASSERT_TRUE(dvr.start({"--log-view-sets"}));
  KeyFormRun r = keyform(
      dvr, {"--click", at(kFourWayFrom4), "--click", at(kPlaybackTab), "--click", at(kLiveTab)});
  ASSERT_EQ(r.code, 0) << r.out << r.err << dvr.process->all_output();
  const int split = sim_line(dvr, "view set: live layout=1 first=4");
  ASSERT_GE(split, 0) << dvr.process->all_output();
  const int playback = sim_line(dvr, "view set: playback", size_t(split));
  ASSERT_GT(playback, split) << dvr.process->all_output();
  EXPECT_GT(sim_line(dvr, "view set: live layout=1 first=4", size_t(playback)), playback)
      << dvr.process->all_output();
  EXPECT_NE(r.out.find("IE_DOING#SD=17\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("IE_Page2#SD="), std::string::npos) << r.out;  // back on Live
}

TEST(KeyFormE2e, ALiveOnlyUserStaysOnLive) {
  Dvr dvr;
  ASSERT_TRUE(dvr.start({"--log-view-sets", "--user-level", "7"}));
  KeyFormRun r = keyform(dvr, {"--click", at(kReplay), "--click", at(kLiveTab)});
  ASSERT_EQ(r.code, 0) << r.out << r.err << dvr.process->all_output();
  ASSERT_GE(sim_line(dvr, "view set: live"), 0) << dvr.process->all_output();
  EXPECT_EQ(dvr.process->output(Stream::kStdout).find("view set: playback"), std::string::npos)
      << dvr.process->all_output();
  EXPECT_EQ(r.out.find("IE_Page2#SD="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("IE_Page#ADN["), std::string::npos) << r.out;
}

// A drag along the calendar's half-hour bar, OK, then a press on channel key 1 that moves onto
// channel key 2 before its release: the bar's drag is over, so only the press clicks.
TEST(KeyFormE2e, TheHalfHourBarsDragEndsWithItsRelease) {
  Dvr dvr;
  ASSERT_TRUE(dvr.start({"--log-view-sets"}));
  KeyFormRun r = keyform(dvr, {"--click", at(kPlaybackTab), "--click", at(kTimeField), "--drag",
                               drag(half_hour(10), half_hour(20)), "--click", at(kCalendarOk),
                               "--drag", drag(channel_key(0), channel_key(1))});
  ASSERT_EQ(r.code, 0) << r.out << r.err << dvr.process->all_output();
  // The drag set the time of day the bar ended on: 10:00.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Mon_P_N_T#SD=(-?[0-9]+)"))) << r.out;
  EXPECT_EQ(uint32_t(std::stoll(m[1])) % 86400 / 1800, 20u) << r.out;
  ASSERT_GE(sim_line(dvr, "view set: playback channel=0"), 0) << dvr.process->all_output();
  EXPECT_EQ(dvr.process->output(Stream::kStdout).find("view set: playback channel=1"),
            std::string::npos)
      << dvr.process->all_output();
  EXPECT_EQ(r.out.find("IE_DOING#SD=1\n"), std::string::npos) << r.out;
}

// Entering Playback pauses 30 s behind the live picture: the video shows the recorded picture
// there (and the key form its time), not the last live picture.
TEST(KeyFormE2e, PausedPlaybackShowsItsOwnPicture) {
  Dvr dvr;
  ASSERT_TRUE(dvr.start({"--log-view-sets"}));
  const std::string snap = ::testing::TempDir() + "tessomar_keyform_paused.png";
  platform::SystemClock clock;
  KeyFormRun r = keyform(dvr, {"--click", at(kPlaybackTab)}, snap);
  const uint32_t now = platform::deviceTimeNow(clock);
  ASSERT_EQ(r.code, 0) << r.out << r.err << dvr.process->all_output();
  Rgb24 img;
  ASSERT_TRUE(read_png(snap, img));
  platform::LocalDateTime shown;
  ASSERT_TRUE(platform::parse_time_text(burnt_in_time(img), shown)) << burnt_in_time(img);
  const uint32_t t = platform::seconds_from_date(shown);
  EXPECT_LE(t, now - 25) << burnt_in_time(img);
  EXPECT_GE(t + 60, now) << burnt_in_time(img);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Mon_P_N_T#SD=(-?[0-9]+)"))) << r.out;
  EXPECT_NEAR(double(std::stoll(m[1])), double(t), 1.0) << r.out;
  std::filesystem::remove(snap);
}

TEST(KeyFormE2e, KeysBeyondTheChannelCountAreHidden) {
  Dvr dvr;
  ASSERT_TRUE(dvr.start({"--log-view-sets", "--channels", "4"}));
  KeyFormRun r = keyform(dvr, {"--click", at(channel_key(5)), "--click", at(channel_key(2))});
  ASSERT_EQ(r.code, 0) << r.out << r.err << dvr.process->all_output();
  ASSERT_GE(sim_line(dvr, "view set: live layout=0 first=0 channel=2"), 0)
      << dvr.process->all_output();
  EXPECT_EQ(dvr.process->output(Stream::kStdout).find("channel=5"), std::string::npos);
  EXPECT_NE(r.out.find("IE_DOING#SD=2\n"), std::string::npos) << r.out;
}

TEST(KeyFormE2e, BadPointsAndAMissingSkinAreRefused) {
  Dvr dvr;
  ASSERT_TRUE(dvr.start());
  std::string out, err;
  EXPECT_EQ(run_cli({"keyform", "--dvr", dvr.address, "--uk", dvr.dvr_uk, "--png", "/dev/null",
                     "--click", "320,10"},
                    &out, &err),
            2);
  EXPECT_NE(err.find("outside the key form"), std::string::npos) << err;
  EXPECT_EQ(run_cli({"keyform", "--dvr", dvr.address, "--uk", dvr.dvr_uk, "--png", "/dev/null",
                     "--hold", "10,10"},
                    &out, &err),
            2);
  for (const char* bad : {"10,10,330,10", "10,10,20", "10,10,20,20,-5"}) {
    EXPECT_EQ(run_cli({"keyform", "--dvr", dvr.address, "--uk", dvr.dvr_uk, "--png", "/dev/null",
                       "--drag", bad},
                      &out, &err),
              2)
        << bad;
  }
  for (const char* bad : {"-1", "60001", "10,10"}) {
    EXPECT_EQ(run_cli({"keyform", "--dvr", dvr.address, "--uk", dvr.dvr_uk, "--png", "/dev/null",
                       "--pause", bad},
                      &out, &err),
              2)
        << bad;
  }

  // A data folder without the skin file.
  const std::string empty = ::testing::TempDir() + "tessomar_no_skin";
  std::filesystem::create_directories(empty + "/system32");
  auto p = std::make_unique<ChildProcess>();
  std::string error;
  ASSERT_TRUE(p->start({kBin + "/tessomar-cli", "keyform", "--dvr", dvr.address, "--uk", dvr.dvr_uk,
                        "--png", "/dev/null"},
                       &error, {"systemroot=" + empty}))
      << error;
  auto status = p->wait_exit(60s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(p->output(Stream::kStderr).find("no key form"), std::string::npos)
      << p->output(Stream::kStderr);
}

// Reads our built skin file and sets the repeat of element `name` in its layout table (the
// table's 22 rows of 1024 bytes start each picture row; element records of 164 bytes at 6500).
std::vector<char> skin_with_repeat(const std::string& name, int16_t repeat) {
  std::ifstream in(kBin + "/../data/system32/TessomarKeyForm_02030202.YUV2", std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 16 + 22 * 1024) return {};
  const size_t row_bytes = 4 * size_t(uint8_t(file[2]) | uint8_t(file[3]) << 8);
  auto at = [&](size_t table_offset) {
    return 16 + table_offset / 1024 * row_bytes + table_offset % 1024;
  };
  for (size_t j = 0; j < 97; ++j) {
    const size_t record = 6500 + 164 * j;
    if (std::string(&file[at(record)]) != name) continue;
    file[at(record + 52)] = char(repeat & 0xFF);
    file[at(record + 53)] = char(repeat >> 8);
    return file;
  }
  return {};
}

// A skin folder ("systemroot" + /system32) that hangs or crawls: a FIFO in place of the key
// form's file is refused at once; channel keys repeated 32767 times are left out and the rest
// of the key form works.
TEST(KeyFormE2e, SkinFilesThatWouldHangOrCrawlAreRefused) {
  Dvr dvr;
  ASSERT_TRUE(dvr.start({"--log-view-sets"}));
  const std::string root = ::testing::TempDir() + "tessomar_bad_skins";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/fifo/system32");
  std::filesystem::create_directories(root + "/repeat/system32");
  const std::string skin = "/system32/TessomarKeyForm_02030202.YUV2";
  ASSERT_EQ(::mkfifo((root + "/fifo" + skin).c_str(), 0600), 0);
  const std::vector<char> huge = skin_with_repeat("Tiles", 32767);
  ASSERT_FALSE(huge.empty());
  std::ofstream(root + "/repeat" + skin, std::ios::binary)
      .write(huge.data(), std::streamsize(huge.size()));
  std::filesystem::copy_file(kBin + "/../data/system32/TessomarMainForm_02030202.bmp",
                             root + "/repeat/system32/TessomarMainForm_02030202.bmp");

  auto run = [&](const std::string& folder, std::vector<std::string> actions) {
    std::vector<std::string> argv{kBin + "/tessomar-cli",
                                  "keyform",
                                  "--dvr",
                                  dvr.address,
                                  "--uk",
                                  dvr.dvr_uk,
                                  "--png",
                                  "/dev/null",
                                  "--timeout",
                                  "30"};
    argv.insert(argv.end(), actions.begin(), actions.end());
    auto p = std::make_unique<ChildProcess>();
    std::string error;
    EXPECT_TRUE(p->start(argv, &error, {"systemroot=" + root + "/" + folder, "TESSOMAR_LOG=1"}))
        << error;
    return p;
  };
  auto fifo = run("fifo", {});
  auto status = fifo->wait_exit(60s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(fifo->all_output().find("not a regular file"), std::string::npos) << fifo->all_output();

  auto repeat = run("repeat", {"--click", at(kFourWayFrom4)});
  status = repeat->wait_exit(60s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 0) << repeat->all_output();
  EXPECT_NE(repeat->all_output().find("element Tiles left out"), std::string::npos)
      << repeat->all_output();
  EXPECT_NE(repeat->output(Stream::kStdout).find("IE_DOING#SD=17"), std::string::npos)
      << repeat->all_output();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tessomar::e2e
