/*
 * Tests what ImageCache promises a single caller: the planes of a frame, which frames it keeps,
 * how fields become images, and what comes back for lists and files it cannot use. Small PPM files
 * are written to a temporary folder, made into a list and given to SetImageList, after which
 * GetCachedImage returns the frames. GetNumberOfDecodes is the main probe, because it tells a hit
 * from a new decode without any timing. Changing the field method or the field order works on the
 * list already set, so several tests switch between them in mid-course.
 */
#include "image/ImageCache.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SequenceFiles.h"
#include "codec/CyuvEncoder.h"
#include "codec/MultiFormatImage.h"
#include "codec/ReadImage.h"
#include "image/ImageList.h"

namespace {

using sequence_files::coded_pixel;
using sequence_files::Folder;
using sequence_files::list_of;
using sequence_files::LogCapture;

// Frame f is a constant colour, so that every plane of a good frame is known exactly.
unsigned flat_pixel(unsigned f, unsigned, unsigned) { return 0x101010u * (f + 1); }

// Threads of this process.
int thread_count() {
  // Linux keeps one numbered directory per thread here. The entries "." and ".." are skipped by
  // their first character, and the result is 0 if the folder cannot be opened.
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// True when every pixel of the map's width x height equals v.
template <class T>
bool all_equal(const ArrayMap<const T>& map, T v) {
  // An empty map passes, as there is no pixel to differ. Where a plane might be missing, its size
  // or the error flag needs a check of its own.
  for (unsigned y = 0; y < map.GetHeight(); ++y)
    for (unsigned x = 0; x < map.GetWidth(); ++x)
      if (map.GetElementQ(x, y) != v) return false;
  return true;
}

// Gives each test its own folder and cache. Members are destroyed in reverse order, so the cache
// and its preload thread are gone before the folder is.
class ImageCacheTest : public ::testing::Test {
 protected:
  Folder folder;
  ImageCache cache;
};

TEST_F(ImageCacheTest, FrameHoldsAllPlanes) {
  // Both sizes are odd, which makes the rounding of the reduced planes visible.
  ASSERT_EQ(cache.SetImageList(folder.WriteSequence("f", 3, 21, 13, flat_pixel), -1, -1), 0);
  EXPECT_EQ(cache.GetNumberOfImages(), 3u);
  EXPECT_EQ(cache.GetWidth(), 21u);
  EXPECT_EQ(cache.GetHeight(), 13u);
  SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(2);
  ASSERT_FALSE(frame.IsNull());
  EXPECT_FALSE(frame->HasError());
  const unsigned colour = flat_pixel(2, 0, 0);
  const unsigned char lum = 0x30;  // grey: every luminance path gives the grey value
  EXPECT_TRUE(all_equal(frame->GetMap_BGRA(), colour));
  EXPECT_TRUE(all_equal(frame->GetMap_BGRA2(), colour));
  EXPECT_TRUE(all_equal(frame->GetMap_Lum(), lum));
  EXPECT_TRUE(all_equal(frame->GetMap_Lum2(), lum));
  EXPECT_TRUE(all_equal(frame->GetMap_Lum4(), lum));
  // The reduced sizes round down: 21 x 13 becomes 10 x 6 at half size and 5 x 3 at a quarter.
  const unsigned sizes[][2] = {{21, 13}, {10, 6}, {21, 13}, {10, 6}, {5, 3}};
  const unsigned got[][2] = {{frame->GetMap_BGRA().GetWidth(), frame->GetMap_BGRA().GetHeight()},
                             {frame->GetMap_BGRA2().GetWidth(), frame->GetMap_BGRA2().GetHeight()},
                             {frame->GetMap_Lum().GetWidth(), frame->GetMap_Lum().GetHeight()},
                             {frame->GetMap_Lum2().GetWidth(), frame->GetMap_Lum2().GetHeight()},
                             {frame->GetMap_Lum4().GetWidth(), frame->GetMap_Lum4().GetHeight()}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i][0], sizes[i][0]) << "plane " << i;
    EXPECT_EQ(got[i][1], sizes[i][1]) << "plane " << i;
  }
  // The stride counts elements, so four 4-byte pixels make the same 16-byte step that the
  // luminance lines have.
  EXPECT_EQ(frame->GetMap_BGRA().GetStride() % 4, 0u);
  EXPECT_EQ(frame->GetMap_Lum().GetStride() % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->GetMap_Lum4().GetData()) % 16, 0u);
  EXPECT_DOUBLE_EQ(frame->GetMeanLuminance(), lum);
  EXPECT_EQ(frame->GetUID(), 2u);
  EXPECT_STREQ(cache.GetImageFileName(2), folder.Path("f0002.ppm").c_str());
  EXPECT_EQ(cache.GetImageFileIndex(2), 2);
  // Three images have the indices 0 to 2, and the one after them gives a null pointer, not an
  // error frame.
  EXPECT_TRUE(cache.GetCachedImage(3).IsNull());
}

TEST_F(ImageCacheTest, MostRecentlyUsedFramesStayUpToTheLimit) {
  const SharedPtr<ImageList> list = folder.WriteSequence("m", 3, 8, 4);
  // Set before the list, so that the limit holds from the first frame on.
  cache.SetNumberOfCachedImages(2);
  ASSERT_EQ(cache.SetImageList(list, -1, -1), 0);
  for (unsigned long i : {0ul, 1ul, 2ul}) cache.GetCachedImage(i);
  ASSERT_EQ(cache.GetNumberOfDecodes(), 3u);
  // The list is 2, 1, 0: image 1 is within the limit, image 0 is cut before it is found.
  const ImageCache::CachedImage* one = cache.GetCachedImage(1).GetPtr();
  // Still three decodes, so image 1 was a hit. It is now at the front, and image 0 has left the
  // list.
  EXPECT_EQ(cache.GetNumberOfDecodes(), 3u);
  EXPECT_EQ(cache.GetCachedImage(1).GetPtr(), one);
  cache.GetCachedImage(0);
  EXPECT_EQ(cache.GetNumberOfDecodes(), 4u);

  ImageCache other;
  other.SetNumberOfCachedImages(2);
  ASSERT_EQ(other.SetImageList(list, -1, -1), 0);
  // Here image 0 is asked for again directly after image 2. It is third in a list limited to two
  // and has to be decoded once more.
  for (unsigned long i : {0ul, 1ul, 2ul, 0ul}) other.GetCachedImage(i);
  EXPECT_EQ(other.GetNumberOfDecodes(), 4u);
}

TEST_F(ImageCacheTest, LimitChanges) {
  ASSERT_EQ(cache.SetImageList(folder.WriteSequence("l", 4, 8, 4), -1, -1), 0);
  for (unsigned long i = 0; i < 4; ++i) cache.GetCachedImage(i);
  // The cache starts with room for eight, so 4 lowers the limit and 16 further down raises it.
  cache.SetNumberOfCachedImages(4);  // lower: kept
  cache.GetCachedImage(0);
  EXPECT_EQ(cache.GetNumberOfDecodes(), 4u);
  cache.SetNumberOfCachedImages(16);  // higher: emptied
  cache.GetCachedImage(0);
  // The fifth decode is image 0 again, which shows that raising the limit dropped the frames.
  EXPECT_EQ(cache.GetNumberOfDecodes(), 5u);
}

TEST_F(ImageCacheTest, BothFieldsComeFromOneDecode) {
  // Entry k's even lines hold 0x10 * (k + 1), its odd lines 0x80 + that.
  const auto pixel = [](unsigned f, unsigned, unsigned y) {
    // For entry 2 the even lines hold 0x30 and the odd ones 0xB0, so the value alone tells which
    // field an image shows.
    return (y % 2 ? 0x80u : 0u) + 0x10u * (f + 1);
  };
  const SharedPtr<ImageList> list = folder.WriteSequence("b", 3, 6, 4, pixel);
  cache.SetDeInterlacingMethod(ImageCache::eBothFields);
  cache.SetTopFieldFirst();
  ASSERT_EQ(cache.SetImageList(list, -1, -1), 0);
  EXPECT_EQ(cache.GetNumberOfImages(), 6u);
  // Image 5 is the second field of entry 2. Its decode fills both fields, so image 4 costs nothing
  // afterwards.
  SharedPtr<const ImageCache::CachedImage> five = cache.GetCachedImage(5);
  EXPECT_EQ(cache.GetNumberOfDecodes(), 1u);
  SharedPtr<const ImageCache::CachedImage> four = cache.GetCachedImage(4);
  EXPECT_EQ(cache.GetNumberOfDecodes(), 1u);
  // The two fields of an entry have identities that differ only in the lowest bit.
  EXPECT_EQ(four->GetUID() ^ 1, five->GetUID());
  EXPECT_TRUE(all_equal(four->GetMap_BGRA(), 0x30u));
  EXPECT_TRUE(all_equal(five->GetMap_BGRA(), 0xB0u));
  EXPECT_EQ(cache.GetImageIndex(5), 2u);

  // Changing the order swaps what images 4 and 5 show. The frames already cached are wrong then,
  // and the count of 2 below shows one new decode for the pair.
  cache.SetBottomFieldFirst();
  EXPECT_TRUE(all_equal(cache.GetCachedImage(4)->GetMap_BGRA(), 0xB0u));
  EXPECT_TRUE(all_equal(cache.GetCachedImage(5)->GetMap_BGRA(), 0x30u));
  EXPECT_EQ(cache.GetNumberOfDecodes(), 2u);
}

TEST_F(ImageCacheTest, KeptFieldIsNotWrittenAgain) {
  // Entry 2 first reads as grey 0x40, then its file changes to 0x90. Image 5 stays cached while
  // image 4 drops out; decoding 4 again must leave the record of 5, which others may be reading.
  const auto grey = [](unsigned v) {
    // The inner lambda copies v, because it is used after the outer call has returned.
    return [v](unsigned, unsigned, unsigned) { return v * 0x010101u; };
  };
  const std::string shared = folder.WritePpm("e2.ppm", 6, 4, grey(0x40));
  const std::string other = folder.WritePpm("e0.ppm", 6, 4, grey(0x10));
  cache.SetDeInterlacingMethod(ImageCache::eBothFields);
  // Three places with two images per entry: fetching image 5 again cuts off image 4 behind it, so
  // one field of the pair stays and the other goes.
  cache.SetNumberOfCachedImages(3);
  ASSERT_EQ(cache.SetImageList(list_of({other, other, shared}), -1, -1), 0);
  SharedPtr<const ImageCache::CachedImage> five = cache.GetCachedImage(5);  // list 5, 4
  cache.GetCachedImage(0);                                                  // list 0, 1, 5, 4
  ASSERT_EQ(cache.GetCachedImage(5).GetPtr(), five.GetPtr());               // list 5, 0, 1
  // Rewriting the file makes a new decode visible, since from now on it can only give 0x90.
  folder.WritePpm("e2.ppm", 6, 4, grey(0x90));
  SharedPtr<const ImageCache::CachedImage> four = cache.GetCachedImage(4);
  // One decode each for entry 2 and entry 0, and the third for image 4, which had dropped out.
  EXPECT_EQ(cache.GetNumberOfDecodes(), 3u);
  EXPECT_TRUE(all_equal(four->GetMap_BGRA(), 0x909090u));
  // Image 5 still shows the old grey although its partner was just read from the changed file. Its
  // record is left as it was while someone holds it.
  EXPECT_TRUE(all_equal(five->GetMap_BGRA(), 0x404040u));
  EXPECT_TRUE(all_equal(five->GetMap_Lum(), static_cast<unsigned char>(0x40)));
}

TEST_F(ImageCacheTest, DroppedFramesAreReusedOnlyWhenNobodyHoldsThem) {
  LogCapture quiet;
  const auto bright = [](unsigned, unsigned, unsigned) { return 0xF0F0F0u; };
  // The file ends after about one of its four lines, so image 0 fails and leaves a record marked
  // as failed.
  const std::string cut = folder.WritePpm("c.ppm", 8, 4, bright, 0, 12 + 8 * 3);
  const SharedPtr<ImageList> list = folder.WriteSequence("r", 4, 8, 4, flat_pixel);
  cache.SetNumberOfCachedImages(1);
  ASSERT_EQ(cache.SetImageList(list_of({cut, list->GetName(1), list->GetName(2), list->GetName(3)}),
                               -1, -1),
            0);
  EXPECT_TRUE(cache.GetCachedImage(0)->HasError());
  // This pointer is kept through the loop, so the record of image 1 must not be taken for another
  // frame.
  SharedPtr<const ImageCache::CachedImage> held = cache.GetCachedImage(1);
  // With one place in the cache, each of these fetches pushes out the frame before it, whose
  // record is then free to be used again.
  for (unsigned long i : {2ul, 3ul, 2ul, 3ul}) {
    SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(i);
    EXPECT_NE(frame.GetPtr(), held.GetPtr());
    EXPECT_FALSE(frame->HasError()) << "image " << i;  // a reused failed frame starts clean
    EXPECT_TRUE(all_equal(frame->GetMap_Lum2(), static_cast<unsigned char>(0x10 * (i + 1))));
  }
  // After four more decodes the held frame still has its own colour and identity.
  EXPECT_TRUE(all_equal(held->GetMap_BGRA(), flat_pixel(1, 0, 0)));
  EXPECT_EQ(held->GetUID(), 1u);
}

TEST_F(ImageCacheTest, SingleFieldMethodsPickTheFirstFieldInTime) {
  const auto pixel = [](unsigned, unsigned, unsigned y) { return y % 2 ? 0x808080u : 0x202020u; };
  ASSERT_EQ(cache.SetImageList(folder.WriteSequence("s", 1, 6, 4, pixel), -1, -1), 0);
  struct Case {
    ImageCache::DeintMethod method;
    bool top;
    unsigned value;
  };
  // Top field first means the even lines come first in time, bottom first the odd ones.
  // Interpolating within a constant field adds no new value, so the last case is constant as well.
  const Case cases[] = {{ImageCache::eFirstField, true, 0x202020u},
                        {ImageCache::eFirstField, false, 0x808080u},
                        {ImageCache::eFirstFieldHalfWidth, true, 0x202020u},
                        {ImageCache::eFirstFieldInterpolated, false, 0x808080u}};
  for (const Case& c : cases) {
    cache.SetDeInterlacingMethod(c.method);
    c.top ? cache.SetTopFieldFirst() : cache.SetBottomFieldFirst();
    SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(0);
    // The map must follow the method too: its size is compared with what the cache reports after
    // the switch.
    EXPECT_EQ(frame->GetMap_BGRA().GetWidth(), cache.GetWidth());
    EXPECT_EQ(frame->GetMap_BGRA().GetHeight(), cache.GetHeight());
    EXPECT_TRUE(all_equal(frame->GetMap_BGRA(), c.value))
        << "method " << c.method << " top " << c.top;
  }
}

TEST_F(ImageCacheTest, CountsAndSizesFollowTheMethod) {
  std::vector<std::string> names;
  // One file listed ten times is enough, because only the counts and sizes are examined.
  const std::string frame = folder.WritePpm("pal.ppm", 720, 576, coded_pixel);
  for (int i = 0; i < 10; ++i) names.push_back(frame);
  ASSERT_EQ(cache.SetImageList(list_of(names), -1, -1), 0);
  struct Case {
    ImageCache::DeintMethod method;
    unsigned long images;
    unsigned width, height;
  };
  // Taking a field halves 576 lines to 288, and interpolation brings them back. The methods that
  // show both fields double ten files to twenty images.
  const Case cases[] = {{ImageCache::eProgressive, 10, 720, 576},
                        {ImageCache::eFirstField, 10, 720, 288},
                        {ImageCache::eFirstFieldHalfWidth, 10, 360, 288},
                        {ImageCache::eBothFields, 20, 720, 288},
                        {ImageCache::eFirstFieldInterpolated, 10, 720, 576},
                        {ImageCache::eBothFieldsInterpolated, 20, 720, 576}};
  for (const Case& c : cases) {
    cache.SetDeInterlacingMethod(c.method);
    EXPECT_EQ(cache.GetNumberOfImages(), c.images) << "method " << c.method;
    EXPECT_EQ(cache.GetWidth(), c.width) << "method " << c.method;
    EXPECT_EQ(cache.GetHeight(), c.height) << "method " << c.method;
    EXPECT_EQ(cache.UseBothFields(), c.images == 20);
  }
  ImageCache dummy;
  // No such file is written: the name alone selects a source of 2000 generated frames.
  ASSERT_EQ(dummy.SetImageList(list_of({"sequence.dummy"}), -1, -1), 0);
  EXPECT_EQ(dummy.GetNumberOfImages(), 2000u);
  EXPECT_TRUE(dummy.ImageLoaderSequential());
  EXPECT_FALSE(cache.ImageLoaderSequential());
}

TEST_F(ImageCacheTest, OddWidthSurvivesHalfWidthFields) {
  ASSERT_EQ(cache.SetImageList(folder.WriteSequence("w", 2, 21, 6, flat_pixel), -1, -1), 0);
  // Fetched at full width first, so that a 21-pixel frame already exists when the method changes.
  cache.GetCachedImage(0);
  cache.SetDeInterlacingMethod(ImageCache::eFirstFieldHalfWidth);
  // Half of 21 is 10, and the half-size plane below takes half of that, 5, not a quarter of the
  // original width.
  EXPECT_EQ(cache.GetWidth(), 10u);
  // The half-size planes follow the narrower frame (the sanitizer watches their bounds).
  SharedPtr<const ImageCache::CachedImage> half = cache.GetCachedImage(1);
  EXPECT_EQ(half->GetMap_BGRA2().GetWidth(), 5u);
  EXPECT_TRUE(all_equal(half->GetMap_BGRA2(), flat_pixel(1, 0, 0)));
  // Going back must give full-size planes again, although the frames made last were narrower.
  cache.SetDeInterlacingMethod(ImageCache::eProgressive);
  EXPECT_EQ(cache.GetWidth(), 21u);
  SharedPtr<const ImageCache::CachedImage> full = cache.GetCachedImage(1);
  EXPECT_EQ(full->GetMap_BGRA().GetWidth(), 21u);
  EXPECT_TRUE(all_equal(full->GetMap_BGRA(), flat_pixel(1, 0, 0)));
  EXPECT_TRUE(all_equal(full->GetMap_Lum4(), static_cast<unsigned char>(0x20)));
}

TEST_F(ImageCacheTest, ListKindsAndFailures) {
  LogCapture log;
  const std::string frame = folder.WritePpm("a.ppm", 4, 4, coded_pixel);
  // The codes tell the failures apart: 1 for a null or empty list, 3 for an unknown file
  // extension, 4 when the names are acceptable but no image can be read.
  EXPECT_EQ(cache.SetImageList(SharedPtr<ImageList>(), -1, -1), 1);
  EXPECT_EQ(cache.SetImageList(alloc_shared<ImageList>(), -1, -1), 1);
  EXPECT_EQ(cache.SetImageList(list_of({folder.Write("empty.txt", "# nothing\n\n")}), -1, -1), 4);
  EXPECT_EQ(cache.SetImageList(list_of({folder.Path("clip.xyz")}), -1, -1), 3);
  // Checked before the missing file is tried, because that one does log this warning.
  EXPECT_FALSE(log.Contains("can't read"));
  EXPECT_EQ(cache.SetImageList(list_of({folder.Path("missing.png")}), -1, -1), 4);
  EXPECT_TRUE(log.Contains("Warning: can't read image(s) (ret: 0)"));
  // After a failed call the cache is empty, and its accessors answer with 0 or null.
  EXPECT_EQ(cache.GetNumberOfImages(), 0u);
  EXPECT_TRUE(cache.GetCachedImage(0).IsNull());
  EXPECT_EQ(cache.GetImageFileName(0), nullptr);

  // A text list is expanded and its entries are the images.
  const std::string text = folder.Write("list.txt", "a.ppm\na.ppm\n# comment\na.ppm\n");
  // The first index is 1 and -1 sets no end, so two of the three entries remain. Image 0 of the
  // cache is then file 1 of the list.
  ASSERT_EQ(cache.SetImageList(list_of({text}), 1, -1), 0);
  EXPECT_EQ(cache.GetNumberOfImages(), 2u);
  EXPECT_EQ(cache.GetImageFileIndex(0), 1);
  EXPECT_FALSE(cache.GetCachedImage(1).IsNull());

  // A video container is recognised but has no loader.
  ASSERT_EQ(cache.SetImageList(list_of({"clip.mov", "clip2.mov"}), -1, -1), 0);
  EXPECT_EQ(cache.GetNumberOfImages(), 2u);
  EXPECT_TRUE(cache.GetCachedImage(0).IsNull());
}

TEST_F(ImageCacheTest, FailedFrameIsBlankAndFlagged) {
  LogCapture log;
  const auto bright = [](unsigned, unsigned, unsigned) { return 0xF0F0F0u; };
  const std::string good = folder.WritePpm("g.ppm", 16, 8, bright);
  const std::string cut =
      folder.WritePpm("c.ppm", 16, 8, bright, 0, 12 + 16 * 3 * 4);  // header and half of its lines
  // The broken file stands between two good ones, so harm done to a neighbour would be noticed.
  ASSERT_EQ(cache.SetImageList(list_of({good, cut, good}), -1, -1), 0);
  SharedPtr<const ImageCache::CachedImage> broken = cache.GetCachedImage(1);
  // A file that cannot be decoded still gives a frame object, so callers have to ask HasError and
  // not only test for null.
  ASSERT_FALSE(broken.IsNull());
  EXPECT_TRUE(broken->HasError());
  EXPECT_TRUE(log.Contains("Warning: error reading/decoding image 1"));
  EXPECT_EQ(broken->GetMeanLuminance(), 0.0);  // the decoded half was cleared
  // The maps of a failed frame have no data and no size. Code that loops over width and height
  // then does nothing, but code that reads a fixed pixel would follow a null pointer.
  EXPECT_EQ(broken->GetMap_BGRA().GetData(), nullptr);
  EXPECT_EQ(broken->GetMap_Lum().GetData(), nullptr);
  EXPECT_EQ(broken->GetMap_Lum4().GetWidth(), 0u);
  EXPECT_EQ(log.Count("could not be decoded"), 1);  // warned once per frame

  // The same failed frame comes back until it leaves the cache; its neighbours are fine.
  EXPECT_EQ(cache.GetCachedImage(1).GetPtr(), broken.GetPtr());
  SharedPtr<const ImageCache::CachedImage> next = cache.GetCachedImage(2);
  EXPECT_FALSE(next->HasError());
  EXPECT_TRUE(all_equal(next->GetMap_BGRA(), 0xF0F0F0u));
}

// A file of another size than the sequence's first is no frame of it: it would fill part of the
// frame (the rest black) or be cut. It fails like an unreadable file, with both sizes kept.
TEST_F(ImageCacheTest, FrameOfAnotherSizeIsAnError) {
  LogCapture log;
  const auto bright = [](unsigned, unsigned, unsigned) { return 0xF0F0F0u; };
  const std::string big = folder.WritePpm("big.ppm", 16, 8, bright);
  const std::string small = folder.WritePpm("small.ppm", 8, 4, bright);
  const std::string large = folder.WritePpm("large.ppm", 20, 10, bright);
  const std::string text = folder.Write("text.ppm", "not an image\n");
  // The first file sets the size of the sequence, so the others are measured against 16 x 8.
  ASSERT_EQ(cache.SetImageList(list_of({big, small, large, text}), -1, -1), 0);
  const struct {
    unsigned long index;
    bool error;
    unsigned file_w, file_h;
  } cases[] = {{0, false, 16, 8}, {1, true, 8, 4}, {2, true, 20, 10}, {3, true, 0, 0}};
  for (const auto& c : cases) {
    const SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(c.index);
    ASSERT_FALSE(frame.IsNull()) << c.index;
    EXPECT_EQ(frame->HasError(), c.error) << c.index;
    EXPECT_EQ(frame->GetFileWidth(), c.file_w) << c.index;
    EXPECT_EQ(frame->GetFileHeight(), c.file_h) << c.index;
    EXPECT_EQ(frame->GetSequenceWidth(), 16u) << c.index;
    EXPECT_EQ(frame->GetSequenceHeight(), 8u) << c.index;
    // The map has data exactly when the frame has no error.
    EXPECT_EQ(frame->GetMap_BGRA().GetData() == nullptr, c.error) << c.index;
  }
  EXPECT_TRUE(log.Contains("Warning: image 1 <" + small + "> is 8x4, the sequence 16x8"));
  EXPECT_TRUE(log.Contains("Warning: image 2 <" + large + "> is 20x10, the sequence 16x8"));
}

// Large frames lower the number kept to what the memory budget holds; one frame is always kept.
TEST_F(ImageCacheTest, KeptFramesStayWithinTheMemoryBudget) {
  const SharedPtr<ImageList> list = folder.WriteSequence("b", 6, 8, 4);
  // The limit is given in bytes, so the test asks the cache for the cost of one frame and allows
  // three.
  cache.SetMemoryBudget(3 * ImageCache::FrameBytes(8, 4));
  ASSERT_EQ(cache.SetImageList(list, -1, -1), 0);
  for (unsigned long i = 0; i < 6; ++i) cache.GetCachedImage(i);
  // After frames 0 to 5 the three most recent are 5, 4 and 3, so 4 is a hit and 2 below is not.
  cache.GetCachedImage(4);
  EXPECT_EQ(cache.GetNumberOfDecodes(), 6u);  // within the budget
  cache.GetCachedImage(2);
  EXPECT_EQ(cache.GetNumberOfDecodes(), 7u);  // beyond it: decoded again

  ImageCache roomy;  // the default budget holds the default eight
  ASSERT_EQ(roomy.SetImageList(list, -1, -1), 0);
  for (unsigned long i : {0ul, 1ul, 2ul, 3ul, 4ul, 5ul, 2ul}) roomy.GetCachedImage(i);
  EXPECT_EQ(roomy.GetNumberOfDecodes(), 6u);

  ImageCache tight;
  // One byte is less than any frame, yet the second request for image 0 must be a hit.
  tight.SetMemoryBudget(1);
  ASSERT_EQ(tight.SetImageList(list, -1, -1), 0);
  for (unsigned long i : {0ul, 0ul}) tight.GetCachedImage(i);
  EXPECT_EQ(tight.GetNumberOfDecodes(), 1u);
}

// A compressed YUV file is one still image: no frame suffix is added, and the frame holds what
// ReadImage decodes.
TEST_F(ImageCacheTest, CompressedYuvIsAStillImage) {
  using namespace cyuv_test;
  // The value depends on the plane, the column and the line, so swapped planes or shifted lines
  // would change the picture.
  const CyuvPlanes planes = CyuvPlanes::Make(k420, 21, 13, [](int p, uint32_t x, uint32_t y) {
    return uint8_t(40 + 60 * p + 7 * x + 3 * y + (x * y) % 5);
  });
  const std::string path = folder.Write(
      "still.cyuv", FileBytes(CyuvEncoder(CyuvEncoder::kCheapest).Encode(planes), false));
  ASSERT_EQ(cache.SetImageList(list_of({path}), -1, -1), 0);
  EXPECT_EQ(cache.GetNumberOfImages(), 1u);
  EXPECT_STREQ(cache.GetImageFileName(0), path.c_str());
  EXPECT_FALSE(cache.ImageLoaderSequential());
  EXPECT_EQ(cache.GetWidth(), 21u);
  EXPECT_EQ(cache.GetHeight(), 13u);

  // The same file is read a second time without the cache, which gives the expected pixels
  // independently of it.
  ReadImage reader(path.c_str());
  ASSERT_EQ(reader.GetNumberOfFrames(), 1u);
  MultiFormatImage image;
  ASSERT_EQ(reader.ReadImageIntoMultiFormatImage(image), 0);
  SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(0);
  ASSERT_FALSE(frame.IsNull());
  ASSERT_FALSE(frame->HasError());
  const ArrayMap<const unsigned int> map = frame->GetMap_BGRA();
  std::vector<unsigned> line(21);
  for (unsigned y = 0; y < 13; ++y) {
    // Both sides are compared as full 32-bit pixels, line by line, since the map may have a wider
    // stride than 21.
    image.GetRGB32Line(line.data(), y, 21);
    for (unsigned x = 0; x < 21; ++x) ASSERT_EQ(map.GetElementQ(x, y), line[x]) << x << "," << y;
  }
}

TEST_F(ImageCacheTest, DummyFramesAreGrey) {
  ASSERT_EQ(cache.SetImageList(list_of({"sequence.dummy"}), -1, -1), 0);
  EXPECT_EQ(cache.GetWidth(), 640u);
  // The sequence counts 2000 images, but its generated frames are not bound by that, unlike those
  // of a file list.
  SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(2500);  // any index
  ASSERT_FALSE(frame.IsNull());
  EXPECT_TRUE(all_equal(frame->GetMap_BGRA(), 0x808080u));
  EXPECT_DOUBLE_EQ(frame->GetMeanLuminance(), 128.0);
}

TEST_F(ImageCacheTest, NewListNeverReusesIdentities) {
  cache.SetDeInterlacingMethod(ImageCache::eBothFields);
  ASSERT_EQ(cache.SetImageList(folder.WriteSequence("u", 5, 4, 4), -1, -1), 0);
  // Five entries with two fields each make ten images, so index 9 has the highest identity of the
  // first list.
  const unsigned long last_old = cache.GetCachedImage(9)->GetUID();
  ASSERT_EQ(cache.SetImageList(folder.WriteSequence("v", 2, 4, 4), -1, -1), 0);
  // Anyone who remembers a frame by its identity could otherwise take a new frame for an old one
  // with the same number.
  EXPECT_GT(cache.GetCachedImage(0)->GetUID(), last_old);
  // Starting at an odd number would break the pairing: 9 ^ 1 is 8, which would belong to the list
  // before.
  EXPECT_EQ(cache.GetCachedImage(0)->GetUID() % 2, 0u);  // fields pair up as uid and uid ^ 1
}

TEST_F(ImageCacheTest, PreloadOutOfRangeStartsNoThread) {
  ASSERT_EQ(cache.SetImageList(folder.WriteSequence("p", 2, 4, 4), -1, -1), 0);
  const int before = thread_count();
  // The number of images is the first index past the end, the nearest one that has to be refused.
  cache.PreloadMap(cache.GetNumberOfImages());
  EXPECT_EQ(thread_count(), before);
  cache.PreloadMap(1);
  // The thread starts with the first valid request and still counts here, even if the small frame
  // is already finished.
  EXPECT_EQ(thread_count(), before + 1);
  // The preloaded frame is then a hit.
  const SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(1);
  // The preload and the fetch together cost one decode.
  EXPECT_EQ(cache.GetNumberOfDecodes(), 1u);
  EXPECT_EQ(frame->GetMap_BGRA().GetElementQ(3, 2), coded_pixel(1, 3, 2));
}

}  // namespace
