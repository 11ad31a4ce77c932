/*
 * Checks how an image becomes a texture with power-of-two sides and how texture parameters pass
 * through a Serializer stream. The image tests compare CreateTexture's texels with the source
 * pixels or with a separate bilinear reference in double. The stream tests turn parameters into
 * plain 32-bit words, so they can inspect the layout, restore it into another object or feed in
 * hand-made damaged input.
 */
#include "render/KVRTexture.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRTextureParams.h"
#include "render/SceneTrees.h"
#include "render/Serializer.h"

namespace {

// A fixed seed makes mt19937 yield the same pixels on every run and platform, so a failure can be
// repeated.
std::vector<unsigned> random_pixels(unsigned n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned> p(n);
  for (unsigned& x : p) x = rng();
  return p;
}

// Channel `shift` of the source, bilinear at (x, y) in pixel units (centres at + 0.5), edges
// repeated.
double bilinear(const std::vector<unsigned>& src, unsigned w, unsigned h, double x, double y,
                int shift) {
  // Moves pixel centres onto whole numbers. At x = 0.25, fx is -0.25, x0 is -1 and ax is 0.75;
  // both columns clamp to pixel 0, so the edge colour comes out unchanged.
  const double fx = x - 0.5, fy = y - 0.5;
  const double x0 = std::floor(fx), y0 = std::floor(fy);
  const double ax = fx - x0, ay = fy - y0;
  auto at = [&](double cx, double cy) {
    const long ix = std::clamp(long(cx), 0l, long(w) - 1),
               iy = std::clamp(long(cy), 0l, long(h) - 1);
    return double((src[size_t(iy) * w + ix] >> shift) & 0xFF);
  };
  return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
         ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
}

TEST(KVRTexture, ExponentsFollowTheSidesAndTheTexelLimit) {
  struct Case {
    unsigned width, height, w, h;
  };
  // Sides round up to a power of two, as 640 x 480 gives 1024 x 512. Cases whose exponents would
  // add up to more than 30 are halved down to 30: 40000 x 20000 would be 16 + 15, so the height
  // drops to 14.
  const Case cases[] = {
      {1, 1, 0, 0},
      {640, 480, 10, 9},
      {1024, 1024, 10, 10},
      {65536, 1, 16, 0},
      {1025, 3, 11, 2},
      {40000, 40000, 15, 15},        // height first on a tie, then the width
      {1u << 25, 1, 24, 0},          // the widest side
      {(1u << 24) + 1, 100, 24, 6},  // 16 sixteenths against 12: the height halves
      {40000, 20000, 16, 14},
  };
  for (const Case& c : cases) {
    // No case expects 99, so an output that is left unwritten fails.
    unsigned w = 99, h = 99;
    texture_exponents(c.width, c.height, w, h);
    EXPECT_EQ(w, c.w) << c.width << " x " << c.height;
    EXPECT_EQ(h, c.h) << c.width << " x " << c.height;
  }
}

TEST(KVRTexture, StretchesToPowersOfTwoBilinearly) {
  // Ten words of each source row lie beyond the image. Stepping by W instead of stride would shift
  // every row after the first.
  const unsigned W = 640, H = 480, stride = 650;
  const std::vector<unsigned> src = random_pixels(stride * H, 7);
  // The source rows are `stride` apart; the reference reads the same rows.
  std::vector<unsigned> packed(W * H);
  for (unsigned y = 0; y < H; ++y)
    for (unsigned x = 0; x < W; ++x) packed[y * W + x] = src[y * stride + x];
  const SharedPtr<KVRTexture> t = CreateTexture(src.data(), stride, W, H);
  ASSERT_FALSE(t.IsNull());
  ASSERT_EQ(t->GetWidth(), 1024u);
  ASSERT_EQ(t->GetHeight(), 512u);
  // Aligned 16-byte loads need this boundary. The check after it makes sure the texels begin past
  // the object's own fields, so writing them cannot overwrite the header.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t->GetData()) % 16, 0u);
  EXPECT_LE(reinterpret_cast<const char*>(t.GetPtr()) + sizeof(KVRTexture),
            reinterpret_cast<const char*>(t->GetData()));
  int worst = 0;
  // The outermost texels are left out because their reference value depends on repeated edges: i =
  // 0 maps to x = 0.3125, left of the first pixel centre. All inner texels blend real neighbours.
  for (unsigned j = 1; j + 1 < 512; ++j) {
    for (unsigned i = 1; i + 1 < 1024; ++i) {
      const double x = (i + 0.5) * W / 1024.0, y = (j + 0.5) * H / 512.0;
      const unsigned got = t->GetData()[j * 1024 + i];
      for (int shift : {0, 8, 16}) {
        const double ref = bilinear(packed, W, H, x, y, shift);
        // Rounding up makes the limit strict: a difference of 1.2 counts as 2 and fails, while
        // anything up to 1 passes.
        worst = std::max(worst, int(std::ceil(std::fabs(double((got >> shift) & 0xFF) - ref))));
      }
    }
  }
  EXPECT_LE(worst, 1);
}

TEST(KVRTexture, PowerOfTwoImagesAreCopiedUnchanged) {
  const unsigned stride = 1030;
  const std::vector<unsigned> src = random_pixels(stride * 1024, 3);
  // Neither side needs scaling here, so all four bytes must match exactly, unlike the stretched
  // case with its tolerance of 1.
  const SharedPtr<KVRTexture> t = CreateTexture(src.data(), stride, 1024, 1024);
  ASSERT_EQ(t->GetWidthExp(), 10u);
  ASSERT_EQ(t->GetHeightExp(), 10u);
  for (unsigned y = 0; y < 1024; ++y)
    for (unsigned x = 0; x < 1024; ++x)
      ASSERT_EQ(t->GetData()[y * 1024 + x], src[y * stride + x]) << x << ", " << y;
}

TEST(KVRTexture, EmptyAndUnscalableImages) {
  const unsigned one = 0xFF123456;
  EXPECT_TRUE(CreateTexture(&one, 1, 0, 5).IsNull());
  EXPECT_TRUE(CreateTexture(&one, 1, 5, 0).IsNull());
  // Without pixels the texels are left to the caller.
  const SharedPtr<KVRTexture> bare = CreateTexture(nullptr, 0, 65536, 1);
  EXPECT_EQ(bare->GetWidthExp(), 16u);
  EXPECT_EQ(bare->GetHeightExp(), 0u);
  // A side above what the scaler takes: texels of 0, not whatever the block held.
  const std::vector<unsigned> wide(40000, 0xFFFFFFFF);
  const SharedPtr<KVRTexture> t = CreateTexture(wide.data(), 40000, 40000, 1);
  ASSERT_EQ(t->GetWidth(), 65536u);
  for (unsigned x = 0; x < 65536; ++x) ASSERT_EQ(t->GetData()[x], 0u) << x;
}

// Flattens the dumped stream to its raw words, so tests can index them and pass them to stream_of.
std::vector<uint32_t> dump_params(const KVRTextureParams& p) {
  Serializer s;
  p.DumpTextureParams(s);
  std::vector<uint32_t> words;
  for (const auto& t : s.GetData()) words.push_back(t.m_value);
  return words;
}

TEST(KVRTextureParams, StreamRoundTrip) {
  const std::vector<unsigned> texels = random_pixels(8 * 4, 11);
  KVRTextureParams p;
  // 8 x 4 is already a power of two on both sides, so the texture holds the source pixels unscaled
  // and can be compared with them after the round trip.
  p.SetTexture(CreateTexture(texels.data(), 8, 8, 4));
  p.AddTVertex(vm::Vector2(0.25, 0.5));
  p.AddTVertex(vm::Vector2(-1, 3.5));
  ASSERT_TRUE(p.HasTexture());
  Serializer s = stream_of(dump_params(p));
  KVRTextureParams q;
  q.RestoreTextureParams(s);
  // Words left unread would be taken for the start of whatever follows in a longer stream.
  EXPECT_TRUE(s.AtEOF());
  ASSERT_TRUE(q.HasTexture());
  ASSERT_EQ(q.GetNumTVertices(), 2u);
  EXPECT_EQ(q.GetTVertex(1)[0], -1);
  EXPECT_EQ(q.GetTVertex(1)[1], 3.5);
  ASSERT_EQ(q.GetTexture()->GetWidth(), 8u);
  ASSERT_EQ(q.GetTexture()->GetHeight(), 4u);
  for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(q.GetTexture()->GetData()[i], texels[i]);
  EXPECT_THROW(q.GetTVertex(2), std::out_of_range);
}

TEST(KVRTextureParams, WhatIsWrittenWithAndWithoutATexture) {
  // Texture vertices but no texture: not drawn, written 0 x 0 without a data block.
  KVRTextureParams a;
  a.AddTVertex(vm::Vector2(1, 2));
  EXPECT_FALSE(a.HasTexture());
  const std::vector<uint32_t> wa = dump_params(a);
  // Four words hold the header, vertex count, width and height; three more hold a chunk header and
  // two coordinates. A header carries its type in the low half and the number of words after it in
  // the high half.
  ASSERT_EQ(wa.size(), 4u + 3u);
  EXPECT_EQ(wa[0], Serializer::eTextureParameters | 3u << 16);
  EXPECT_EQ(wa[1], 1u);
  EXPECT_EQ(wa[2], 0u);
  EXPECT_EQ(wa[3], 0u);
  // A texture without texture vertices: written with its texels, not drawn.
  const unsigned texels[2] = {0xFF010203, 0xFF040506};
  KVRTextureParams b;
  b.SetTexture(CreateTexture(texels, 2, 2, 1));
  EXPECT_FALSE(b.HasTexture());
  const std::vector<uint32_t> wb = dump_params(b);
  // The data block adds a type word and a separate length word before the texels, so these start
  // at index 6.
  ASSERT_EQ(wb.size(), 4u + 2u + 2u);
  EXPECT_EQ(wb[2], 2u);
  EXPECT_EQ(wb[3], 1u);
  EXPECT_EQ(wb[6], texels[0]);
  EXPECT_EQ(wb[7], texels[1]);
  // Restored without texels, a texture already there is kept.
  Serializer s = stream_of(wa);
  // The stream brings the one texture vertex that b lacked, so HasTexture turns true with the old
  // texels.
  b.RestoreTextureParams(s);
  EXPECT_TRUE(b.HasTexture());
  EXPECT_EQ(b.GetTexture()->GetData()[1], texels[1]);
}

TEST(KVRTextureParams, DamagedStreamsAreRefusedBeforeAllocating) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int error;
  };
  const uint32_t hdr = Serializer::eTextureParameters | 3u << 16;
  const uint32_t tv = Serializer::eTextureVertex | 2u << 16;
  // Counts have to be held against the words that remain. Two vertices need 6 words where only 3
  // follow, and 4 x 4 texels need 16 where the block has 2. 0x10000 x 0x10000 is 2^32, which wraps
  // to 0 in 32 bits and would then match the empty data block.
  const Case cases[] = {
      {"huge vertex count", {hdr, 0xFFFFFFFF, 0, 0}, Serializer::ePastEnd},
      {"vertex count above the words", {hdr, 2, 0, 0, tv, 0, 0}, Serializer::ePastEnd},
      {"data block shorter than the texels",
       {hdr, 0, 4, 4, Serializer::eData, 2, 1, 2},
       Serializer::ePastEnd},
      {"block claims more than the stream",
       {hdr, 0, 2, 2, Serializer::eData, 4, 1, 2},
       Serializer::ePastEnd},
      {"width x height beyond 32 bits",
       {hdr, 0, 0x10000, 0x10000, Serializer::eData, 0},
       Serializer::ePastEnd},
      {"wrong header", {Serializer::eVertexList | 3u << 16, 0, 0, 0}, Serializer::eWrongChunkType},
      {"short header",
       {Serializer::eTextureParameters | 2u << 16, 0, 0},
       Serializer::eChunkTooShort},
      {"vertex chunk too short",
       {hdr, 1, 0, 0, Serializer::eTextureVertex | 1u << 16, 0, 0},
       Serializer::eChunkTooShort},
  };
  for (const Case& c : cases) {
    Serializer s = stream_of(c.words);
    KVRTextureParams p;
    // Only Serializer::Error is caught, so any other exception, such as std::bad_alloc from an
    // oversized request, fails the test too.
    try {
      p.RestoreTextureParams(s);
      ADD_FAILURE() << c.what << ": restored";
    } catch (Serializer::Error e) {
      EXPECT_EQ(int(e), c.error) << c.what;
    }
  }
}

}  // namespace
