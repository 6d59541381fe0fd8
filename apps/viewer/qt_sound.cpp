#include "qt_sound.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace tessomar::viewer {

namespace {

using platform::kSoundBufferBytes;

// The sink's own buffer: it takes at most this much ahead of what it plays, so the play
// cursor it reports stays close to what is heard.
constexpr qsizetype kSinkBufferBytes = 1024;

// What the sink pulls: the bytes the output wrote, in order and each once. Before a pull the
// sink's backlog (what it took but has not played) moves the play cursor on.
class LoopReader final : public QIODevice {
 public:
  LoopReader(std::shared_ptr<platform::PullSoundBuffer> buffer, QAudioSink* sink)
      : buffer_(std::move(buffer)), sink_(sink) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return qint64(platform::PullSoundBuffer::kFlatLead) + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* data, qint64 max) override {
    const qsizetype held = std::max<qsizetype>(0, sink_->bufferSize() - sink_->bytesFree());
    return buffer_->pull(reinterpret_cast<uint8_t*>(data),
                         uint32_t(std::min<qint64>(max, kSoundBufferBytes)), uint32_t(held));
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::shared_ptr<platform::PullSoundBuffer> buffer_;
  QAudioSink* sink_;  // the reader's parent
};

QAudioFormat output_format() {
  QAudioFormat f;
  f.setSampleRate(int(platform::kSoundSampleRate));
  f.setChannelCount(1);
  f.setSampleFormat(QAudioFormat::UInt8);
  return f;
}

// Runs `f` on the user-interface thread, later; nothing when the application has gone.
template <typename F>
void on_ui_thread(F&& f) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr) QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::QueuedConnection);
}

class QtSoundDevice final : public platform::SoundDevice {
 public:
  explicit QtSoundDevice(QAudioDevice output) : output_(std::move(output)) {}
  ~QtSoundDevice() override { stop(); }

  bool start() override {
    buffer_->restart();
    if (sink_) return true;
    sink_ = std::make_shared<QPointer<QAudioSink>>();
    on_ui_thread([sink = sink_, buffer = buffer_, output = output_] {
      auto* s = new QAudioSink(output, output_format());
      s->setBufferSize(kSinkBufferBytes);
      auto* reader = new LoopReader(buffer, s);
      reader->setParent(s);
      s->start(reader);
      *sink = s;
    });
    return true;
  }

  void stop() override {
    if (!sink_) return;
    // Queued after the start, so the sink exists by the time this runs.
    on_ui_thread([sink = std::move(sink_)] {
      if (*sink) {
        (*sink)->stop();
        (*sink)->deleteLater();
      }
    });
    sink_.reset();
  }

  uint32_t play_cursor() override { return buffer_->play_cursor(); }

  bool write(uint32_t offset, const uint8_t* data, uint32_t n) override {
    buffer_->write(offset, data, n);
    return true;
  }
  // The sink never plays unwritten bytes.
  void clear_ahead(uint32_t, uint8_t, uint32_t) override {}

 private:
  QAudioDevice output_;
  std::shared_ptr<platform::PullSoundBuffer> buffer_ =
      std::make_shared<platform::PullSoundBuffer>();
  // Only dereferenced on the user-interface thread.
  std::shared_ptr<QPointer<QAudioSink>> sink_;
};

}  // namespace

platform::SoundDeviceFactory qt_sound_factory(const platform::Logger& logger) {
  const QAudioDevice output = QMediaDevices::defaultAudioOutput();
  if (output.isNull()) {
    logger.warning("sound: no audio output device, the sound stays silent");
    return [] { return nullptr; };
  }
  if (!output.isFormatSupported(output_format())) {
    logger.warning("sound: the output device \"" + output.description().toStdString() +
                   "\" cannot play 8 kHz 8-bit mono, the sound stays silent");
    return [] { return nullptr; };
  }
  return [output] { return std::make_unique<QtSoundDevice>(output); };
}

}  // namespace tessomar::viewer
