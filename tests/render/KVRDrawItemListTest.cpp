#include "render/KVRDrawItemList.h"

#include <new>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRDrawItem_SpanSeg.h"

namespace {

constexpr unsigned long long kGlass = (0x400ull | 8) << 48;

// Adds a span item over rows [y0, y1); its depth tells items apart.
const KVRDrawItem* add(KVRDrawItemList& list, long y0, long y1, float tag, bool transparent) {
  void* at = list.AddBlock(sizeof(KVRDrawItem_SpanSeg));
  if (at == nullptr) return nullptr;
  return new (at) KVRDrawItem_SpanSeg(y0, y1, vm::Vector4(0, tag, 1, tag), vm::Vector4(0, 0, 0, 0),
                                      0, transparent ? kGlass : 0xFF000000u);
}

// The items listed for row r in class t (0 opaque, 1 transparent): the tags of opaque items, the
// index positions of transparent ones.
std::vector<float> row_items(const KVRDrawItemList& list, long r, int t) {
  std::vector<float> tags;
  const uint32_t b = list.GetItemIndex(4 * r + 2 * t), e = list.GetItemIndex(4 * r + 2 * t + 1);
  for (uint32_t i = b; i < e; ++i) {
    float z = 0;
    unsigned rgb = 0;
    unsigned long long acc = 0;
    list.GetItem(i)->RenderScanline(&z, &rgb, &acc, r, 1);
    tags.push_back(t == 0 ? z : float(i));
  }
  return tags;
}

TEST(KVRDrawItemList, ItemsSpanningPairsAreListedOnceForBoth) {
  KVRDrawItemList list;
  add(list, 1, 5, 1.0f, false);
  list.BuildIndex(6);
  // Header of 8 entries a pair (3 pairs), then odd-only in pair 0, both in pair 1, even-only in
  // pair 2.
  const uint32_t entries = list.GetItemIndex(4 * 5 + 3);  // end of the last run
  EXPECT_EQ(entries, 24u + 3u);
  for (long r = 0; r < 6; ++r)
    EXPECT_EQ(row_items(list, r, 0).size(), r >= 1 && r <= 4 ? 1u : 0u) << "row " << r;
  EXPECT_EQ(list.GetItemIndex(4 * 2), list.GetItemIndex(4 * 3)) << "rows 2 and 3 share one entry";
}

TEST(KVRDrawItemList, RowsOutsideTheIndexAreClipped) {
  struct Case {
    long y0, y1, h;
    std::vector<long> rows;
  };
  const Case cases[] = {
      {-3, 2, 6, {0, 1}}, {6, 9, 6, {}},  {4, 40, 5, {4}},  // odd h: the last pair has no odd row
      {2, 3, 5, {2}},     {3, 4, 7, {3}},
  };
  for (const auto& c : cases) {
    KVRDrawItemList list;
    add(list, c.y0, c.y1, 1.0f, false);
    add(list, c.y0, c.y1, 2.0f, true);
    list.BuildIndex(c.h);
    std::vector<long> opaque, transparent;
    for (long r = 0; r < c.h + (c.h & 1); ++r) {
      if (!row_items(list, r, 0).empty()) opaque.push_back(r);
      if (!row_items(list, r, 1).empty()) transparent.push_back(r);
    }
    EXPECT_EQ(opaque, c.rows) << c.y0 << ".." << c.y1 << " h " << c.h;
    EXPECT_EQ(transparent, c.rows) << c.y0 << ".." << c.y1 << " h " << c.h;
  }
}

TEST(KVRDrawItemList, EachRunKeepsTheOrderItemsWereAdded) {
  KVRDrawItemList list;
  // Ranges that put items into every kind of run of pairs 0 .. 3.
  const std::pair<long, long> rows[] = {{0, 8}, {3, 4}, {1, 6}, {2, 3},
                                        {5, 8}, {0, 1}, {4, 7}, {6, 7}};
  float tag = 1;
  for (const auto& r : rows) {
    add(list, r.first, r.second, tag, false);
    add(list, r.first, r.second, tag, true);
    ++tag;
  }
  list.BuildIndex(8);
  const auto covers = [&](size_t i, long y) { return rows[i].first <= y && y < rows[i].second; };
  for (long y = 0; y < 8; ++y) {
    // An even row lists the items covering it alone, then those covering the pair; an odd row
    // those covering the pair, then those covering it alone. Each part in adding order.
    const long other = y ^ 1;
    std::vector<float> expected;
    for (int part = 0; part < 2; ++part)
      for (size_t i = 0; i < std::size(rows); ++i)
        if (covers(i, y) && covers(i, other) == ((y & 1) ? part == 0 : part == 1))
          expected.push_back(float(i + 1));
    EXPECT_EQ(row_items(list, y, 0), expected) << "row " << y;
    // The transparent list has the same layout.
    const uint32_t b = list.GetItemIndex(4 * y + 2), e = list.GetItemIndex(4 * y + 3);
    ASSERT_EQ(e - b, expected.size()) << "row " << y;
    for (uint32_t i = b; i < e; ++i) {
      EXPECT_TRUE(list.GetItem(i)->IsTransparent());
      EXPECT_EQ(list.GetItemIndex(i),
                (size_t(expected[i - b]) * 2 - 1) * sizeof(KVRDrawItem_SpanSeg))
          << "row " << y;
    }
  }
}

TEST(KVRDrawItemList, CopiesAreEmptyAndClearReusesTheBuffer) {
  KVRDrawItemList a;
  add(a, 0, 2, 1.0f, false);
  const unsigned char* buffer = a.GetItems();
  KVRDrawItemList copy(a);
  EXPECT_EQ(copy.GetUsed(), 0u);
  EXPECT_EQ(copy.GetItems(), nullptr);
  KVRDrawItemList assigned;
  add(assigned, 0, 2, 1.0f, false);
  assigned = a;
  EXPECT_EQ(assigned.GetUsed(), 0u);
  EXPECT_EQ(assigned.GetItems(), nullptr);
  EXPECT_EQ(a.GetUsed(), sizeof(KVRDrawItem_SpanSeg)) << "the source keeps its items";

  std::vector<KVRDrawItemList> lists(2);
  add(lists[0], 0, 2, 1.0f, false);
  lists.resize(40);  // moves the lists: they come out empty, nothing is freed twice
  EXPECT_EQ(lists[0].GetUsed(), 0u);

  a.BuildIndex(4);
  a.Clear();
  EXPECT_EQ(a.GetIndexedRows(), 0);
  EXPECT_EQ(add(a, 0, 2, 2.0f, false), reinterpret_cast<const KVRDrawItem*>(buffer))
      << "the next item goes to offset 0 of the old buffer";
}

TEST(KVRDrawItemList, AFullListDropsItemsAndStaysValid) {
  KVRDrawItemList list;
  list.SetMaxItemBytes(32768);
  long added = 0;
  while (add(list, added % 7, added % 7 + 3, float(added), false) != nullptr) ++added;
  EXPECT_EQ(added, long(32768 / sizeof(KVRDrawItem_SpanSeg)));
  const size_t used = list.GetUsed();
  EXPECT_EQ(list.AddBlock(sizeof(KVRDrawItem_SpanSeg)), nullptr);
  EXPECT_EQ(list.GetUsed(), used);
  EXPECT_EQ(list.AddBlock(~size_t(0)), nullptr) << "a size past the limit does not wrap";
  list.BuildIndex(10);
  long listed = 0;
  for (long r = 0; r < 10; ++r) listed += long(row_items(list, r, 0).size());
  EXPECT_EQ(listed, 3 * added);
  EXPECT_LT(KVRDrawItemList::kMaxItemBytes, 1ull << 32) << "offsets are 32-bit";
}

}  // namespace
