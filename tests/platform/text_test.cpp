// Text drawing with fonts: characters the chosen face lacks come from the first installed font
// that has them, and those no font has are named.
#include "platform/text.h"

#include <gtest/gtest.h>

namespace tessomar::platform {
namespace {

// The pixels of one character drawn in black on white.
Bitmap drawn(TextFace& face, char32_t ch) {
  Bitmap b;
  b.resize(64, 64);
  b.fill(0xFFFFFF);
  face.draw(b, 4, 4, std::u32string(1, ch), 0x000000);
  return b;
}

int ink(const Bitmap& b) {
  int n = 0;
  for (int y = 0; y < b.height(); ++y) {
    for (uint32_t px : b.row(y)) n += px != 0xFFFFFF;
  }
  return n;
}

bool same(const Bitmap& a, const Bitmap& b) {
  for (int y = 0; y < a.height(); ++y) {
    if (!std::equal(a.row(y).begin(), a.row(y).end(), b.row(y).begin())) return false;
  }
  return true;
}

TEST(TextFace, CharactersTheFaceLacksComeFromAFallbackFont) {
  TextFace face;
  ASSERT_TRUE(face.open({"DejaVu Sans"}));
  face.set_points(24);
  constexpr char32_t kZhong = U'\u4E2D';        // DejaVu Sans has no Chinese
  constexpr char32_t kNowhere = U'\U0010FFFD';  // private use: no font has it
  ASSERT_TRUE(face.missing(std::u32string(1, kZhong)).empty())
      << "no installed font has Chinese (scripts/install-deps adds one)";
  const Bitmap box = drawn(face, kNowhere);
  const Bitmap zhong = drawn(face, kZhong);
  EXPECT_GT(ink(zhong), 0);
  EXPECT_FALSE(same(zhong, box)) << "drawn as the missing-glyph box";
  EXPECT_GT(face.measure(std::u32string(1, kZhong)).width, 0);

  // Latin stays with the chosen face; what no font has is named once, in order.
  EXPECT_EQ(face.missing(U"A\U0010FFFD\u4E2D\U0010FFFD\U0010FFFC"), U"\U0010FFFD\U0010FFFC");
  // A new size reaches the fallback too.
  face.set_points(48);
  EXPECT_GT(ink(drawn(face, kZhong)), ink(zhong));
}

}  // namespace
}  // namespace tessomar::platform
