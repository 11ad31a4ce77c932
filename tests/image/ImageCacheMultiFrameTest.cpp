// The image cache's multi-frame path on a real file: a DV stream named in a text list becomes one
// entry per frame, each decoded by seeking to its frame.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SequenceFiles.h"
#include "codec/CodecTestFiles.h"
#include "codec/ReadImage.h"
#include "image/ImageCache.h"
#include "image/ImageList.h"

namespace {

using sequence_files::Folder;
using sequence_files::list_of;

TEST(ImageCacheMultiFrame, DvStreamInTextListGivesOneEntryPerFrame) {
  Folder folder;
  // Three 625-line frames written by ffmpeg; "dv" is in none of the extension lists, so the
  // stream comes in through a text list.
  const std::string clip =
      folder.Write("clip.dv", CodecTestFiles::Read(CAMSOLV_TEST_DATA "/codec/dv-pal.dv"));
  const std::string text = folder.Write("list.txt", clip + "\n");
  ImageCache cache;
  ASSERT_EQ(cache.SetImageList(list_of({text}), -1, -1), 0);
  ASSERT_EQ(cache.GetNumberOfImages(), 3u);
  ASSERT_EQ(cache.GetWidth(), 720u);
  ASSERT_EQ(cache.GetHeight(), 576u);
  // Frames fetched out of order: each must come from its own place in the file.
  for (unsigned i : {2u, 0u, 1u}) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), ":%06u", i);
    const std::string name = clip + suffix;
    ASSERT_NE(cache.GetImageFileName(i), nullptr);
    EXPECT_EQ(std::string(cache.GetImageFileName(i)), name);
    EXPECT_EQ(cache.GetImageFileIndex(i), long(i));

    const SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(i);
    ASSERT_FALSE(frame.IsNull()) << name;
    EXPECT_FALSE(frame->HasError()) << name;
    const ArrayMap<const unsigned int> bgra = frame->GetMap_BGRA();
    ReadImage reader(name.c_str());
    ASSERT_EQ(reader.GetImageWidth(), 720u);
    std::vector<unsigned int> line(720);
    long differing = 0;
    for (unsigned y = 0; y < 576; ++y) {
      ASSERT_EQ(reader.ReadNextLine(reinterpret_cast<unsigned char*>(line.data())), 0) << y;
      for (unsigned x = 0; x < 720; ++x) differing += bgra.GetElementQ(x, y) != line[x];
    }
    EXPECT_EQ(differing, 0) << name;
  }
  // The frames differ (a moving, noisy picture), so a frame read from the wrong place would show.
  const ArrayMap<const unsigned int> a = cache.GetCachedImage(0)->GetMap_BGRA();
  const ArrayMap<const unsigned int> b = cache.GetCachedImage(2)->GetMap_BGRA();
  long changed = 0;
  for (unsigned y = 0; y < 576; ++y)
    for (unsigned x = 0; x < 720; ++x) changed += a.GetElementQ(x, y) != b.GetElementQ(x, y);
  EXPECT_GT(changed, 720 * 576 / 2);
}

}  // namespace
