// The RTSP bridge as other video software uses it: tessomar-cli serve on top of the simulated
// DVR, read by ffprobe and ffmpeg over RTSP (interleaved TCP) on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include "e2e/e2e_support.h"

namespace tessomar::e2e {
namespace {

struct Bridge {
  Dvr dvr;
  std::unique_ptr<ChildProcess> serve;
  std::string rtsp;  // rtsp://127.0.0.1:PORT/

  bool start(std::vector<std::string> dvr_options, std::vector<std::string> serve_options = {}) {
    if (!dvr.start(std::move(dvr_options))) return false;
    std::vector<std::string> args{"serve",  "--dvr",       dvr.address, "--uk", dvr.dvr_uk,
                                  "--rtsp", "127.0.0.1:0", "--linger",  "1"};
    args.insert(args.end(), serve_options.begin(), serve_options.end());
    serve = start_cli(args);
    auto l = serve->wait_for_line(Stream::kStdout, "listening on rtsp://", kDeadline);
    if (!l) {
      ADD_FAILURE() << "bridge did not start:\n" << serve->all_output();
      return false;
    }
    rtsp = l->text.substr(std::string("listening on ").size());
    return true;
  }
  std::string url(const std::string& path, const std::string& credentials = "") const {
    std::string u = rtsp;
    if (!credentials.empty()) u.insert(std::string("rtsp://").size(), credentials + "@");
    return u + path;
  }
  std::string logs() const { return serve->all_output() + "\n" + dvr.process->all_output(); }
};

struct ToolRun {
  int code = -1;
  std::string out, err;
};

ToolRun run_tool(std::vector<std::string> argv) {
  ChildProcess p;
  std::string error;
  ToolRun r;
  if (!p.start(argv, &error)) {
    r.err = error;
    return r;
  }
  auto status = p.wait_exit(kDeadline * 2);
  r.out = p.output(Stream::kStdout);
  r.err = p.output(Stream::kStderr);
  if (status && status->exited) r.code = status->code;
  return r;
}

ToolRun probe(const std::string& url) {
  return run_tool({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                   "stream=codec_name,width,height,sample_rate", "-of", "compact", url});
}

// Reads `frames` pictures without decoding them to a file: one framecrc line per picture.
std::vector<std::string> ffmpeg_args(const std::string& url, int frames) {
  return {
      "ffmpeg", "-v",   "error",     "-rtsp_transport",      "tcp", "-i",       url, "-map", "0:v",
      "-c",     "copy", "-frames:v", std::to_string(frames), "-f",  "framecrc", "-"};
}
size_t picture_lines(const std::string& framecrc) {
  size_t n = 0;
  std::istringstream in(framecrc);
  for (std::string line; std::getline(in, line);) n += !line.empty() && line[0] != '#';
  return n;
}

// The session keys the simulator opened, in order.
std::vector<std::string> opened_keys(ChildProcess& dvr) {
  std::vector<std::string> keys;
  dvr.pump(0);
  for (const auto& line : dvr.lines(Stream::kStderr)) {
    constexpr std::string_view kOpened = "session opened key=";
    if (line.rfind(kOpened, 0) == 0) {
      keys.push_back(line.substr(kOpened.size(), line.find(' ', kOpened.size()) - kOpened.size()));
    }
  }
  return keys;
}

std::string yesterday_noon() {
  const time_t t = time(nullptr) - 86400;
  tm local{};
  localtime_r(&t, &local);
  char text[32];
  strftime(text, sizeof text, "%Y%m%dT120000", &local);
  return text;
}

TEST(ServeRtsp, LiveChannelsSplitViewAndPlaybackReadAsH264) {
  Bridge b;
  ASSERT_TRUE(b.start({"--log-view-sets"}));
  struct Case {
    std::string path;
    std::string expected;  // ffprobe's compact lines
  };
  const std::vector<Case> cases{
      {"live/ch3", "stream|codec_name=h264|width=704|height=576\n"},
      {"live/split", "stream|codec_name=h264|width=704|height=576\n"},
      // Camera 1 carries its sound beside the pictures.
      {"live/ch1",
       "stream|codec_name=h264|width=704|height=576\nstream|codec_name=aac|sample_rate=8000\n"},
      {"playback/ch5?start=" + yesterday_noon(), "stream|codec_name=h264|width=704|height=576\n"},
  };
  for (const auto& c : cases) {
    ToolRun r = probe(b.url(c.path));
    EXPECT_EQ(r.code, 0) << c.path << "\n" << r.err << b.logs();
    EXPECT_EQ(r.out, c.expected) << c.path;
  }
  // The playback stream put the DVR's session into playback of camera 5.
  EXPECT_TRUE(b.dvr.process->wait_for_line(Stream::kStdout, "view set: playback channel=4", 5s))
      << b.logs();

  ToolRun r = run_tool(ffmpeg_args(b.url("live/ch3"), 100));
  EXPECT_EQ(r.code, 0) << r.err << b.logs();
  EXPECT_EQ(picture_lines(r.out), 100u) << r.out;
}

// Decoded sound as ffmpeg writes it with "-f s16le -ac 1 -ar 8000".
struct Pcm {
  static constexpr size_t kRate = 8000;
  static constexpr size_t kBlock = 160;  // 20 ms
  const std::string& bytes;
  size_t size() const { return bytes.size() / 2; }
  int operator[](size_t i) const {
    return int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
  }
  double rms(size_t from, size_t to) const {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double((*this)[i]) * (*this)[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
  }
  // What is heard of a 20 ms block: its RMS about its mean (a flat level is silence).
  double heard(size_t at) const {
    double sum = 0, squares = 0;
    for (size_t i = at; i < at + kBlock; ++i) {
      sum += (*this)[i];
      squares += double((*this)[i]) * (*this)[i];
    }
    const double mean = sum / kBlock;
    return std::sqrt(std::max(0.0, squares / kBlock - mean * mean));
  }
};

// The pitch of [from, to) and the 20 ms blocks in it that carry sound. A loaded machine makes
// the output fill gaps with a flat level, and the coding leaves noise there: the pitch is
// taken in the blocks that carry sound, with crossings counted past a margin.
double pitch_hz(const Pcm& pcm, size_t from, size_t to, size_t* sounding_blocks) {
  size_t crossings = 0, sounding = 0;
  for (size_t at = from; at + Pcm::kBlock <= to; at += Pcm::kBlock) {
    int peak = 0;
    for (size_t i = at; i < at + Pcm::kBlock; ++i) peak = std::max(peak, std::abs(pcm[i]));
    if (peak < 2000) continue;
    ++sounding;
    int side = pcm[at] > 0 ? 1 : -1;
    for (size_t i = at; i < at + Pcm::kBlock; ++i) {
      const int now = pcm[i] > 500 ? 1 : pcm[i] < -500 ? -1 : side;
      crossings += now != side;
      side = now;
    }
  }
  *sounding_blocks = sounding;
  return sounding == 0 ? 0 : double(crossings) / 2 / (double(sounding * Pcm::kBlock) / Pcm::kRate);
}

TEST(ServeRtsp, CameraOneCarriesItsToneAsAac) {
  Bridge b;
  ASSERT_TRUE(b.start({}));
  ToolRun r = run_tool({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", b.url("live/ch1"),
                        "-map", "0:a", "-t", "5", "-f", "s16le", "-ac", "1", "-ar", "8000", "-"});
  ASSERT_EQ(r.code, 0) << r.err << b.logs();
  // The last two seconds: the simulator's 440 Hz tone (a 50 ms gap each second), never the
  // 660 Hz of camera 2.
  const Pcm pcm{r.out};
  // The output counts time by the stamps; stretches the DVR's sound did not reach the
  // bridge in time leave fewer samples.
  ASSERT_GE(pcm.size(), 2u * 8000 + 4000) << "too little sound";
  size_t sounding = 0;
  const double hz = pitch_hz(pcm, pcm.size() - 16000, pcm.size(), &sounding);
  ASSERT_GE(sounding, 25u) << "no tone";
  // Blocks that hold part of a gap or a fill lower it somewhat.
  EXPECT_GT(hz, 350);
  EXPECT_LT(hz, 480);
}

// A DVR that stalls (stopped here, as a hung box) leaves the sound flat meanwhile: a player
// must never hear the last seconds over again, the sound output's looping buffer being 16384
// samples (2.048 s) long. The tone comes back with the DVR.
TEST(ServeRtsp, SoundDuringADvrOutageIsFlatNotRepeated) {
  Bridge b;
  ASSERT_TRUE(b.start({}));
  ChildProcess client;
  std::string error;
  ASSERT_TRUE(client.start({"ffmpeg",
                            "-v",
                            "error",
                            "-rtsp_transport",
                            "tcp",
                            "-i",
                            b.url("live/ch1"),
                            "-map",
                            "0:a",
                            "-t",
                            "16",
                            "-flush_packets",
                            "1",
                            "-f",
                            "s16le",
                            "-ac",
                            "1",
                            "-ar",
                            "8000",
                            "-"},
                           &error))
      << error;
  auto received = [&] {
    client.pump(100);
    return client.output(Stream::kStdout).size() / 2;
  };
  // Four seconds of sound before the DVR goes away.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (received() < 4 * Pcm::kRate && client.running() &&
         std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_GE(received(), 4 * Pcm::kRate) << client.all_output() << b.logs();
  const size_t stopped_at = received();
  {
    ASSERT_TRUE(b.dvr.process->send_signal(SIGSTOP));
    struct Resume {
      ChildProcess& dvr;
      ~Resume() { dvr.send_signal(SIGCONT); }
    } resume{*b.dvr.process};
    const auto back = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < back) received();
  }
  const auto status = client.wait_exit(kDeadline * 2);
  ASSERT_TRUE(status && status->exited && status->code == 0) << client.all_output() << b.logs();

  const Pcm pcm{client.output(Stream::kStdout)};
  constexpr size_t kLoop = 16384;
  ASSERT_GE(pcm.size(), stopped_at + 8 * Pcm::kRate) << "too little sound";
  const double tone = pcm.rms(Pcm::kRate, stopped_at);
  ASSERT_GT(tone, 3000) << "no tone before the outage";

  // The outage: the longest run of near-silent blocks from shortly before the stop on. The
  // flat level is the last sound's mean, near the middle.
  size_t run = 0, longest = 0, longest_end = 0;
  double heard_sum = 0, heard_in_longest = 0;
  for (size_t at = stopped_at - Pcm::kRate; at + Pcm::kBlock <= pcm.size(); at += Pcm::kBlock) {
    const double heard = pcm.heard(at);
    run = heard < tone / 10 ? run + Pcm::kBlock : 0;
    heard_sum = run > 0 ? heard_sum + heard : 0;
    if (run > longest) {
      longest = run;
      longest_end = at + Pcm::kBlock;
      heard_in_longest = heard_sum;
    }
  }
  const double outage = pcm.rms(longest_end - longest, longest_end);
  const double outage_heard = heard_in_longest / double(std::max<size_t>(longest / Pcm::kBlock, 1));
  EXPECT_GE(longest, 35 * Pcm::kRate / 10) << "no flat stretch for the outage";

  // No stretch equal to the sound 2.048 s earlier but flat level. The tone alone cannot tell:
  // it repeats every 50 ms, so fresh sound after a flat fill of the right length matches it
  // too, and on a loaded machine, where fills come often, marks included for a second or
  // more. A buffer played again through the outage repeats for as long as the DVR is away:
  // three seconds of it is sound played again.
  size_t same = 0, run_same = 0, longest_same = 0;
  for (size_t at = kLoop; at + Pcm::kBlock <= pcm.size(); at += Pcm::kBlock) {
    const double now = pcm.heard(at), then = pcm.heard(at - kLoop);
    if (now < tone / 10 && then < tone / 10) continue;  // flat or a mark in both
    double diff = 0;
    for (size_t i = at; i < at + Pcm::kBlock; ++i) {
      diff += double(pcm[i] - pcm[i - kLoop]) * (pcm[i] - pcm[i - kLoop]);
    }
    const bool equal = std::sqrt(diff / Pcm::kBlock) < std::max(now, then) * 0.3;
    same += equal;
    run_same = equal ? run_same + 1 : 0;
    longest_same = std::max(longest_same, run_same);
  }
  EXPECT_LT(longest_same * Pcm::kBlock, 3 * Pcm::kRate)
      << longest_same << " blocks of 20 ms in a row repeat the sound 2.048 s earlier";

  // The tone is back: the last two seconds carry it.
  size_t sounding = 0;
  const double hz = pitch_hz(pcm, pcm.size() - 2 * Pcm::kRate, pcm.size(), &sounding);
  const double after = pcm.rms(pcm.size() - 2 * Pcm::kRate, pcm.size());
  EXPECT_GE(sounding, 50u) << "no tone after the outage";
  EXPECT_GT(hz, 350);
  EXPECT_LT(hz, 480);
  EXPECT_GT(after, tone / 2);
  RecordProperty("tone_rms", std::to_string(int(tone)));
  RecordProperty("outage_rms", std::to_string(outage));
  RecordProperty("outage_heard_rms", std::to_string(outage_heard));
  RecordProperty("after_rms", std::to_string(int(after)));
  std::printf(
      "sound RMS: tone %.0f; outage %.1f (about the block means %.1f) over %.2f s; after %.0f; "
      "%zu blocks of 20 ms equal to 2.048 s earlier, %zu of them in a row\n",
      tone, outage, outage_heard, double(longest) / Pcm::kRate, after, same, longest_same);
}

// A client that moves playback with a clock range, as NVRs do: DESCRIBE, SETUP over the
// RTSP connection, PLAY with "Range: clock=...", spoken by hand since ffmpeg sends none.
class RtspConnection {
 public:
  explicit RtspConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RtspConnection() { ::close(fd_); }
  RtspConnection(const RtspConnection&) = delete;
  RtspConnection& operator=(const RtspConnection&) = delete;
  bool connected() const { return connected_; }

  // Sends a request and returns the head of its reply (interleaved data before it skipped).
  std::string request(const std::string& method, const std::string& url,
                      const std::string& headers) {
    const std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                             "\r\n" + headers + "\r\n";
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) return "";
    for (;;) {
      take_interleaved();
      const size_t end = buffer_.find("\r\n\r\n");
      if (!buffer_.empty() && buffer_[0] != '$' && end != std::string::npos) {
        std::string head = buffer_.substr(0, end + 4);
        size_t length = 0;
        if (auto at = head.find("Content-Length: "); at != std::string::npos) {
          length = std::stoul(head.substr(at + 16));
        }
        if (buffer_.size() >= end + 4 + length) {
          body_ = buffer_.substr(end + 4, length);
          buffer_.erase(0, end + 4 + length);
          return head;
        }
      }
      if (!receive()) return "";
    }
  }
  const std::string& body() const { return body_; }
  // Reads interleaved media for a while; returns the bytes seen.
  size_t read_media(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until && receive()) take_interleaved();
    return interleaved_bytes_ + buffer_.size();
  }
  // The RTP timestamps of the access units (packets with the marker bit) on channel 0.
  const std::vector<uint32_t>& unit_stamps() const { return unit_stamps_; }

 private:
  // RTP and RTCP come as '$', channel, 16-bit length, data.
  void take_interleaved() {
    while (buffer_.size() >= 4 && buffer_[0] == '$') {
      const size_t n = 4 + (size_t(uint8_t(buffer_[2])) << 8 | uint8_t(buffer_[3]));
      if (buffer_.size() < n) break;
      auto byte = [&](size_t i) { return uint32_t(uint8_t(buffer_[4 + i])); };
      if (buffer_[1] == 0 && n >= 4 + 12 && (byte(1) & 0x80) != 0) {
        unit_stamps_.push_back(byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7));
      }
      interleaved_bytes_ += n;
      buffer_.erase(0, n);
    }
  }
  bool receive() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  int cseq_ = 0;
  std::string buffer_;
  std::string body_;
  size_t interleaved_bytes_ = 0;
  std::vector<uint32_t> unit_stamps_;
};

TEST(ServeRtsp, PlayWithAClockRangeMovesPlayback) {
  Bridge b;
  ASSERT_TRUE(b.start({"--log-view-sets"}));
  const std::string day = yesterday_noon().substr(0, 8);
  const int port = std::stoi(b.rtsp.substr(b.rtsp.rfind(':') + 1));
  RtspConnection c(port);
  ASSERT_TRUE(c.connected());
  const std::string url = b.url("playback/ch2?start=" + day + "T120000");
  std::string head = c.request("DESCRIBE", url, "Accept: application/sdp\r\n");
  ASSERT_EQ(head.rfind("RTSP/1.0 200", 0), 0u) << head << b.logs();
  ASSERT_NE(c.body().find("H264"), std::string::npos) << c.body();
  const size_t base_at = head.find("Content-Base: ");
  ASSERT_NE(base_at, std::string::npos) << head;
  const std::string base = head.substr(base_at + 14, head.find("\r\n", base_at) - base_at - 14);
  head =
      c.request("SETUP", base + "stream=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
  ASSERT_EQ(head.rfind("RTSP/1.0 200", 0), 0u) << head;
  const size_t session_at = head.find("Session: ");
  ASSERT_NE(session_at, std::string::npos);
  const std::string session =
      head.substr(session_at + 9, head.find_first_of(";\r", session_at) - session_at - 9);
  const size_t sets_before = b.dvr.process->lines(Stream::kStdout).size();
  head =
      c.request("PLAY", base, "Session: " + session + "\r\nRange: clock=" + day + "T150000Z-\r\n");
  ASSERT_EQ(head.rfind("RTSP/1.0 200", 0), 0u) << head << b.logs();
  EXPECT_TRUE(b.serve->wait_for_line(Stream::kStderr, "playing from clock", 5s)) << b.logs();
  // The worker placed playback again: a new playback view set of camera 2.
  EXPECT_TRUE(b.dvr.process->wait_for_line(Stream::kStdout, "view set: playback channel=1", 10s,
                                           sets_before))
      << b.logs();
  EXPECT_GT(c.read_media(2s), 10000u);
}

int rtsp_port(const Bridge& b) { return std::stoi(b.rtsp.substr(b.rtsp.rfind(':') + 1)); }

// DESCRIBE, SETUP of the video over the connection and PLAY; empty, or the first reply that
// was no 200.
std::string play_video(RtspConnection& c, const std::string& url) {
  std::string head = c.request("DESCRIBE", url, "Accept: application/sdp\r\n");
  if (head.rfind("RTSP/1.0 200", 0) != 0) return head.empty() ? "no reply" : head;
  const size_t base_at = head.find("Content-Base: ");
  if (base_at == std::string::npos) return head;
  const std::string base = head.substr(base_at + 14, head.find("\r\n", base_at) - base_at - 14);
  head =
      c.request("SETUP", base + "stream=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
  const size_t session_at = head.find("Session: ");
  if (head.rfind("RTSP/1.0 200", 0) != 0 || session_at == std::string::npos) return head;
  const std::string session =
      head.substr(session_at + 9, head.find_first_of(";\r", session_at) - session_at - 9);
  head = c.request("PLAY", base, "Session: " + session + "\r\n");
  return head.rfind("RTSP/1.0 200", 0) == 0 ? "" : head;
}

struct TimingCase {
  const char* name;
  std::vector<std::string> dvr_options;
  uint32_t frame_ticks;  // the frame period at RTP's 90 kHz
};

class ServeTiming : public ::testing::TestWithParam<TimingCase> {};

// Players pace pictures by their RTP timestamps: every step is the DVR's frame period (a
// picture the DVR skipped may leave out a period or two), from the first picture on, and no
// two pictures share a stamp.
TEST_P(ServeTiming, PicturesAreStampedAtTheFramePeriod) {
  const TimingCase& t = GetParam();
  Bridge b;
  ASSERT_TRUE(b.start(t.dvr_options));
  RtspConnection c(rtsp_port(b));
  ASSERT_TRUE(c.connected());
  const std::string failure = play_video(c, b.url("live/ch3"));
  ASSERT_EQ(failure, "") << b.logs();
  c.read_media(6s);
  const auto& stamps = c.unit_stamps();
  ASSERT_GE(stamps.size(), 100u) << b.logs();
  constexpr uint32_t kMs = 90;
  uint32_t missing = 0;
  std::string steps;
  bool bad = false;
  for (size_t i = 1; i < stamps.size(); ++i) {
    const uint32_t step = stamps[i] - stamps[i - 1];
    const uint32_t periods = (step + t.frame_ticks / 2) / t.frame_ticks;
    const uint32_t off =
        std::max(step, periods * t.frame_ticks) - std::min(step, periods * t.frame_ticks);
    if (periods == 0 || off > kMs) bad = true;
    if (periods > 1) missing += periods - 1;
    steps += std::to_string(step) + " ";
  }
  EXPECT_FALSE(bad) << "steps (90 kHz): " << steps;
  EXPECT_LE(missing, 2u) << "steps (90 kHz): " << steps;
}

INSTANTIATE_TEST_SUITE_P(
    Standards, ServeTiming,
    // Small pictures keep the simulator's encoder on time on a loaded
    // machine: late, it numbers pictures as they come, not by slot.
    ::testing::Values(TimingCase{"pal", {"--resolution", "cif"}, 3600},
                      TimingCase{"ntsc", {"--standard", "ntsc", "--resolution", "cif"}, 3003}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A player that vanishes without a TEARDOWN leaves its media to be torn down; a new client
// that asks meanwhile, a few milliseconds later or at once, gets the stream all the same.
TEST(ServeRtsp, ADescribeRightAfterAClientVanishedGetsTheStream) {
  Bridge b;
  ASSERT_TRUE(b.start({}));
  const int port = rtsp_port(b);
  const std::string url = b.url("live/ch3");
  auto first = std::make_unique<RtspConnection>(port);
  ASSERT_EQ(play_video(*first, url), "") << b.logs();
  const auto until = std::chrono::steady_clock::now() + 120s;
  int cycles = 0;
  for (; cycles < 20 && std::chrono::steady_clock::now() < until; ++cycles) {
    first->read_media(100ms);
    first.reset();  // closed without a TEARDOWN
    std::this_thread::sleep_for(std::chrono::milliseconds(cycles % 5 * 5));
    first = std::make_unique<RtspConnection>(port);
    ASSERT_TRUE(first->connected());
    const std::string failure = play_video(*first, url);
    ASSERT_EQ(failure, "") << "cycle " << cycles << "\n" << b.logs();
  }
  EXPECT_GE(cycles, 10) << "too few cycles in the time";
}

// What recorders do first with a camera: copy its stream, sound included, into an MP4 file.
TEST(ServeRtsp, CameraOneCopiesIntoMp4WithItsSound) {
  Bridge b;
  ASSERT_TRUE(b.start({}));
  const std::string out =
      ::testing::TempDir() + "serve_copy_" + std::to_string(::getpid()) + ".mp4";
  std::remove(out.c_str());
  ToolRun r = run_tool({"ffmpeg", "-v", "error", "-y", "-rtsp_transport", "tcp", "-i",
                        b.url("live/ch1"), "-t", "4", "-c", "copy", out});
  ASSERT_EQ(r.code, 0) << r.err << b.logs();
  ToolRun p =
      run_tool({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                "stream=codec_type,codec_name,sample_rate,nb_read_packets", "-of", "compact", out});
  std::remove(out.c_str());
  ASSERT_EQ(p.code, 0) << p.err;
  std::istringstream lines(p.out);
  std::string video, audio;
  std::getline(lines, video);
  std::getline(lines, audio);
  EXPECT_EQ(video.rfind("stream|codec_name=h264|codec_type=video|", 0), 0u) << p.out;
  EXPECT_EQ(audio.rfind("stream|codec_name=aac|codec_type=audio|sample_rate=8000|", 0), 0u)
      << p.out;
  auto packets = [](const std::string& line) {
    const size_t at = line.find("nb_read_packets=");
    return at == std::string::npos ? 0 : std::stoi(line.substr(at + 16));
  };
  // Four seconds: 100 pictures, and AAC frames of 128 ms.
  EXPECT_GE(packets(video), 75) << p.out;
  EXPECT_GE(packets(audio), 20) << p.out;
}

TEST(ServeRtsp, BadPathsAndTimesAreRefused) {
  Bridge b;
  ASSERT_TRUE(b.start({}));
  const std::vector<std::pair<std::string, std::string>> cases{
      {"live/ch17", "404"},
      {"playback/split", "404"},
      {"playback/ch2", "400"},                            // no start
      {"playback/ch2?start=20261301T120000", "400"},      // month 13
      {"playback/ch2?start=2026-12-01T12:00:00", "400"},  // not the compact form
  };
  for (const auto& [path, status] : cases) {
    ToolRun r = probe(b.url(path));
    EXPECT_NE(r.code, 0) << path;
    EXPECT_NE(r.err.find(status), std::string::npos) << path << ": " << r.err;
  }
  // Nothing was asked of the DVR.
  EXPECT_TRUE(opened_keys(*b.dvr.process).empty()) << b.logs();
}

TEST(ServeRtsp, TwoClientsOnTwoChannelsAtOnceEachWithItsSession) {
  Bridge b;
  ASSERT_TRUE(b.start({"--log-view-sets"}));
  ChildProcess first, second;
  std::string error;
  ASSERT_TRUE(first.start(ffmpeg_args(b.url("live/ch2"), 75), &error)) << error;
  ASSERT_TRUE(second.start(ffmpeg_args(b.url("live/ch7"), 75), &error)) << error;
  auto s1 = first.wait_exit(kDeadline * 2);
  auto s2 = second.wait_exit(kDeadline * 2);
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(s1->code, 0) << first.all_output() << b.logs();
  EXPECT_EQ(s2->code, 0) << second.all_output() << b.logs();
  EXPECT_EQ(picture_lines(first.output(Stream::kStdout)), 75u);
  EXPECT_EQ(picture_lines(second.output(Stream::kStdout)), 75u);
  EXPECT_EQ(opened_keys(*b.dvr.process).size(), 2u) << b.logs();
  EXPECT_TRUE(b.dvr.process->wait_for_line(Stream::kStdout, "channel=1", 5s));
  EXPECT_TRUE(b.dvr.process->wait_for_line(Stream::kStdout, "channel=6", 5s));
}

TEST(ServeRtsp, AClientLeavingFreesTheDvrSessionAfterTheLinger) {
  Bridge b;
  ASSERT_TRUE(b.start({}));
  ChildProcess client;
  std::string error;
  ASSERT_TRUE(client.start(ffmpeg_args(b.url("live/ch4"), 100000), &error)) << error;
  ASSERT_TRUE(b.serve->wait_for_line(Stream::kStderr, "live/ch4: DVR session open", kDeadline))
      << b.logs();
  const auto keys = opened_keys(*b.dvr.process);
  ASSERT_EQ(keys.size(), 1u) << b.logs();
  // The session stays while the client watches.
  client.pump(1500);
  EXPECT_TRUE(client.running());
  EXPECT_FALSE(b.dvr.process->wait_for_line(Stream::kStderr, "session idle key=" + keys[0], 0ms));

  client.kill_now();  // gone without a TEARDOWN, as a crashed player
  EXPECT_TRUE(b.serve->wait_for_line(Stream::kStderr, "live/ch4: no clients for", kDeadline))
      << b.logs();
  EXPECT_TRUE(
      b.dvr.process->wait_for_line(Stream::kStderr, "session idle key=" + keys[0], kDeadline))
      << b.logs();
  // A new client opens a fresh session.
  ToolRun r = probe(b.url("live/ch4"));
  EXPECT_EQ(r.code, 0) << r.err << b.logs();
  EXPECT_EQ(opened_keys(*b.dvr.process).size(), 2u);
}

struct LimitCase {
  const char* name;
  std::vector<std::string> dvr_options;
  std::vector<std::string> serve_options;
  std::string reason;  // in the bridge's log
};

class ServeSessionLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ServeSessionLimit, AChannelBeyondTheLimitAnswers503) {
  const LimitCase& c = GetParam();
  Bridge b;
  ASSERT_TRUE(b.start(c.dvr_options, c.serve_options));
  ChildProcess watcher;
  std::string error;
  ASSERT_TRUE(watcher.start(ffmpeg_args(b.url("live/ch1"), 100000), &error)) << error;
  ASSERT_TRUE(b.serve->wait_for_line(Stream::kStderr, "live/ch1: DVR session open", kDeadline))
      << b.logs();

  ToolRun r = probe(b.url("live/ch2"));
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("503"), std::string::npos) << r.err;
  EXPECT_TRUE(b.serve->wait_for_line(Stream::kStderr, "live/ch2: refused: " + c.reason, 5s))
      << b.logs();
  // The watched channel goes on.
  watcher.pump(500);
  EXPECT_TRUE(watcher.running()) << watcher.all_output();
  // Once it is left, the other channel gets the session.
  watcher.kill_now();
  ASSERT_TRUE(b.serve->wait_for_line(Stream::kStderr, "live/ch1: DVR session closed", kDeadline))
      << b.logs();
  r = probe(b.url("live/ch2"));
  EXPECT_EQ(r.code, 0) << r.err << b.logs();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ServeSessionLimit,
    ::testing::Values(LimitCase{"dvr_refuses", {"--max-sessions", "1"}, {}, "the DVR refused"},
                      LimitCase{"bridge_limit",
                                {},
                                {"--max-sessions", "1"},
                                "the DVR's session limit (1) is reached"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A DVR that keeps the session but sends no pictures (every video record lost): the client
// gets 503 after the picture timeout instead of waiting in DESCRIBE for ever.
TEST(ServeRtsp, ASessionWithoutPicturesAnswers503AfterThePictureTimeout) {
  Bridge b;
  ASSERT_TRUE(b.start({"--fault-drop-records", "1"}, {"--picture-timeout", "2"}));
  ToolRun r = probe(b.url("live/ch3"));
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("503"), std::string::npos) << r.err << b.logs();
  EXPECT_TRUE(b.serve->wait_for_line(
      Stream::kStderr, "live/ch3: refused: no picture from the DVR in 2.0 s", kDeadline))
      << b.logs();
  EXPECT_TRUE(b.serve->wait_for_line(Stream::kStderr, "live/ch3: DVR session closed", kDeadline))
      << b.logs();
}

TEST(ServeRtsp, DigestAuthenticationRefusesAWrongPassword) {
  Bridge b;
  ASSERT_TRUE(b.start({}, {"--rtsp-user", "viewer", "--rtsp-password", "s3cret"}));
  for (const std::string credentials : {"", "viewer:wrong", "other:s3cret"}) {
    ToolRun r = probe(b.url("live/ch3", credentials));
    EXPECT_NE(r.code, 0) << credentials;
    EXPECT_NE(r.err.find("401"), std::string::npos) << credentials << ": " << r.err;
  }
  // Refused clients never reached the DVR.
  EXPECT_TRUE(opened_keys(*b.dvr.process).empty()) << b.logs();
  ToolRun r = probe(b.url("live/ch3", "viewer:s3cret"));
  EXPECT_EQ(r.code, 0) << r.err << b.logs();
  EXPECT_EQ(r.out, "stream|codec_name=h264|width=704|height=576\n");
}

TEST(ServeRtsp, HelpAndBadOptions) {
  std::string out, err;
  EXPECT_EQ(run_cli({"serve", "--help"}, &out, &err), 0);
  EXPECT_NE(out.find("live/split"), std::string::npos) << out;
  EXPECT_EQ(run_cli({"serve", "--dvr", "127.0.0.1:1", "--uk", "x", "--rtsp-user", "u"}, &out, &err),
            2);
  EXPECT_NE(err.find("--rtsp-password"), std::string::npos) << err;
  EXPECT_EQ(run_cli({"serve", "--rtsp", "127.0.0.1:0"}, &out, &err), 2);
}

}  // namespace
}  // namespace tessomar::e2e
