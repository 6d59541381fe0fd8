// One key-form redraw: our skin, and the same skin with one element turned into 32767
// positions of a full-size cell. The engine weighs each element when the skin is registered
// and leaves out what would cost more than a few composites, so no skin file can make a
// redraw much dearer than ours (unbounded, that element alone copies 32767 key forms).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "keyform/key_form.h"
#include "keyform/skin.h"
#include "keyform/skin_engine.h"
#include "keyform/variables.h"
#include "platform/form.h"
#include "platform/log.h"

namespace {

using namespace tessomar;

std::vector<char> our_skin() {
  std::ifstream in(std::string(TESSOMAR_SKIN_DIR) + "/" + std::string(keyform::kKeyFormFileName),
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Our skin with element `name` drawing the full-size background image at `repeat` positions.
// The layout table's rows of 1024 bytes start each picture row.
std::vector<char> skin_with_full_size_repeat(const std::string& name, int16_t repeat) {
  std::vector<char> file = our_skin();
  if (file.size() < keyform::kSkinHeaderSize + keyform::kSkinTableSize) return {};
  const size_t row_bytes = 4 * size_t(uint8_t(file[2]) | uint8_t(file[3]) << 8);
  auto at = [&](size_t table_offset) {
    return keyform::kSkinHeaderSize + table_offset / keyform::kSkinTableRowBytes * row_bytes +
           table_offset % keyform::kSkinTableRowBytes;
  };
  for (size_t j = 0; j < size_t(keyform::kElementRecordRoom); ++j) {
    const size_t record = keyform::kElementRecordOffset + keyform::kElementRecordSize * j;
    if (std::string(&file[at(record)]) != name) continue;
    // The image name (16 bytes at 16): the 320 x 576 background, one cell.
    char image[16] = "KeyForm";
    for (size_t k = 0; k < sizeof image; ++k) file[at(record + 16 + k)] = image[k];
    file[at(record + 52)] = char(repeat & 0xFF);
    file[at(record + 53)] = char(repeat >> 8);
    return file;
  }
  return {};
}

void redraw_bench(benchmark::State& state, const std::vector<char>& skin, const char* folder) {
  if (skin.empty()) {
    state.SkipWithError("build the skin_data target first");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / folder;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / std::string(keyform::kKeyFormFileName), std::ios::binary)
      .write(skin.data(), std::streamsize(skin.size()));
  int warnings = 0;
  platform::Logger logger([&](platform::LogLevel level, std::string_view) {
    if (level == platform::LogLevel::Warning) ++warnings;
  });
  keyform::KeyFormContext ctx;
  keyform::SkinEngine engine{ctx, logger};
  platform::Form form;
  platform::Component& image1 =
      form.add({"Image1", platform::ComponentKind::Image, "", {0, 0, 10, 10}});
  engine.set_skin_folder(dir.string());
  engine.clear_registry();
  if (!engine.register_skin(keyform::kKeyFormFileName, keyform::kKeyFormKeyA, keyform::kKeyFormKeyB,
                            keyform::kKeyFormKind)) {
    state.SkipWithError("the skin was refused");
    return;
  }
  // A forced redraw: the skin file read again, every element composed, Image1 updated.
  for (auto _ : state) {
    ctx.force_redraw();
    engine.redraw(true, image1);
    benchmark::DoNotOptimize(engine.composite().data());
  }
  state.counters["warnings"] = warnings;
  std::filesystem::remove_all(dir);
}

void BM_KeyFormRedrawAnchor_OurSkin(benchmark::State& state) {
  redraw_bench(state, our_skin(), "tessomar_bench_our_skin");
}
BENCHMARK(BM_KeyFormRedrawAnchor_OurSkin)->Unit(benchmark::kMillisecond);

void BM_KeyFormRedrawFullSizeRepeat32767(benchmark::State& state) {
  redraw_bench(state, skin_with_full_size_repeat("Logo", 32767), "tessomar_bench_huge_repeat");
}
BENCHMARK(BM_KeyFormRedrawFullSizeRepeat32767)->Unit(benchmark::kMillisecond);

}  // namespace
