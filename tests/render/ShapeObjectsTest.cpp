// The user's shape objects: colours by selection and side, their special data and the restore of
// every shape type.

#include <bit>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRObject_Cone.h"
#include "render/KVRObject_Cuboid.h"
#include "render/KVRObject_Cylinder.h"
#include "render/KVRObject_Rect.h"
#include "render/SceneTrees.h"
#include "render/ShapeElements.h"

namespace {

using Element = RecordingRender::Element;
// The three colour bytes differ, so a swapped channel cannot go unnoticed, and alpha is 0xFF, so
// the lower alpha of a selected shape shows.
constexpr unsigned kColour = 0xFF4080C0;

// Each call records into a new RecordingRender, so the result holds what this one drawing produced
// and nothing from earlier calls.
std::vector<Element> draw(const KVRObject& o, const vm::Matrix34& M) {
  RecordingRender r;
  r.RenderObjects(M, o);
  return r.GetElements();
}

// `make` builds a new object on every call, so a test may change the selection without affecting
// other users of the table; `name` only labels failures.
struct Shape {
  const char* name;
  std::function<std::unique_ptr<KVRObject>()> make;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> s = {
      {"rectangle",
       [] {
         return std::make_unique<KVRObject_Rect>(-1, -0.5, 1, 0.5, kColour, KVROrientation::eAxisZ);
       }},
      {"cuboid", [] { return std::make_unique<KVRObject_Cuboid>(kColour, -0.5, 0.5); }},
      {"cone",
       [] {
         return std::make_unique<KVRObject_Cone>(KVROrientation::eAxisZ, kColour, 0.5f, 1.0f, 8);
       }},
      {"cylinder",
       [] {
         return std::make_unique<KVRObject_Cylinder>(KVROrientation::eAxisZ, kColour, 0.5f, 20);
       }},
  };
  return s;
}

TEST(Shapes, UnselectedSolidFacesSelectedSeeThroughFacesWithOutlines) {
  // The eye lies on the positive z side, where the rectangle shows its front. From the other side
  // its unselected colour would be the dimmed one and the colour check below would fail.
  const vm::Matrix34 M = view_from(vm::Vector3(1.7, 2.1, 4.5));
  for (const Shape& s : shapes()) {
    std::unique_ptr<KVRObject> o = s.make();
    // The same object is drawn unselected, then selected, so the change must take effect on an
    // object that has already been drawn.
    for (bool selected : {false, true}) {
      o->SetSelectionState(selected);
      const std::vector<Element> e = draw(*o, M);
      EXPECT_GT(count_kind(e, RecordingRender::ePolygon), 0) << s.name;
      // Comparing with `selected` checks both ways: outlines must appear when selected and must be
      // absent when not.
      EXPECT_EQ(count_kind(e, RecordingRender::eLine) > 0, selected) << s.name;
      for (const Element& x : e) {
        EXPECT_EQ(x.uid, o->GetUID()) << s.name;
        if (x.kind == RecordingRender::eLine) {
          EXPECT_EQ(x.colour, kColour) << s.name;
          EXPECT_EQ(x.size, 1.0) << s.name;
        } else {
          // Selection lowers alpha from 0xFF to 0x7F and keeps the colour bytes; the outlines
          // above keep full alpha.
          EXPECT_EQ(x.colour, selected ? 0x7F4080C0u : kColour) << s.name;
          EXPECT_EQ(x.texture, nullptr);
        }
      }
    }
  }
}

TEST(KVRObject_Rect, BackSideDimmedFlippedOrientationsSwapSides) {
  // The dimmed value comes from KVRColor itself, so this test settles which side is dimmed, not by
  // how much.
  const unsigned dimmed = KVRColor(kColour).GetColorDimmed();
  struct Case {
    unsigned orientation;
    vm::Vector3 eye;
    unsigned colour;
  };
  // Orientations 0, 1 and 2 have their front towards +z, +x and -y; adding 3 gives the same plane
  // with its sides swapped.
  const Case cases[] = {
      {0, {0.2, 0.1, 5}, kColour},  {0, {0.2, 0.1, -5}, dimmed},  {3, {0.2, 0.1, 5}, dimmed},
      {3, {0.2, 0.1, -5}, kColour}, {1, {5, 0.2, 0.1}, kColour},  {1, {-5, 0.2, 0.1}, dimmed},
      {4, {5, 0.2, 0.1}, dimmed},   {2, {0.1, -5, 0.2}, kColour}, {2, {0.1, 5, 0.2}, dimmed},
      {5, {0.1, -5, 0.2}, dimmed},
  };
  for (const Case& c : cases) {
    KVRObject_Rect rect(-1, -0.5, 1, 0.5, kColour, KVROrientation::eAxisZ);
    rect.SetOriIndex(c.orientation);
    const std::vector<Element> e = draw(rect, view_from(c.eye));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].colour, c.colour) << "orientation " << c.orientation << " from " << c.eye[0]
                                     << ", " << c.eye[1] << ", " << c.eye[2];
    // Culling must stay off because the back is drawn too, in its dimmed colour.
    EXPECT_FALSE(e[0].cull);
    ASSERT_TRUE(e[0].has_normal);
    // The rasteriser lights the side the normal faces: the front, whatever the orientation.
    vm::Vector3 winding;
    winding.CrossProduct(e[0].points[0] - e[0].points[1], e[0].points[1] - e[0].points[2]);
    EXPECT_GT(winding * e[0].normal, 0) << "orientation " << c.orientation;
    // The eye is the origin of camera space, so points[0] is also the vector from eye to
    // rectangle, and a negative product means the normal faces the eye. For orientation 0 with a
    // unit normal along +z, an eye at z = 5 gives 0 - 5 = -5, the front; z = -5 gives +5, the
    // back.
    EXPECT_EQ(e[0].normal * e[0].points[0] < 0, c.colour == kColour)
        << "orientation " << c.orientation;
  }
  KVRObject_Rect rect(-1, -0.5, 1, 0.5, kColour, KVROrientation::eAxisZ);
  EXPECT_FLOAT_EQ(rect.GetWidth(), 2);
  EXPECT_FLOAT_EQ(rect.GetHeight(), 1);
  // Edge-on: nothing to fill.
  EXPECT_TRUE(draw(rect, view_from(vm::Vector3(0, 5, 0))).empty());
}

TEST(Shapes, SegmentCountsClampedWhereTheyEnter) {
  // Pairs of given and kept count: both sides of the limits 3 and 64, plus the extremes of
  // unsigned.
  const unsigned counts[][2] = {{0, 3}, {2, 3}, {3, 3}, {8, 8}, {64, 64}, {65, 64}, {UINT_MAX, 64}};
  for (const auto& [given, kept] : counts) {
    KVRObject_Cone cone(KVROrientation::eAxisZ, kColour, 0.5f, 1.0f, given);
    EXPECT_EQ(cone.GetNumEdges(), kept) << given;
    // Going through 8 first means a setter that ignored its argument would leave 8 and fail for
    // the out-of-range counts.
    cone.SetNumEdges(8);
    cone.SetNumEdges(given);
    EXPECT_EQ(cone.GetNumEdges(), kept) << given;
    KVRObject_Cylinder cylinder(KVROrientation::eAxisZ, kColour, 0.5f, given);
    EXPECT_EQ(cylinder.GetNumEdges(), kept) << given;
    cylinder.SetNumEdges(8);
    cylinder.SetNumEdges(given);
    EXPECT_EQ(cylinder.GetNumEdges(), kept) << given;
  }
  KVRObject_Cylinder cylinder(KVROrientation::eAxisZ, kColour, 0.5f, 8);
  // Cut to 32 bits, this value would be 8, a legal count and the one already held. Getting 64
  // shows that the clamp comes before any narrowing.
  cylinder.SetNumEdges(0x100000008ul);
  EXPECT_EQ(cylinder.GetNumEdges(), 64u);
}

// Restores the shape's object chunk through the scene reader.
std::unique_ptr<KVRObject> restored(const KVRObject& o) {
  // The object is dumped to words and read back from them. The reader must use up the whole
  // stream, and the caller has to check the result for null.
  Serializer s = stream_of(dump_words(o));
  std::unique_ptr<KVRObject> r(KVRRestoreScene(s));
  EXPECT_TRUE(s.AtEOF());
  return r;
}

TEST(Shapes, StreamRoundTripThroughTheSceneReader) {
  // Field values differ within each shape, so exchanged fields would show, and the fractions are
  // exact in binary, so no rounding blurs the comparison.
  KVRObject_Rect rect(-2.5f, 0.25f, 3, 4.5f, 0x11223344, KVROrientation::eAxisYFlipped);
  KVRObject_Cuboid cuboid(0x55667788, -0.75, 2.5);
  KVRObject_Cone cone(KVROrientation::eAxisXFlipped, 0x99AABBCC, 0.125f, 3.5f, 20);
  KVRObject_Cylinder cylinder(KVROrientation::eAxisY, 0xDDEEFF00, 1.75f, 13);
  for (const KVRObject* o : std::vector<const KVRObject*>{&rect, &cuboid, &cone, &cylinder}) {
    const std::unique_ptr<KVRObject> r = restored(*o);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetObjectType(), o->GetObjectType());
    // Dumping the restored object again compares everything that was written, including fields the
    // accessors below don't reach.
    EXPECT_EQ(dump_words(*r), dump_words(*o)) << "type " << o->GetObjectType();
  }
  // The cast checks the concrete class; release() gives up ownership, hence the delete below.
  const auto* r = dynamic_cast<KVRObject_Rect*>(restored(rect).release());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetOriIndex(), 5u);
  // 3 - (-2.5) = 5.5 wide and 4.5 - 0.25 = 4.25 high.
  EXPECT_FLOAT_EQ(r->GetWidth(), 5.5f);
  EXPECT_FLOAT_EQ(r->GetHeight(), 4.25f);
  delete r;
  const auto* c = dynamic_cast<KVRObject_Cone*>(restored(cone).release());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetOriIndex(), 4u);
  EXPECT_EQ(c->GetNumEdges(), 20u);
  EXPECT_FLOAT_EQ(c->GetRadius(), 0.125f);
  EXPECT_FLOAT_EQ(c->GetHeight(), 3.5f);
  EXPECT_EQ(c->GetObjectColor().GetColor(), 0x99AABBCCu);
  delete c;
}

// Streams are made of 32-bit words, so a float goes in as its bit pattern.
uint32_t f32(float f) { return std::bit_cast<uint32_t>(f); }
// A chunk header has its type in the low bits and, from bit 16 up, the number of words that
// follow, not counting itself.
uint32_t special(unsigned length) { return Serializer::eSpecialData | length << 16; }

TEST(Shapes, ReadingSpecialData) {
  {  // Orientation modulo 6; a longer chunk of a later writer has its extra words skipped.
    KVRObject_Rect rect(-1, -1, 1, 1, 0xFFFFFFFF, KVROrientation::eAxisZ);
    Serializer s =
        stream_of({special(9), 0x80FF0000, 8, f32(-3), f32(-2), f32(1), f32(2), 7, 7, 7, 0xABCD});
    rect.RestoreSpecialData(s);
    EXPECT_EQ(rect.GetOriIndex(), 2u);
    EXPECT_EQ(rect.GetObjectColor().GetColor(), 0x80FF0000u);
    EXPECT_FLOAT_EQ(rect.GetWidth(), 4);
    EXPECT_FLOAT_EQ(rect.GetHeight(), 4);
    // Six of the nine words are colour, orientation and corners; the three sevens must be skipped
    // for the next read to land on 0xABCD.
    EXPECT_EQ(s.GetU32(), 0xABCDu);
  }
  {  // Segment counts from a file are clamped like any other.
    KVRObject_Cone cone(KVROrientation::eAxisZ, 0xFFFFFFFF, 0.5f, 1.0f, 8);
    // After colour and orientation come the count, the radius and the height; a count of 0 is
    // raised to 3.
    Serializer s = stream_of({special(5), 0xFF000000, 1, 0, f32(2), f32(3)});
    cone.RestoreSpecialData(s);
    EXPECT_EQ(cone.GetNumEdges(), 3u);
    KVRObject_Cylinder cylinder(KVROrientation::eAxisZ, 0xFFFFFFFF, 0.5f, 8);
    Serializer t = stream_of({special(4), 0xFF000000, 1, 0xFFFFFFFF, f32(2)});
    cylinder.RestoreSpecialData(t);
    EXPECT_EQ(cylinder.GetNumEdges(), 64u);
    EXPECT_FLOAT_EQ(cylinder.GetRadius(), 2);
  }
  struct Case {
    const char* what;
    std::function<std::unique_ptr<KVRObject>()> make;
    std::vector<uint32_t> words;
    int error;
  };
  const auto cone = [] {
    return std::make_unique<KVRObject_Cone>(KVROrientation::eAxisZ, 0xFFFFFFFF, 0.5f, 1.0f, 8);
  };
  const auto cuboid = [] { return std::make_unique<KVRObject_Cuboid>(0xFFFFFFFF, 0, 1); };
  // A cone needs five words. Length 3 fails although five follow, so the header decides; the
  // string chunk has the right length and fails on type alone. With length 6 and five words
  // present, all fields can be read and only skipping the sixth runs past the end.
  const Case cases[] = {
      {"cone chunk of length 3", cone, {special(3), 1, 2, 3, 4, 5}, Serializer::eChunkTooShort},
      {"a string chunk",
       cone,
       {Serializer::eString | 5u << 16, 1, 2, 3, 4, 5},
       Serializer::eWrongChunkType},
      {"cone stream ends in its count", cone, {special(5), 1, 2}, Serializer::eU32Expected},
      {"cone stream ends in its height",
       cone,
       {special(5), 1, 2, 8, f32(1)},
       Serializer::eF32Expected},
      {"cone extra words missing",
       cone,
       {special(6), 1, 2, 8, f32(1), f32(1)},
       Serializer::ePastEnd},
      {"cuboid stream ends in corner b",
       cuboid,
       {special(7), 1, 0, 0, 0, 0, 0},
       Serializer::eF32Expected},
      {"empty stream", cuboid, {}, Serializer::eHeaderExpected},
  };
  for (const Case& c : cases) {
    // A new object per case keeps whatever a failed restore left behind out of the next one.
    std::unique_ptr<KVRObject> o = c.make();
    Serializer s = stream_of(c.words);
    try {
      o->RestoreSpecialData(s);
      // Reached only when nothing was thrown, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << c.what << ": restored";
    } catch (Serializer::Error e) {
      EXPECT_EQ(int(e), c.error) << c.what;
    }
  }
}

}  // namespace
