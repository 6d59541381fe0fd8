// The viewer's Qt sound output played into a real sound server: a PulseAudio daemon of the
// test's own with a null sink, whose monitor is recorded with parecord. The output runs in a
// child process (this test binary again), so that Qt's audio engine meets the test's server.
#include "qt_sound.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/sound.h"
#include "support/process.h"

namespace tessomar::viewer {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr double kToneHz = 441.3;  // no whole number of cycles in one buffer's length
constexpr uint32_t kMarkSamples = 400;

// The sound fed: a tone with 50 ms of silence at the start of every second.
uint8_t sample(uint64_t n) {
  if (n % 8000 < kMarkSamples) return 128;
  return uint8_t(
      std::lround(128 + 40 * std::sin(2 * std::numbers::pi * kToneHz * double(n) / 8000)));
}

// The child: plays 10 s through the Qt output, fed as the control's audio thread feeds the
// looping buffer (blocks of 512 bytes, 70 ms ahead of the play cursor).
TEST(QtSound, ChildPlaysTheTone) {
  if (std::getenv("TESSOMAR_QT_SOUND_CHILD") == nullptr)
    GTEST_SKIP() << "run by QtSound.PlaysIntoAPulseAudioSink";
  platform::Logger logger;
  auto device = qt_sound_factory(logger)();
  ASSERT_NE(device, nullptr) << "no Qt audio output";
  ASSERT_TRUE(device->start());
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    uint32_t last = 0, wraps = 0;
    uint64_t written = 0;
    std::vector<uint8_t> block(512);
    while (!done.load()) {
      const uint32_t cursor = device->play_cursor();
      if (cursor < last) ++wraps;
      last = cursor;
      const uint64_t played =
          cursor + uint64_t(wraps) * platform::kSoundBufferBytes + device->taken_ahead();
      while (written < played + 560) {
        for (uint32_t i = 0; i < 512; ++i) block[i] = sample(written + i);
        device->write(uint32_t(written % platform::kSoundBufferBytes), block.data(), 512);
        written += 512;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 11000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  done = true;
  feeder.join();
  device->stop();
  QCoreApplication::processEvents();
}

std::vector<uint8_t> wav_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() <= 44) return {};
  return {file.begin() + 44, file.end()};
}

TEST(QtSound, PlaysIntoAPulseAudioSinkWithoutReplayingTheBuffer) {
  const std::string dir = ::testing::TempDir() + "tessomar_pulse";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string socket = dir + "/native";
  const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir,
                                     "PULSE_RUNTIME_PATH=" + dir, "PULSE_SERVER=unix:" + socket};
  ChildProcess server;
  std::string error;
  if (!server.start({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                     "--use-pid-file=no", "-L", "module-null-sink sink_name=tessomar_test", "-L",
                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                    &error, env)) {
    GTEST_SKIP() << "no PulseAudio to play into (pulseaudio: " << error << ")";
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(socket) && server.running() &&
         std::chrono::steady_clock::now() < deadline) {
    server.pump(50);
  }
  if (!std::filesystem::exists(socket)) {
    GTEST_SKIP() << "PulseAudio did not start:\n" << server.all_output();
  }

  const std::string wav = dir + "/monitor.wav";
  ChildProcess recorder;
  if (!recorder.start({"parecord", "--device=tessomar_test.monitor", "--rate=8000", "--channels=1",
                       "--format=u8", "--file-format=wav", wav},
                      &error, env)) {
    GTEST_SKIP() << "no parecord (" << error << ")";
  }
  ChildProcess player;
  ASSERT_TRUE(player.start({"/proc/self/exe", "--gtest_filter=QtSound.ChildPlaysTheTone"}, &error,
                           [&] {
                             auto e = env;
                             e.push_back("TESSOMAR_QT_SOUND_CHILD=1");
                             e.push_back("QT_QPA_PLATFORM=offscreen");
                             return e;
                           }()))
      << error;
  const auto status = player.wait_exit(60s);
  ASSERT_TRUE(status.has_value()) << player.all_output();
  EXPECT_EQ(status->code, 0) << player.all_output();
  recorder.send_signal(SIGINT);
  recorder.wait_exit(10s);
  server.send_signal(SIGTERM);
  server.wait_exit(10s);

  std::vector<uint8_t> s = wav_samples(wav);
  // From the first sound on.
  size_t first = 0;
  while (first < s.size() && std::abs(int(s[first]) - 128) <= 2) ++first;
  s.erase(s.begin(), s.begin() + ptrdiff_t(first));
  ASSERT_GT(s.size(), 9u * 8000) << "less than 9 s of sound recorded\n" << player.all_output();
  s.resize(std::min<size_t>(s.size(), 9 * 8000));
  // Sound all through: no 100 ms without the tone (the marks are 50 ms).
  int silent = 0;
  for (size_t i = 0; i + 800 <= s.size(); i += 800) {
    bool flat = true;
    for (size_t k = i; k < i + 800; ++k) flat = flat && std::abs(int(s[k]) - 128) <= 2;
    silent += flat;
  }
  EXPECT_EQ(silent, 0) << "100 ms stretches without sound";

  // The tone: crossings of a band around the middle, over the samples that move.
  int crossings = 0, side = 0;
  size_t moving = 0;
  for (uint8_t v : s) {
    if (std::abs(int(v) - 128) > 2) ++moving;
    const int now = v > 136 ? 1 : v < 120 ? -1 : 0;
    if (now != 0 && now != side) {
      if (side != 0) ++crossings;
      side = now;
    }
  }
  EXPECT_NEAR(crossings / 2.0 / (double(moving) / 8000), kToneHz, 25);
  // The marks: flat stretches of about 50 ms, one a second.
  int marks = 0;
  size_t run = 0;
  for (uint8_t v : s) {
    if (std::abs(int(v) - 128) <= 2) {
      ++run;
    } else {
      if (run >= 330 && run <= 470) ++marks;
      run = 0;
    }
  }
  EXPECT_GE(marks, 8);
  // No 512-byte block of sound equal to the one a buffer's length (2.048 s) before it.
  int repeats = 0;
  for (size_t i = platform::kSoundBufferBytes; i + 512 <= s.size(); i += 512) {
    bool flat = true, same = true;
    for (size_t k = i; k < i + 512; ++k) {
      flat = flat && std::abs(int(s[k]) - 128) <= 2;
      same = same && std::abs(int(s[k]) - int(s[k - platform::kSoundBufferBytes])) <= 2;
    }
    repeats += !flat && same;
  }
  EXPECT_EQ(repeats, 0);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessomar::viewer
