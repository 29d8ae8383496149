/*
 * Checks the image code against fixed bytes, against libpng directly and by reading its own files
 * back. Sample puts stray ink in the padding, so the encoder tests fail if any of it leaks into a
 * file. The remaining tests cover clipping in Blit and broken input to the decoders.
 */
#include "imaging/bitmap1.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

using korv::imaging::Bitmap1;

namespace {

// A 10x3 image with padded rows: a diagonal and ink in the padding bits,
// which no file may show.
Bitmap1 Sample() {
    Bitmap1 b = Bitmap1::Blank(10, 3, 4);
    b.Set(0, 0, true);
    b.Set(5, 1, true);
    b.Set(9, 2, true);
    b.Row(0)[1] |= 0x3F;  // bits 10-15: beyond the width
    b.Row(2)[3] = 0xFF;   // padding byte
    return b;
}

}  // namespace

TEST(Bitmap1, PbmBytesAreExactAndDropPadding) {
    std::vector<uint8_t> pbm = korv::imaging::EncodePbm(Sample());
    // Ten pixels take 2 bytes a row although the sample's stride is 4. Pixel 5 of row 1 is 0x04 in
    // the first byte, and pixel 9 of row 2 is 0x40 in the second.
    const uint8_t golden[] = {'P', '4', '\n', '1', '0', ' ', '3', '\n',
                              0x80, 0x00, 0x04, 0x00, 0x00, 0x40};
    ASSERT_EQ(pbm.size(), sizeof golden);
    EXPECT_EQ(0, std::memcmp(pbm.data(), golden, sizeof golden));

    Bitmap1 back;
    ASSERT_TRUE(korv::imaging::DecodePbm(pbm.data(), pbm.size(), back));
    EXPECT_EQ(back.width, 10u);
    EXPECT_EQ(back.height, 3u);
    EXPECT_EQ(back.InkCount(), 3u);
    EXPECT_TRUE(back.Get(9, 2));
}

TEST(Bitmap1, PngDecodesToTheSamePixels) {
    Bitmap1 src = Sample();
    std::vector<uint8_t> data = korv::imaging::EncodePng(src);
    ASSERT_FALSE(data.empty());

    // Decoding with libpng itself first means a mistake shared by EncodePng and DecodePng, such as
    // swapped colours, would still show.
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, data.data(), data.size()));
    img.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> grey(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, grey.data(), 0, nullptr));
    // These stop the test on a wrong size, since the loops index grey with a fixed width of 10.
    ASSERT_EQ(img.width, 10u);
    ASSERT_EQ(img.height, 3u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            EXPECT_EQ(grey[y * 10 + x] == 0, src.Get(x, y)) << x << "," << y;

    // Our own reader gives the same pixels back; a torn file is refused.
    Bitmap1 back;
    ASSERT_TRUE(korv::imaging::DecodePng(data.data(), data.size(), back));
    ASSERT_EQ(back.width, 10u);
    ASSERT_EQ(back.height, 3u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(back.Get(x, y), src.Get(x, y)) << x << "," << y;
    EXPECT_FALSE(korv::imaging::DecodePng(data.data(), data.size() / 2, back));
    // Without its first byte the data no longer starts with the PNG signature.
    EXPECT_FALSE(korv::imaging::DecodePng(data.data() + 1, data.size() - 1, back));
    EXPECT_FALSE(korv::imaging::DecodePng(nullptr, 0, back));
}

TEST(Bitmap1, BlitClipsAtEveryEdge) {
    Bitmap1 src = Bitmap1::Blank(4, 4);
    for (uint32_t i = 0; i < 4; ++i) src.Set(i, i, true);
    Bitmap1 dst = Bitmap1::Blank(5, 5);
    korv::imaging::Blit(dst, src, -1, 3);  // only (1,0) lands inside, at (0,4)
    EXPECT_EQ(dst.InkCount(), 1u);
    EXPECT_TRUE(dst.Get(0, 4));
    // The diagonal lands on (2,0), (3,1) and (4,2); its last pixel would be at x = 5 and is cut
    // off, so 1 + 3 = 4.
    korv::imaging::Blit(dst, src, 2, 0);
    EXPECT_EQ(dst.InkCount(), 4u);
    EXPECT_TRUE(dst.Get(4, 2));
}

TEST(Bitmap1, MalformedPbmIsRefused) {
    // In order: no data, a wrong magic, one raster byte where two rows need two, no numbers, and a
    // width above the reader's limit.
    const std::string cases[] = {"", "P5\n1 1\n\x80", "P4\n8 2\n\x80", "P4\n\n", "P4\n99999999 1\n"};
    for (const std::string& c : cases) {
        Bitmap1 out;
        EXPECT_FALSE(korv::imaging::DecodePbm(reinterpret_cast<const uint8_t*>(c.data()), c.size(), out)) << c;
    }
}
