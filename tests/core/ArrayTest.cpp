/*
 * Exercises padded multi-plane arrays, the aligned blocks of memory, the strided views laid over
 * pixel data, and the rectangles used to clip such views. The tests build small objects and
 * compare sizes, pointers and elements with values worked out by hand. Strides count elements, not
 * bytes, so the expected numbers depend on the element type. Failure tests look at the thrown C
 * string or its type and, where an allocation failed, also at the state left behind.
 */
#include "core/Array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "core/AlignedMemory.h"
#include "core/ArrayMap.h"
#include "core/RectangleArea.h"

namespace {

// Turns a pointer into an integer so that alignment can be checked as a remainder.
std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Checks the layout of one N-plane array. Planes lie one after another, stride * ny elements
// apart: for float 5 x 3 with stride 8, plane 2 starts 48 elements after plane 0.
template <class T, unsigned N>
void expect_layout(unsigned nx, unsigned ny, unsigned long stride) {
  Array<T, N> a(nx, ny);
  SCOPED_TRACE(testing::Message() << "element size " << sizeof(T) << ", " << nx << " x " << ny);
  // Only the start of the block is held to 32 bytes. Lines are held to 16, since a 16-byte line
  // puts the next one halfway between two 32-byte boundaries.
  EXPECT_EQ(address(a.GetMap(0).GetData()) % 32, 0u);
  for (unsigned i = 0; i < N; ++i) {
    const ArrayMap<T>& m = a.GetMap(i);
    EXPECT_EQ(m.GetStride(), stride);
    EXPECT_EQ(m.GetWidth(), nx);
    EXPECT_EQ(m.GetHeight(), ny);
    EXPECT_EQ(m.GetData(), a.GetMap(0).GetData() + i * stride * ny) << "plane " << i;
    for (unsigned y = 0; y < ny; ++y) EXPECT_EQ(address(m.GetLine(y)) % 16, 0u) << "line " << y;
  }
}

TEST(Array, LinesArePaddedToSixteenBytes) {
  // 17 one-byte elements round up to 32 bytes, while 16 already fill a 16-byte unit and get no
  // padding.
  expect_layout<unsigned char, 1>(17, 3, 32);
  expect_layout<unsigned char, 1>(16, 3, 16);
  expect_layout<bool, 1>(1, 2, 16);
  // 5 floats take 20 bytes, padded to 32, which makes a stride of 8 elements.
  expect_layout<float, 1>(5, 3, 8);
  expect_layout<float, 3>(5, 3, 8);
  expect_layout<unsigned int, 1>(4, 2, 4);
  // 3 eight-byte elements take 24 bytes and pad to 32, a stride of 4; the 2 in the next case fit
  // 16 bytes exactly.
  expect_layout<unsigned long, 1>(3, 5, 4);
  expect_layout<unsigned long, 1>(2, 5, 2);
}

TEST(AlignedMemory, BlocksStartOnThirtyTwoBytes) {
  for (unsigned long n : {1ul, 2ul, 3ul, 7ul, 31ul, 1000ul}) {
    AlignedMemory<double> d(n);
    AlignedMemory<unsigned char> c(n);
    EXPECT_EQ(address(d()) % 32, 0u) << n;
    EXPECT_EQ(address(c()) % 32, 0u) << n;
    EXPECT_EQ(d.GetOwnedCount(), n);
    d[n - 1] = 1.5;  // the whole range is writable (ASan checks the end)
    c[n - 1] = 7;
  }
  AlignedMemory<double> m(5ul);
  // Asking for zero elements gives up the block of five and leaves a null pointer.
  EXPECT_EQ(m.Alloc(0), 0u);
  EXPECT_EQ(m(), nullptr);
  EXPECT_EQ(m.GetOwnedCount(), 0u);
}

TEST(AlignedMemory, ExternalMemoryIsNeverReleasedAndNotCopied) {
  double outside[4] = {1, 2, 3, 4};
  AlignedMemory<double> wrap(outside);
  EXPECT_EQ(wrap(), outside);
  // An owned count of zero beside a non-null pointer is how a borrowed block shows itself.
  EXPECT_EQ(wrap.GetOwnedCount(), 0u);
  AlignedMemory<double> copy(3ul);
  copy = wrap;  // a borrowing source has no owned elements to copy
  EXPECT_EQ(copy(), nullptr);
  wrap.SetExternalMemory(nullptr);
  EXPECT_EQ(outside[3], 4);

  AlignedMemory<double> owned(3ul);
  for (int i = 0; i < 3; ++i) owned[i] = i + 0.5;
  AlignedMemory<double> deep(owned);
  // Separate addresses matter because both objects own their block and release it on their own.
  EXPECT_NE(deep(), owned());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(deep[i], i + 0.5);
}

TEST(AlignedMemory, OverflowingCountsThrowTheAllocationFailure) {
  // With a 64-bit unsigned long, the first count overflows when multiplied by 8. The other two
  // come to 2^64 - 8 and 2^64 - 40 bytes, which still fit the type but leave next to nothing above
  // them for alignment.
  const unsigned long counts[] = {~0ul, ~0ul / 8, ~0ul / 8 - 4};
  for (unsigned long n : counts) {
    AlignedMemory<double> m(4ul);
    try {
      m.Alloc(n);
      ADD_FAILURE() << "no exception for " << n;
    } catch (const char* text) {
      EXPECT_STREQ(text, "memory allocation failed");
    }
    EXPECT_EQ(m(), nullptr) << "the old block is released first";
    EXPECT_EQ(m.GetOwnedCount(), 0u);
  }
}

// Sizes from a file header that overflow the block size must fail cleanly and leave no views into
// released memory.
TEST(Array, FailedAllocationLeavesEmptyViews) {
  Array<float, 3> planes(4, 4);
  // Even without padding, 3 x (2^32 - 1) x (2^32 - 1) elements exceed a 64-bit count.
  EXPECT_THROW(planes.DoAlloc(0xFFFFFFFFu, 0xFFFFFFFFu), const char*);  // planes x stride x lines
  for (unsigned i = 0; i < 3; ++i) {
    // Each plane has its own view into the old 4 x 4 block, so all three must be reset, not just
    // the first.
    EXPECT_EQ(planes.GetMap(i).GetData(), nullptr);
    EXPECT_EQ(planes.GetMap(i).GetWidth(), 0u);
    EXPECT_EQ(planes.GetMap(i).GetHeight(), 0u);
  }
  Array<unsigned long, 1> wide(2, 2);
  try {
    // The stride rounds up to 2^32, giving 2^64 - 2^32 elements; eight bytes each is what
    // overflows.
    wide.Resize(0xFFFFFFFFu, 0xFFFFFFFFu);  // element count fits, byte count does not
    ADD_FAILURE() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "memory allocation failed");
  }
  EXPECT_EQ(wide.GetMap(0).GetData(), nullptr);
  EXPECT_EQ(wide.GetNx(), 0u);
  wide.Resize(3, 2);  // usable again afterwards
  wide.Fill(9);
  EXPECT_EQ(wide.GetElement(2, 1, 0), 9u);
}

TEST(Array, ResizeKeepsContentsOnlyForTheSameSize) {
  Array<float, 1> a(5, 3);
  a.Fill(2.5f);
  // Kept to show that resizing to the same size does not move the data.
  const float* before = a.GetMap(0).GetData();
  a.Resize(5, 3);
  EXPECT_EQ(a.GetMap(0).GetData(), before);
  EXPECT_EQ(a.GetElement(4, 2, 0), 2.5f);
  a.Resize(6, 3);
  EXPECT_EQ(a.GetNx(), 6u);
  // 6 floats pad to 8 just as 5 do, so an unchanged stride does not mean an unchanged size.
  EXPECT_EQ(a.GetMap(0).GetStride(), 8u);
  Array<float, 1> empty(0, 0);
  EXPECT_EQ(empty.GetMap(0).GetData(), nullptr);
}

TEST(ArrayMap, CopyTakesTheOverlappingTopLeftBlock) {
  unsigned int src[4][10];
  unsigned int dst[8][6];
  for (unsigned y = 0; y < 4; ++y)
    for (unsigned x = 0; x < 10; ++x) src[y][x] = 100 * y + x;
  // 7777 cannot come from the source, whose largest value is 309, so it marks elements the copy
  // did not touch.
  for (auto& line : dst)
    for (auto& v : line) v = 7777;
  // The view takes data, stride, width and height. Source 10 x 4 and destination 6 x 8 overlap in
  // 6 x 4.
  ArrayMap<unsigned int> from(&src[0][0], 10, 10, 4);
  ArrayMap<unsigned int> to(&dst[0][0], 6, 6, 8);
  to.Copy(from);
  for (unsigned y = 0; y < 8; ++y)
    for (unsigned x = 0; x < 6; ++x)
      EXPECT_EQ(dst[y][x], y < 4 ? 100 * y + x : 7777u) << x << ", " << y;

  // Padded views copy line by line and leave the padding alone.
  float a[3][5] = {{1, 2, 3, 0, 0}, {4, 5, 6, 0, 0}, {7, 8, 9, 0, 0}};
  float b[3][4] = {};
  // The strides differ (5 and 4), so source element 12 has to land at destination element 10.
  ArrayMap<float>(&b[0][0], 4, 3, 3).Copy(ArrayMap<float>(&a[0][0], 5, 3, 3));
  EXPECT_EQ(b[2][2], 9.0f);
  EXPECT_EQ(b[1][3], 0.0f);
}

TEST(ArrayMap, FieldsSplitEvenAndOddLines) {
  struct Case {
    unsigned height, top, bottom;
  };
  const Case cases[] = {{5, 3, 2}, {6, 3, 3}, {1, 1, 0}, {0, 0, 0}};
  // Left unset because only addresses into it are compared.
  unsigned char pixels[6][4];
  for (const Case& c : cases) {
    ArrayMap<unsigned char> m(&pixels[0][0], 4, 4, c.height);
    const ArrayMap<unsigned char> top = m.GetTopField();
    const ArrayMap<unsigned char> bottom = m.GetBottomField();
    EXPECT_EQ(top.GetHeight(), c.top) << c.height;
    EXPECT_EQ(bottom.GetHeight(), c.bottom) << c.height;
    // Twice the stride of 4 steps over the line that belongs to the other field.
    EXPECT_EQ(top.GetStride(), 8u);
    EXPECT_EQ(bottom.GetStride(), 8u);
    EXPECT_EQ(top.GetWidth(), 4u);
    // The guard keeps c.top - 1 from wrapping around when the field is empty.
    if (c.top > 0) {
      EXPECT_EQ(top.GetLine(c.top - 1), &pixels[2 * (c.top - 1)][0]);
    }
    if (c.bottom > 0) {
      EXPECT_EQ(bottom.GetLine(c.bottom - 1), &pixels[2 * c.bottom - 1][0]);
    }
  }
}

TEST(ArrayMap, FillSetsVisibleElementsOnly) {
  float pixels[2][4];
  for (auto& line : pixels)
    for (auto& v : line) v = 5.0f;
  // Width 3 within a stride of 4 makes column 3 padding, which must keep its 5.
  ArrayMap<float> m(&pixels[0][0], 4, 3, 2);
  m.Fill(-0.0f);  // all-zero fill clears bytewise: comes out as +0
  // The sign bit has to be tested by itself, because -0 and +0 compare equal.
  EXPECT_FALSE(std::signbit(pixels[1][2]));
  EXPECT_EQ(pixels[1][2], 0.0f);
  EXPECT_EQ(pixels[0][3], 5.0f);
  m.Fill(1.25f);
  EXPECT_EQ(pixels[1][0], 1.25f);
  EXPECT_EQ(pixels[1][3], 5.0f);

  Array<bool, 1> mask(3, 2);
  mask.Fill(true);
  EXPECT_TRUE(mask.GetElement(2, 1, 0));
  // 17 wide puts the last element just past the first 16 bytes of the line.
  Array<unsigned char, 1> grey(17, 2);
  grey.Fill(200);
  EXPECT_EQ(grey.GetElement(16, 1, 0), 200);
}

TEST(ArrayMap, SubViewAndReadOnlyForm) {
  unsigned int pixels[5][8];
  for (unsigned y = 0; y < 5; ++y)
    for (unsigned x = 0; x < 8; ++x) pixels[y][x] = 10 * y + x;
  ArrayMap<unsigned int> m(&pixels[0][0], 8, 8, 5);
  // The region spans 8 x 5 from the origin, so the clip keeps x 6 to 7 and y 3 to 4. Element (1,
  // 1) of the sub-view is therefore pixels[4][7], or 47.
  const RectangleArea clip = RectangleArea(6, 3, 5, 5) & m.GetRegion();
  ArrayMap<unsigned int> sub(m, clip);
  EXPECT_EQ(sub.GetWidth(), 2u);
  EXPECT_EQ(sub.GetHeight(), 2u);
  EXPECT_EQ(sub.GetElementQ(1, 1), 47u);
  EXPECT_EQ(sub.GetNumElements(), 4u);
  EXPECT_TRUE(sub.IsValidAddress(1, 1));
  EXPECT_FALSE(sub.IsValidAddress(2, 0));
  sub.SetElementQ(5, 0, 0);
  EXPECT_EQ(pixels[3][6], 5u);
  const ArrayMap<const unsigned int>& ro = m;
  // Equal addresses show that the reference binds to m itself; a converting temporary would live
  // elsewhere.
  EXPECT_EQ(static_cast<const void*>(&ro), static_cast<const void*>(&m));
  EXPECT_EQ(ro.GetElementQ(7, 4), 47u);
}

TEST(RectangleArea, IntersectionTable) {
  struct Case {
    RectangleArea a, b, expected;
  };
  // Rectangles are x0, y0, width, height. An empty intersection comes back as all zeros. In the
  // last row x 5 to 14 meets x 0 to 6, and y 8 lies in both, leaving 2 x 1 at (5, 8).
  const Case cases[] = {
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},  // touching edges do not overlap
      {{-5, -5, 10, 10}, {0, 0, 10, 10}, {0, 0, 5, 5}},
      {{2, 3, 4, 5}, {0, 0, 100, 100}, {2, 3, 4, 5}},
      {{0, 0, 0, 10}, {0, 0, 10, 10}, {0, 0, 0, 0}},
      {{5, 5, 10, 10}, {0, 8, 7, 1}, {5, 8, 2, 1}},
  };
  for (const Case& c : cases) {
    const RectangleArea r = c.a & c.b;
    EXPECT_EQ(r.GetX0(), c.expected.GetX0());
    EXPECT_EQ(r.GetY0(), c.expected.GetY0());
    EXPECT_EQ(r.GetWidth(), c.expected.GetWidth());
    EXPECT_EQ(r.GetHeight(), c.expected.GetHeight());
  }
  const RectangleArea r(-5, 2, 10, 3);
  // The far edge is exclusive: -5 + 10 = 5.
  EXPECT_EQ(r.GetX1(), 5);
  EXPECT_EQ(r.GetY1(), 5);
  EXPECT_EQ(r.GetArea(), 30u);
  EXPECT_FALSE(r.Empty());
  EXPECT_TRUE(RectangleArea(1, 1, 0, 3).Empty());
}

TEST(Array, CheckedAccessThrowsTheRangeMessage) {
  Array<unsigned long, 1> a(7, 5);
  a.Fill(0);
  a.SetElement(42, 6, 4, 0);
  EXPECT_EQ(a.GetElement(6, 4, 0), 42u);
  struct Case {
    unsigned x, y, z;
    const char* message;
  };
  // Indices are checked against the visible size: x = 7 is refused although a padded line of 8
  // elements has storage there.
  const Case cases[] = {
      {7, 0, 0, "Array::GetElement: 7, 0, 0 outside range [7, 5, 1]"},
      {0, 5, 0, "Array::GetElement: 0, 5, 0 outside range [7, 5, 1]"},
      {0, 0, 1, "Array::GetElement: 0, 0, 1 outside range [7, 5, 1]"},
  };
  for (const Case& c : cases) {
    try {
      a.GetElement(c.x, c.y, c.z);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (char* text) {
      EXPECT_STREQ(text, c.message);
    }
  }
  try {
    // The value comes first, so 1 is the value and 3, 9, 0 are the indices in the message.
    a.SetElement(1, 3, 9, 0);
    ADD_FAILURE() << "no exception";
  } catch (const char* text) {  // a const char* handler catches it too
    EXPECT_STREQ(text, "Array::SetElement: 3, 9, 0 outside range [7, 5, 1]");
  }
}

TEST(Array, AssignmentAndCopyAreDeep) {
  // Both outlive the block below, so the later reads happen after the source and the constructed
  // copy are destroyed.
  Array<float, 3> target;
  Array<float, 3> copied;
  {
    Array<float, 3> source(5, 2);
    for (unsigned z = 0; z < 3; ++z)
      for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 8; ++x)
          source.GetMap(z).GetLine(y)[x] = 100.0f * z + 10.0f * y + x;
    target = source;
    Array<float, 3> constructed(source);
    copied = constructed;
    EXPECT_NE(target.GetMap(0).GetData(), source.GetMap(0).GetData());
  }
  for (unsigned z = 0; z < 3; ++z) {
    EXPECT_EQ(target.GetMap(z).GetStride(), 8u);
    // A plane holds 8 x 2 = 16 elements.
    EXPECT_EQ(target.GetMap(z).GetData(), target.GetMap(0).GetData() + z * 16);
    for (unsigned y = 0; y < 2; ++y) {
      for (unsigned x = 0; x < 5; ++x) {
        EXPECT_EQ(target.GetElement(x, y, z), 100.0f * z + 10.0f * y + x);
        EXPECT_EQ(copied.GetElement(x, y, z), 100.0f * z + 10.0f * y + x);
      }
      EXPECT_EQ(target.GetMap(z).GetLine(y)[7], 100.0f * z + 10.0f * y + 7) << "padding copied too";
    }
  }
  target.SetElement(-1.0f, 0, 0, 2);  // still usable
  EXPECT_EQ(target.GetElement(0, 0, 2), -1.0f);

  Array<float, 1> single;
  float line[6] = {1, 2, 3, 4, 5, 6};
  // The empty array takes its size from the map, and element (2, 1) is line[5].
  single.CopyMap(ArrayMap<float>(line, 3, 3, 2));
  EXPECT_EQ(single.GetNx(), 3u);
  EXPECT_EQ(single.GetElement(2, 1, 0), 6.0f);
  const Array<const float, 1>& ro = single;
  EXPECT_EQ(ro.GetElement(1, 1, 0), 5.0f);
  EXPECT_TRUE(single.HasSameSize(ro));
}

}  // namespace
