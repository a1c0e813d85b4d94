#include <QIcon>
#include <QImage>
#include <QList>
#include <QSize>

#include <gtest/gtest.h>

#include "app/window_icon.hpp"

namespace fenwyrd::testing {
namespace {

// The icon comes from PNGs inside the program: every size draws, with no SVG plugin or icon theme.
TEST(WindowIcon, DrawsEverySizeFromTheBuiltInPictures) {
  const QIcon icon = window_icon();
  const QList<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256};
  ASSERT_EQ(icon.availableSizes().size(), sizes.size());
  for (const int size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    // Transparent corners around an opaque middle: a picture, not an empty square.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
  }
}

}  // namespace
}  // namespace fenwyrd::testing
