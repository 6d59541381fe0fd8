#include "recording/backup_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/bytes.h"
#include "platform/devtime.h"
#include "recording/movie_writer.h"
#include "video/frame_record.h"
#include "video/parameter_sets.h"
#include "video/viewer.h"

namespace tessomar::recording {

namespace {

constexpr size_t kTimeOffsetAt = 28;
constexpr size_t kFrameTypeAt = 15;
// Key frames are previewed at most this often: nobody sees more while a backup runs at many
// times real time, and each decode costs what several pictures' copying does.
constexpr uint32_t kPreviewIntervalMs = 100;
constexpr const char* kCaption = "Backup";

bool is_picture(const video::PictureHeader& h) { return h.contentType() == video::kContentVideo; }
bool is_key_picture(const video::PictureHeader& h) {
  return is_picture(h) && ((h.byte15 >> 4) & 3) == 0;
}
uint32_t size_code(const video::PictureHeader& h) {
  return uint32_t(h.heightMbs) << 8 | h.widthMbs;
}

bool parse_header(std::span<const uint8_t> item, video::PictureHeader& h) {
  return video::PictureHeader::parse(item, h);
}

// Later files of a backup never take the name of a file already there: at most this many
// numbers are tried past the one due.
constexpr uint32_t kMaxNameTries = 1000;
// How often (ms) a file being written is checked for having been moved or deleted.
constexpr uint32_t kFileCheckMs = 1000;

// Why writes to an existing file fail, as far as the system tells.
std::string write_failure_reason(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return std::strerror(errno);
  std::fclose(f);
  return "the disk may be full";
}

}  // namespace

bool movie_file_closed(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::array<uint8_t, 8> b{};
  bool ok = std::fseek(f, 40, SEEK_SET) == 0 && std::fread(b.data(), 1, 4, f) == 4;
  if (ok) {
    const uint32_t mdat = platform::load_u32be(b.data());
    ok = mdat >= 8 && std::fseek(f, long(40) + long(mdat), SEEK_SET) == 0 &&
         std::fread(b.data(), 1, 8, f) == 8 && std::memcmp(&b[4], "moov", 4) == 0;
  }
  std::fclose(f);
  return ok;
}

namespace {

// video::Viewer as the job's item source.
class ViewerItems final : public BackupItemSource {
 public:
  explicit ViewerItems(video::Viewer& v) : v_(v) {}
  bool has_frame_buffer() const override { return v_.has_buffers(); }
  std::span<uint8_t> waiting_item() override { return v_.waiting_item(); }
  void drop_waiting_item() override { v_.consume_waiting_frame(); }
  void set_display_time(uint32_t t) override { v_.set_display_time(t); }
  void resync_channel(uint32_t c) override { v_.mark_resync(c); }
  void preview_key_frame(std::span<const uint8_t> unit) override {
    v_.preview_key_frame(unit.data(), uint32_t(unit.size()));
  }

 private:
  video::Viewer& v_;
};

}  // namespace

std::string defaultBackupName(uint32_t channel_number, uint32_t t, uint32_t device_now) {
  const platform::LocalDateTime d = platform::date_from_seconds(t);
  char text[96];
  std::snprintf(text, sizeof text, "ch%02u_%4d%02d%02d_%02d%02d%02d_%09u.mov", channel_number,
                d.year, d.month, d.day, d.hour, d.minute, d.second, device_now);
  return text;
}

int32_t choose_time_offset(const std::array<int32_t, kLeadPictures>& o) {
  const bool believable = std::all_of(o.begin(), o.end(), [](int32_t v) {
    return int64_t(v) <= kMaxTimeOffset && int64_t(v) >= -kMaxTimeOffset;
  });
  if (!believable) return o[0] == o[1] || o[0] == o[2] ? o[2] : 0;
  if (o[0] == o[1] || o[0] == o[2]) return o[0];
  if (o[1] == o[2]) return o[1];
  return o[2];
}

std::string numbered_file_name(std::string_view name, uint32_t n) {
  // The file name's last ".mov": a folder or an earlier part of the name may hold one too.
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = name.rfind(".mov");
  if (dot == std::string_view::npos || dot < base) return {};
  std::string out(name.substr(0, dot));
  if (n > 0) out += "(" + std::to_string(n) + ")";
  return out + ".mov";
}

BackupJob::BackupJob(const BackupJobServices& s, BackupJobHooks hooks)
    : modes_(s.modes),
      session_(s.session),
      session_key_(s.session_key),
      writer_(s.writer),
      dialogs_(s.dialogs),
      clock_(s.clock),
      logger_(s.logger),
      hooks_(std::move(hooks)),
      lead_buffer_(new uint8_t[kLeadBufferSize]) {}

BackupJob::~BackupJob() = default;

uint32_t BackupJob::window_start() const {
  return platform::load_u32le(&session_.backup[channels::kBackupStart]);
}
uint32_t BackupJob::window_end() const {
  return platform::load_u32le(&session_.backup[channels::kBackupEnd]);
}
uint32_t BackupJob::backup_channel() const {
  return platform::load_u32le(&session_.backup[channels::kBackupChannel]);
}
uint32_t BackupJob::device_now() const { return platform::deviceTimeNow(clock_); }

bool BackupJob::session_waits() const {
  return session_.mode != channels::kModeBackup ||
         int32_t(platform::load_u32le(&session_.backup[channels::kBackupState])) !=
             channels::kBackupRunning;
}

bool BackupJob::silent_too_long() const { return clock_.now_ms() - last_activity_ > kSilenceMs; }

BackupEnd BackupJob::silence_end() {
  // Repeats only, or nothing after catching up with the present: the DVR is there and has
  // no more recording for this window.
  if (!picture_mark_.set || (!repeats_since_advance_ && !caught_up_)) return BackupEnd::kSilence;
  const std::string shown = platform::timeText(last_picture_shown_);
  const std::string text = "the DVR has no recording after " + shown.substr(shown.size() - 8);
  logger_.warning("backup: " + text);
  dialogs_.message_box(text, kCaption);
  return BackupEnd::kNoRecording;
}

bool BackupJob::fresh(std::span<const uint8_t> item) {
  video::PictureHeader h;
  if (!parse_header(item, h)) return true;  // the writer refuses it
  const uint32_t f = h.frameNumber;
  if (is_picture(h)) {
    if (picture_mark_.set && !picture_mark_.before(h.time, f)) {
      ++repeated_;
      picture_waits_for_key_ = true;
      repeats_since_advance_ = true;
      return false;
    }
    picture_mark_ = {h.time, f, true};
    // Predicted pictures of a stream sent again refer to the repeats just dropped.
    if (picture_waits_for_key_ && !is_key_picture(h)) return false;
    picture_waits_for_key_ = false;
    last_picture_shown_ = h.time + h.timeOffset;
    caught_up_ = uint64_t(last_picture_shown_) + kPresentSlackSeconds >= device_now();
  } else if (h.contentType() == video::kContentAudio) {
    audio_seen_ = true;
    if (audio_mark_.set && !audio_mark_.before(h.time, f)) {
      repeats_since_advance_ = true;
      return false;
    }
    audio_mark_ = {h.time, f, true};
  } else {
    return true;
  }
  repeats_since_advance_ = false;
  last_activity_ = clock_.now_ms();
  return true;
}

bool BackupJob::add_lead(std::span<const uint8_t> item) {
  // A full lead list has no further room: the item is dropped.
  if (lead_count_ >= kLeadItemCount || item.size() > kLeadBufferSize - lead_bytes_) return false;
  std::copy(item.begin(), item.end(), lead_buffer_.get() + lead_bytes_);
  lead_items_[lead_count_++] = {lead_bytes_, uint32_t(item.size())};
  lead_bytes_ += uint32_t(item.size());
  video::PictureHeader h;
  if (parse_header(item, h) && is_picture(h)) {
    if (lead_pictures_ < kLeadPictures) lead_offsets_[lead_pictures_++] = int32_t(h.timeOffset);
    // A file that ends with the window need not wait for three pictures.
    if (uint64_t(h.time) + h.timeOffset >= window_end()) lead_reaches_end_ = true;
  }
  return true;
}

void BackupJob::clear_lead() {
  lead_count_ = 0;
  lead_bytes_ = 0;
  lead_pictures_ = 0;
  lead_reaches_end_ = false;
  carrying_ = false;
}

void BackupJob::setBackupState(int state) {
  const JobState next = JobState(state);
  // The user's stop between two files of a split (the last one closed, the next not begun):
  // there is no next file, and the backup ends as after a stop within a file.
  if (next == JobState::kCloseFile && state_ == JobState::kClosed && file_number() != 0) {
    file_number() = 0;
    if (end_reason_ == BackupEnd::kNone) end_reason_ = BackupEnd::kStopped;
    if (hooks_.key_form_finished) hooks_.key_form_finished();
    finishBackupFiles();
    return;
  }
  // A stop with no backup running (the key form's handshake may send one) changes nothing.
  if (next == JobState::kCloseFile && (state_ == JobState::kIdle || state_ == JobState::kClosed))
    return;
  // Likewise a stop of a backup that never started (a refused Save dialog).
  if (next == JobState::kClosed && state_ == JobState::kIdle) return;
  if (next == JobState::kCloseFile) {
    // The user's stop: the current file is the last, whatever number it has (also when it
    // is already closing for a split).
    file_number() = 0;
    if (end_reason_ == BackupEnd::kNone) end_reason_ = BackupEnd::kStopped;
  }
  if (next == JobState::kClosed &&
      (state_ == JobState::kWrite || state_ == JobState::kCollectLead ||
       state_ == JobState::kDrainAudio)) {
    // A mode switch while a file is open: the file is closed properly, not left without its
    // movie atom.
    file_number() = 0;
    if (end_reason_ == BackupEnd::kNone) end_reason_ = BackupEnd::kStopped;
    state_ = JobState::kCloseFile;
    struct NoItems final : BackupItemSource {
      bool has_frame_buffer() const override { return false; }
      std::span<uint8_t> waiting_item() override { return {}; }
      void drop_waiting_item() override {}
      void set_display_time(uint32_t) override {}
      void resync_channel(uint32_t) override {}
      void preview_key_frame(std::span<const uint8_t>) override {}
    } none;
    close_file(none);
  }
  if (next == JobState::kStartFile) {
    end_reason_ = BackupEnd::kNone;
    last_end_ = BackupEnd::kNone;
    failure_.clear();
    files_.clear();
    restart_offset_ = 0;
    next_file_start_ = 0;
    picture_mark_ = {};
    audio_mark_ = {};
    picture_waits_for_key_ = false;
    repeats_since_advance_ = false;
    caught_up_ = false;
    repeated_ = 0;
    last_picture_shown_ = 0;
    audio_seen_ = false;
    clear_lead();
    name_number_ = 0;
  }
  state_ = next;
}

void BackupJob::finish_now() {
  struct NoItems final : BackupItemSource {
    bool has_frame_buffer() const override { return false; }
    std::span<uint8_t> waiting_item() override { return {}; }
    void drop_waiting_item() override {}
    void set_display_time(uint32_t) override {}
    void resync_channel(uint32_t) override {}
    void preview_key_frame(std::span<const uint8_t>) override {}
  } none;
  if (state_ == JobState::kIdle) return;
  if (state_ == JobState::kClosed) {
    // Between two files: the one closed last is the backup's last.
    if (file_number() != 0) setBackupState(int(JobState::kCloseFile));
  } else {
    file_number() = 0;
    if (end_reason_ == BackupEnd::kNone) end_reason_ = BackupEnd::kStopped;
    state_ = JobState::kCloseFile;
    close_file(none);
  }
  closed(none);
}

int BackupJob::startBackup() {
  int result = chooseBackupFile();
  if (result == 1) {
    if (hooks_.key_form_started) hooks_.key_form_started();
  } else {
    if (hooks_.key_form_refused) hooks_.key_form_refused();
    files_made_ = 0;
  }
  modes_.StartStopBackup(session_, result, result == 1 ? chosen_name_ : std::string());
  if (result == 1) {
    // StartStopBackup refuses an empty window and too long a name.
    result = int32_t(platform::load_u32le(&session_.backup[channels::kBackupState])) ==
                     channels::kBackupRunning
                 ? 1
                 : 0;
    if (result == 0 && hooks_.key_form_refused) hooks_.key_form_refused();
  }
  return result;
}

int BackupJob::chooseBackupFile() {
  const uint32_t n = modes_.backup_job().file_counter;
  if (n == 0 && state_ == JobState::kStartFile) return 0;
  if (n > 0) {
    // Later files are named after the first, in its folder, without asking.
    const std::string next = numbered_file_name(proposed_name_, n);
    if (next.empty()) return 0;
    proposed_name_ = next;
    return 1;
  }
  proposed_name_ = defaultBackupName(backup_channel() + 1, window_start(), device_now());
  platform::FileDialogRequest request;
  request.filter = kSaveFilter;
  request.default_name = proposed_name_;
  std::optional<std::string> chosen = dialogs_.save_file(request);
  if (!chosen || chosen->empty()) return 0;
  std::filesystem::path path(*chosen);
  // The dialog's default extension: a name typed without one gets ".mov".
  if (!path.has_extension()) path += std::string(".") + kSaveExtension;
  const std::string text = path.string();
  if (numbered_file_name(text, 0).empty()) {
    dialogs_.message_box(
        "A backup is written to a QuickTime file: the name must end in .mov (\"" + text + "\").",
        kCaption);
    logger_.warning("backup refused: no .mov in \"" + text + "\"");
    return 0;
  }
  if (text.size() >= kFileNameSize) {
    dialogs_.message_box("The file name is too long (at most 1023 characters).", kCaption);
    return 0;
  }
  chosen_name_ = text;
  first_folder_ = path.parent_path().string();
  if (hooks_.show_file_name) hooks_.show_file_name(path.filename().string());
  return 1;
}

void BackupJob::finishBackupFiles() {
  if (file_number() != 0) return;
  if (hooks_.open_folders) hooks_.open_folders(files_);
  files_made_ = 0;
}

void BackupJob::stop(BackupEnd why) {
  file_number() = 0;
  state_ = JobState::kCloseFile;
  if (end_reason_ == BackupEnd::kNone) end_reason_ = why;
}

void BackupJob::write_error(const std::string& path, const std::string& what) {
  failure_ = "could not " + what + " \"" + path + "\"";
  logger_.error("backup: " + failure_);
  write_failed_ = true;
  stop(BackupEnd::kWriteError);
}

int BackupJob::serviceBackup(video::Viewer& viewer) {
  ViewerItems items(viewer);
  return serviceBackup(items);
}

int BackupJob::serviceBackup(BackupItemSource& viewer) {
  switch (state_) {
    case JobState::kIdle:
      // Nothing to write to: items are consumed so that the stream is not held.
      if (!viewer.waiting_item().empty()) viewer.drop_waiting_item();
      return 0;
    case JobState::kStartFile:
      return start_file(viewer);
    case JobState::kAwaitWatermark:
    case JobState::kCollectLead:
    case JobState::kWrite:
      if (session_waits()) {
        // Paused: the waiting item is held (the DVR holds the rest), and the silence does not
        // count.
        last_activity_ = clock_.now_ms();
        return viewer.waiting_item().empty() ? 0 : 1;
      }
      if (state_ == JobState::kAwaitWatermark) return await_watermark(viewer);
      if (state_ == JobState::kCollectLead) return collect_lead(viewer);
      return write_item(viewer);
    case JobState::kDrainAudio:
      return drain_audio(viewer);
    case JobState::kCloseFile:
      return close_file(viewer);
    case JobState::kClosed:
      return closed(viewer);
  }
  return 0;
}

int BackupJob::start_file(BackupItemSource& viewer) {
  writer_.clear_watermark_seed();
  writer_.requestWatermark(session_key_ ? session_key_() : 0, backup_channel());
  watermark_deadline_ = device_now() + kWatermarkWaitSeconds;
  write_failed_ = false;
  state_ = JobState::kAwaitWatermark;
  // An item kept for the next file waits with it.
  return viewer.waiting_item().empty() ? 0 : 1;
}

int BackupJob::await_watermark(BackupItemSource& viewer) {
  if (writer_.watermark_seed() == 0 && device_now() < watermark_deadline_) {
    // Items wait with the watermark: none of the window is lost.
    return viewer.waiting_item().empty() ? 0 : 1;
  }
  const std::string name(modes_.backup_job().file_name.data());
  const uint32_t n = file_number();
  current_file_ = numbered_file_name(name, n);
  if (current_file_.empty()) {
    failure_ = "the file name \"" + name + "\" does not end in .mov";
    dialogs_.message_box("Backup stopped: " + failure_ + ".", kCaption);
    stop(BackupEnd::kBadName);
    return 1;
  }
  // The first file is the one the user chose; a later one takes the next number no file
  // has yet.
  int error = 0;
  if (n == 0) {
    error = writer_.create_file(current_file_, true);
  } else {
    uint32_t number = std::max(n, name_number_ + 1);
    for (uint32_t tries = 0;; ++tries, ++number) {
      current_file_ = numbered_file_name(name, number);
      error = writer_.create_file(current_file_, false);
      if (error != EEXIST || tries == kMaxNameTries) break;
    }
    name_number_ = number;
  }
  if (error != 0) {
    write_error(current_file_, "create");
    failure_ += " (" + std::string(std::strerror(error)) + ")";
    dialogs_.message_box("Backup stopped: " + failure_ + ".", kCaption);
    current_file_.clear();
    return 1;
  }
  file_open_ = true;
  last_file_check_ = clock_.now_ms();
  last_activity_ = clock_.now_ms();
  uint32_t start = window_start();
  if (next_file_start_ != 0) {
    // The key frame that closed the last file opens this one: the files tile the window.
    start = next_file_start_;
  } else if (restart_offset_ != 0) {
    start += restart_offset_;
  } else if (n > 0) {
    start += kSplitSeconds * n - 1;
  }
  next_file_start_ = 0;
  writer_.beginMovie(start, window_end());
  // The items carried over from the last file are this file's first.
  if (!carrying_) clear_lead();
  carrying_ = false;
  size_codes_ = 0;
  state_ = JobState::kCollectLead;
  if (n == 0) {
    // The viewer flushed everything when the backup started: what waits now is the window's
    // first item and goes into the file.
    viewer.set_display_time(start);
    return viewer.waiting_item().empty() ? 0 : collect_lead(viewer);
  }
  return 1;
}

std::span<uint8_t> BackupJob::take_item(BackupItemSource& viewer, int& result) {
  result = 0;
  if (silent_too_long()) {
    stop(silence_end());
    result = 1;
    return {};
  }
  std::span<uint8_t> item = viewer.waiting_item();
  if (item.empty()) return {};
  if (!viewer.has_frame_buffer()) {
    stop(BackupEnd::kStopped);
    result = 1;
    return {};
  }
  if (!fresh(item)) {
    viewer.drop_waiting_item();
    return {};
  }
  return item;
}

int BackupJob::collect_lead(BackupItemSource& viewer) {
  if (lead_pictures_ < kLeadPictures && !lead_reaches_end_) {
    int result = 0;
    std::span<uint8_t> item = take_item(viewer, result);
    if (item.empty()) return result;
    add_lead(item);
    viewer.drop_waiting_item();
    // The viewer goes on with the next item: the pictures are collected as fast as the
    // sound that comes with them.
    if (lead_pictures_ < kLeadPictures && !lead_reaches_end_) return 0;
  }
  state_ = JobState::kWrite;
  if (flush_lead(false) != LeadFlush::kDone) return 1;
  // The next item goes to the writer directly.
  return write_item(viewer);
}

BackupJob::LeadFlush BackupJob::flush_lead(bool closing) {
  // Fewer than three pictures (a file closing early): the last one counts for the missing.
  for (uint32_t i = lead_pictures_; i < kLeadPictures; ++i)
    lead_offsets_[i] = lead_pictures_ > 0 ? lead_offsets_[lead_pictures_ - 1] : 0;
  time_offset_ = choose_time_offset(lead_offsets_);
  writer_.shiftWindow(time_offset_);
  const uint32_t count = lead_count_;
  lead_count_ = 0;
  // Sound that came before the file's first key frame is written right behind it, where the
  // writer has a clock to place it by; in the order it came it would be skipped.
  std::array<uint32_t, kLeadItemCount> order{};
  uint32_t first_key = count;
  for (uint32_t i = 0; i < count && first_key == count; ++i) {
    video::PictureHeader lh;
    const std::span<const uint8_t> lead(lead_buffer_.get() + lead_items_[i].offset,
                                        lead_items_[i].length);
    if (parse_header(lead, lh) && is_key_picture(lh) && lh.time >= writer_.window_start())
      first_key = i;
  }
  uint32_t ordered = 0;
  auto is_audio = [&](uint32_t i) {
    video::PictureHeader lh;
    const std::span<const uint8_t> lead(lead_buffer_.get() + lead_items_[i].offset,
                                        lead_items_[i].length);
    return parse_header(lead, lh) && lh.contentType() == video::kContentAudio;
  };
  for (uint32_t i = 0; i < first_key; ++i)
    if (!is_audio(i)) order[ordered++] = i;
  if (first_key < count) order[ordered++] = first_key;
  for (uint32_t i = 0; i < first_key && first_key < count; ++i)
    if (is_audio(i)) order[ordered++] = i;
  for (uint32_t i = first_key + 1; i < count; ++i) order[ordered++] = i;
  if (first_key == count) {
    for (uint32_t i = 0; i < count; ++i)
      if (is_audio(i)) order[ordered++] = i;
  }
  for (uint32_t n = 0; n < ordered; ++n) {
    const uint32_t i = order[n];
    std::span<uint8_t> lead(lead_buffer_.get() + lead_items_[i].offset, lead_items_[i].length);
    if (lead.size() >= video::kPictureHeaderSize)
      platform::store_u32le(&lead[kTimeOffsetAt], uint32_t(time_offset_));
    const int r = writer_.checkItem(lead);
    video::PictureHeader lh;
    const bool ok = parse_header(lead, lh);
    if (ok && is_picture(lh) && size_codes_ == 0) size_codes_ = size_code(lh);
    if (r == kItemRefused) {
      if (!closing) stop(BackupEnd::kLimit);
      return LeadFlush::kStopped;
    }
    if (r == kItemSplit && ok && is_key_picture(lh)) {
      if (closing) return LeadFlush::kStopped;
      ++file_number();
      ++files_made_;
      state_ = JobState::kCloseFile;
      return LeadFlush::kStopped;
    }
    const int appended = writer_.appendItems(lead);
    if (writer_.disk_full()) {
      if (!closing) stop(BackupEnd::kDiskFull);
      return LeadFlush::kStopped;
    }
    if (writer_.write_failed()) {
      if (!closing) write_error(current_file_, "write");
      return LeadFlush::kStopped;
    }
    if (appended == 0) {
      if (!closing) {
        file_number() = 0;
        if (end_reason_ == BackupEnd::kNone) end_reason_ = BackupEnd::kComplete;
        begin_drain({}, {lh.time, lh.frameNumber, true});
      }
      return LeadFlush::kStopped;
    }
  }
  return LeadFlush::kDone;
}

int BackupJob::write_item(BackupItemSource& viewer) {
  int result = 0;
  std::span<uint8_t> item = take_item(viewer, result);
  if (item.empty()) return result;
  if (item.size() >= video::kPictureHeaderSize)
    platform::store_u32le(&item[kTimeOffsetAt], uint32_t(time_offset_));
  video::PictureHeader h;
  const bool parsed = parse_header(item, h);
  int r = writer_.checkItem(item);
  if (r == kItemRefused) {
    stop(BackupEnd::kLimit);
    return 1;
  }
  if (r == kItemFits && parsed && is_picture(h) && size_codes_ != 0 &&
      size_code(h) != size_codes_) {
    r = 2;
  }
  if ((r == kItemSplit || r == 2) && parsed && is_key_picture(h)) {
    // The key frame ends this file and opens the next, whose window starts with its second:
    // consecutive files tile the window.
    ++file_number();
    ++files_made_;
    const uint32_t shown = h.time + uint32_t(time_offset_);
    if (r == 2 && shown > window_start()) restart_offset_ = shown - window_start();
    next_file_start_ = shown;
    clear_lead();
    add_lead(item);
    carrying_ = true;
    viewer.drop_waiting_item();
    begin_drain({h.time, h.frameNumber, true}, {});
    return 1;
  }
  if (r == 2) {
    // A predicted picture of the new size cannot be written, nor open the next file.
    viewer.drop_waiting_item();
    return 0;
  }
  std::array<uint8_t, 4> payload_start{};
  const bool key = parsed && is_key_picture(h);
  if (key && item.size() >= video::kPictureHeaderSize + 4) {
    std::copy_n(item.begin() + video::kPictureHeaderSize, 4, payload_start.begin());
  }
  const int appended = writer_.appendItems(item);
  if (writer_.disk_full()) {
    // The media data ends here; the room kept for the closing bytes closes the file.
    viewer.drop_waiting_item();
    stop(BackupEnd::kDiskFull);
    return 1;
  }
  if (writer_.write_failed()) {
    viewer.drop_waiting_item();
    write_error(current_file_, "write");
    return 1;
  }
  if (clock_.now_ms() - last_file_check_ >= kFileCheckMs) {
    last_file_check_ = clock_.now_ms();
    if (writer_.file_moved()) {
      viewer.drop_waiting_item();
      stop(BackupEnd::kWriteError);
      return 1;
    }
  }
  if (key && item.size() >= video::kPictureHeaderSize + 4) {
    // The writer rewrote the payload's length word for the file; the decoder takes the
    // original.
    std::copy(payload_start.begin(), payload_start.end(), item.begin() + video::kPictureHeaderSize);
    preview(viewer, item);
  }
  viewer.drop_waiting_item();
  if (appended == 0) {
    file_number() = 0;
    if (end_reason_ == BackupEnd::kNone) end_reason_ = BackupEnd::kComplete;
    begin_drain({}, {h.time, h.frameNumber, true});
    return 1;
  }
  return 0;
}

void BackupJob::begin_drain(const Mark& split, const Mark& last) {
  drain_split_ = split;
  drain_last_ = last.set ? last : split;
  drain_took_audio_ = false;
  drain_reached_ =
      !audio_seen_ || !drain_last_.set || !drain_last_.after(audio_mark_.t, audio_mark_.f);
  drain_started_ms_ = clock_.now_ms();
  state_ = JobState::kDrainAudio;
}

int BackupJob::drain_audio(BackupItemSource& viewer) {
  // The video step waits meanwhile (result 1 with no item), so that the frame buffer is free
  // for the sound still in the audio ring.
  std::span<uint8_t> waiting = viewer.waiting_item();
  if (waiting.empty()) {
    // A whole audio pass since the last call brought nothing: the ring is empty. The sound
    // of the last picture may still be on its way; it is given a moment.
    if (drain_took_audio_) {
      drain_took_audio_ = false;
      return 1;
    }
    if (!drain_reached_ && clock_.now_ms() - drain_started_ms_ < kAudioGraceMs) return 1;
    state_ = JobState::kCloseFile;
    return close_file(viewer);
  }
  drain_took_audio_ = true;
  int result = 0;
  std::span<uint8_t> item = take_item(viewer, result);
  if (item.empty()) return result;
  video::PictureHeader h;
  const bool parsed = parse_header(item, h);
  const bool sound = parsed && h.contentType() == video::kContentAudio;
  if (sound && !drain_last_.after(h.time, h.frameNumber)) drain_reached_ = true;
  if (drain_split_.set && parsed && !drain_split_.after(h.time, h.frameNumber)) {
    // From the key frame that opens the next file on: the next file's.
    add_lead(item);
  } else if (sound) {
    platform::store_u32le(&item[kTimeOffsetAt], uint32_t(time_offset_));
    if (writer_.checkItem(item) != kItemRefused) writer_.appendItems(item);
    if (writer_.write_failed()) {
      viewer.drop_waiting_item();
      write_error(current_file_, "write");
      return 1;
    }
  }
  // A picture behind the window's last one has no file.
  viewer.drop_waiting_item();
  return 0;
}

void BackupJob::preview(BackupItemSource& viewer, std::span<uint8_t> item) {
  const uint32_t now = clock_.now_ms();
  if (previewed_ && now - last_preview_ms_ < kPreviewIntervalMs) return;
  video::PictureHeader h;
  if (!parse_header(item, h)) return;
  std::array<uint8_t, video::kMaxParameterSetBytes> sets{};
  const int n =
      video::buildParameterSets(h.widthMbs, h.heightMbs, video::kDecoderForm, sets.data());
  if (n <= 0 || uint32_t(n) > video::kPictureHeaderSize) return;
  // The sets go into the end of the header, right in front of the payload.
  uint8_t* at = item.data() + video::kPictureHeaderSize - n;
  std::copy_n(sets.begin(), n, at);
  viewer.preview_key_frame(
      std::span<const uint8_t>(at, item.size() - video::kPictureHeaderSize + uint32_t(n)));
  previewed_ = true;
  last_preview_ms_ = now;
}

int BackupJob::close_file(BackupItemSource& viewer) {
  // A file that ends before its third picture still gets what came.
  if (!carrying_ && lead_pictures_ > 0 && lead_count_ > 0 && !write_failed_) flush_lead(true);
  if (!carrying_) clear_lead();
  const uint32_t samples = writer_.sampleCount();
  if (samples > 0) {
    const uint32_t size = writer_.finishMediaData();
    writer_.writeMovieAtom();
    writer_.write_mdat_size(size);
  }
  const bool moved = file_open_ && writer_.file_moved();
  if (file_open_) writer_.close_file();
  file_open_ = false;
  if (moved) {
    // Whatever the file holds now, it is not where the user looks for it.
    failure_ = "\"" + current_file_ + "\" was moved or deleted while the backup wrote it";
    dialogs_.message_box("Backup stopped: " + failure_ + ".", kCaption);
    logger_.error("backup: " + failure_);
    file_number() = 0;
    end_reason_ = BackupEnd::kWriteError;
  } else if (samples > 0 && (write_failed_ || writer_.write_failed())) {
    const std::string reason = write_failure_reason(current_file_);
    if (failure_.empty()) failure_ = "could not write \"" + current_file_ + "\"";
    failure_ += " (" + reason + ")";
    if (movie_file_closed(current_file_)) {
      files_.push_back(current_file_);
      dialogs_.message_box(
          "Backup stopped: " + failure_ + ". The file holds the video written before the failure.",
          kCaption);
    } else {
      // Kept all the same: the media data is there for a repair tool.
      dialogs_.message_box("Backup stopped: " + failure_ +
                               ". The file could not be finished; players may not open it.",
                           kCaption);
    }
    logger_.error("backup: " + failure_);
    file_number() = 0;
    if (end_reason_ == BackupEnd::kNone) end_reason_ = BackupEnd::kWriteError;
  } else if (!current_file_.empty() && !write_failed_) {
    // Closed complete, or empty when no key frame reached it.
    files_.push_back(current_file_);
    if (end_reason_ == BackupEnd::kDiskFull) {
      failure_ = "the disk holding \"" + current_file_ + "\" is full";
      dialogs_.message_box(
          "Backup stopped: " + failure_ + ". The file was closed with the video written before.",
          kCaption);
      logger_.error("backup: " + failure_);
      file_number() = 0;
    }
  }
  writer_.clear_samples();
  current_file_.clear();
  if (file_number() == 0) {
    // The backup is over: nothing is kept for a next file.
    clear_lead();
    if (!viewer.waiting_item().empty()) viewer.drop_waiting_item();
    if (repeated_ > 0)
      logger_.info("backup: " + std::to_string(repeated_) + " pictures sent again were dropped");
  }
  if (file_number() == 0 && hooks_.key_form_finished) hooks_.key_form_finished();
  state_ = JobState::kClosed;
  if (file_number() == 0) finishBackupFiles();
  return 1;
}

int BackupJob::closed(BackupItemSource& viewer) {
  if (file_number() == 0) {
    last_end_ = end_reason_ == BackupEnd::kNone ? BackupEnd::kStopped : end_reason_;
    modes_.StartStopBackup(session_, 0, {});
    state_ = JobState::kIdle;
    return 0;
  }
  state_ = JobState::kStartFile;
  // The next file starts with the key frame kept for it, and the items behind it wait for
  // the file; without one, the next picture must be a key frame.
  if (!carrying_) {
    viewer.resync_channel(backup_channel());
    if (!viewer.waiting_item().empty()) viewer.drop_waiting_item();
  }
  return 1;
}

}  // namespace tessomar::recording
