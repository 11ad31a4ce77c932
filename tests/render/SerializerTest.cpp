/*
 * Pins down the word format of serialized scenes and the errors that reading them raises. Streams
 * come from dumping real objects or are written by hand as 32-bit words, then go through
 * Serializer or KVRRestoreScene, and the tests compare words, values or error codes. A chunk opens
 * with a header word that has the type in its low 16 bits and, for most chunks here, the length in
 * words in its high 16. Reading advances a position even in a const Serializer, so the order of
 * reads on one stream matters.
 */
#include "render/Serializer.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/UIDManager.h"
#include "render/KVRObject.h"
#include "render/KVRObject_MeshRoot.h"
#include "render/SceneTrees.h"

namespace {

// The error code `read` throws, or 0 when it returns.
int error_of(const std::function<void()>& read) {
  // Only Serializer::Error is turned into a code; another exception passes through and fails the
  // calling test.
  try {
    read();
  } catch (Serializer::Error e) {
    return e;
  }
  return 0;
}

// Restores and discards; the error code or 0.
int restore_error(const std::vector<uint32_t>& words) {
  const Serializer s = stream_of(words);
  return error_of([&] { delete KVRRestoreScene(s); });
}

// Twelve floats, row by row, of a 3 x 4 matrix; 0x3F800000 is 1.0f, at indices 0, 5 and 10.
const std::vector<uint32_t> kIdentity = {0x3F800000, 0, 0, 0, 0,          0x3F800000,
                                         0,          0, 0, 0, 0x3F800000, 0};

// An object chunk of the given type and counts with the identity transform, `extra` words after
// the matrix (length 16 + extra).
std::vector<uint32_t> object_chunk(uint32_t type, uint32_t has_name, uint32_t properties,
                                   uint32_t children, unsigned extra = 0) {
  // The length 16 is the four words after the header plus the twelve of the matrix. With extra = 2
  // the header becomes 0x00120001.
  std::vector<uint32_t> w = {0x00000001u | (16 + extra) << 16, type, has_name, properties,
                             children};
  w.insert(w.end(), kIdentity.begin(), kIdentity.end());
  w.insert(w.end(), extra, 0xDEADBEEF);
  return w;
}

// Takes the left side by value, so a chain of additions can keep extending one temporary.
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Serializer, MeshRootWithOneVertexIsTheDocumentedWords) {
  std::unique_ptr<KVRObject_MeshRoot> m(make_mesh_root({{1, 2, 3}}));
  // 0x00100001 is type 1 with length 16. After the matrix comes the vertex list, 0x00010007 and a
  // count of 1, then one vertex chunk, 0x0003000A, with 1, 2 and 3 as floats.
  const std::vector<uint32_t> expected =
      std::vector<uint32_t>{0x00100001, 19, 0, 0, 0} + kIdentity +
      std::vector<uint32_t>{0x00010007, 1, 0x0003000A, 0x3F800000, 0x40000000, 0x40400000};
  EXPECT_EQ(dump_words(*m), expected);
  const Serializer s = stream_of(expected);
  std::unique_ptr<KVRObject> back(KVRRestoreScene(s));
  EXPECT_TRUE(s.AtEOF());
  auto* mesh = dynamic_cast<KVRObject_MeshRoot*>(back.get());
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->GetNumVertices(), 1u);
  EXPECT_EQ(mesh->GetVertex(0)[2], 3);
  EXPECT_THROW(mesh->GetVertex(1), std::out_of_range);
  EXPECT_EQ(dump_words(*mesh), expected);
}

// Text is packed four bytes to a word, first character lowest, and padded with NULs to a whole
// word. At least one NUL must fit, so the length is size / 4 + 1: "abc" takes one word, "abcd"
// needs a second just for its NUL.
TEST(Serializer, Strings) {
  const struct {
    const char* text;
    std::vector<uint32_t> words;
  } cases[] = {
      {"", {0x00010003, 0}},
      {"abcd", {0x00020003, 0x64636261, 0}},
      {"abc", {0x00010003, 0x00636261}},
      {"abcde", {0x00020003, 0x64636261, 0x65}},
  };
  for (const auto& c : cases) {
    Serializer s;
    s.PutString(c.text);
    std::vector<uint32_t> words;
    for (const auto& t : s.GetData()) words.push_back(t.m_value);
    EXPECT_EQ(words, c.words) << c.text;
    EXPECT_STREQ(s.GetString(), c.text);
    EXPECT_TRUE(s.AtEOF());
  }
  // The longest text the 16-bit length can hold; a longer one is cut, the stream stays readable.
  Serializer s;
  // 65535 words hold 262140 bytes, and one of them is the NUL.
  const std::string longest(262139, 'x');
  s.PutString((longest + "yz").c_str());
  // Reading this 7 back after the string proves that the header's length matches the words written
  // for the cut text.
  s.PutU32(7);
  EXPECT_EQ(s.GetData()[0].m_value, 0xFFFF0003u);
  EXPECT_EQ(s.GetString(), longest);
  EXPECT_EQ(s.GetU32(), 7u);
  // A chunk without a NUL in its last word, or without words, would run past its end.
  for (const auto& words : {std::vector<uint32_t>{0x00010003, 0x64636261},
                            std::vector<uint32_t>{0x00000003, 0x64636261, 0},
                            std::vector<uint32_t>{0x00030003, 0, 0}}) {
    // In turn: four characters and no NUL; length 0, so the words behind the header don't count; a
    // length of 3 with two words left.
    const Serializer s = stream_of(words);
    EXPECT_EQ(error_of([&] { s.GetString(); }), Serializer::ePastEnd);
  }
}

// A block is a header, a count word and the data, so the empty block takes 2 words and the block
// of three takes 5.
TEST(Serializer, DataBlocks) {
  Serializer s;
  s.PutData(nullptr, 0);
  const unsigned d[3] = {7, 8, 9};
  s.PutData(d, 3);
  EXPECT_EQ(s.GetData().size(), 2u + 5u);
  // Starts at 99 so that the 0 expected below must have been written by GetData.
  unsigned long n = 99;
  s.GetData(n);
  EXPECT_EQ(n, 0u);
  const unsigned* p = s.GetData(n);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(p[2], 9u);
  // A count of 2^32 + 1 words in a short stream.
  const Serializer big = stream_of({0x00010004, 1, 5});
  EXPECT_EQ(error_of([&] { big.GetData(n); }), Serializer::ePastEnd);
}

TEST(Serializer, ReadErrors) {
  const Serializer object_header = stream_of({0x00100001});
  EXPECT_EQ(error_of([&] { object_header.GetChunkLength(Serializer::eString, 0); }),
            Serializer::eWrongChunkType);
  // Length 15, one less than the minimum of 16 asked for below.
  const Serializer short_object = stream_of({0x000F0001});
  EXPECT_EQ(error_of([&] { short_object.GetChunkLength(Serializer::eObject, 16); }),
            Serializer::eChunkTooShort);
  const Serializer empty;
  EXPECT_EQ(error_of([&] { empty.GetChunkHdr(); }), Serializer::eHeaderExpected);
  EXPECT_EQ(error_of([&] { empty.GetU32(); }), Serializer::eU32Expected);
  EXPECT_EQ(error_of([&] { empty.GetF32(); }), Serializer::eF32Expected);
  // Skipping nothing is allowed at the end of the stream; one word more is not.
  EXPECT_EQ(error_of([&] { empty.Skip(0); }), 0);
  EXPECT_EQ(error_of([&] { empty.Skip(1); }), Serializer::ePastEnd);
  EXPECT_EQ(error_of([&] { empty.CheckEOF(Serializer::eU32Expected); }), Serializer::eU32Expected);
  // Too few words for a vector: nothing is read.
  const Serializer two = stream_of({1, 2});
  vm::Vector3 v;
  EXPECT_EQ(error_of([&] { two.GetVector(v); }), Serializer::eF32Expected);
  // Getting the first word here shows that the failed GetVector left the position alone.
  EXPECT_EQ(two.GetU32(), 1u);
  vm::Matrix34 m;
  EXPECT_EQ(error_of([&] { two.GetMatrix(m); }), Serializer::eF32Expected);
}

TEST(Serializer, ValuesAreSinglePrecision) {
  Serializer s;
  s.PutMatrix(vm::Matrix34(0.1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -11));
  s.PutVector(vm::Vector2(0.5, -0.1));
  s.PutF32(2.5f);
  vm::Matrix34 m;
  s.GetMatrix(m);
  // Compares with the float 0.1f: the double 0.1 that was put in differs from it, so the value has
  // been rounded to single precision.
  EXPECT_EQ(m(0, 0), 0.1f);
  EXPECT_EQ(m(2, 3), -11);
  vm::Vector2 v;
  s.GetVector(v);
  EXPECT_EQ(v[1], -0.1f);
  EXPECT_EQ(s.GetF32(), 2.5f);
  s.Clear();
  EXPECT_TRUE(s.AtEOF());
}

// The hand-made streams show the order after an object's matrix: the name chunk if has_name is
// set, the type's own data (for type 19 the vertex list), then the properties, each a type word
// followed by its data.
TEST(Serializer, RestoreErrorsOfTypesAndProperties) {
  const struct {
    std::vector<uint32_t> words;
    // 0 means the stream must restore; otherwise the code shows which check stopped it. A vertex
    // list cut off before its count gives eU32Expected, but one whose length of 2 exceeds the
    // single word left gives ePastEnd.
    int error;
  } cases[] = {
      {object_chunk(19, 0, 0, 0) + std::vector<uint32_t>{0x00010007, 0}, 0},
      {object_chunk(3, 0, 0, 0), Serializer::eNoRestorableClass},   // scene root
      {object_chunk(4, 0, 0, 0), Serializer::eNoRestorableClass},   // handle
      {object_chunk(13, 0, 0, 0), Serializer::eNoRestorableClass},  // no class
      {object_chunk(12, 0, 0, 0), Serializer::eHeaderExpected},     // rectangle without its data
      {object_chunk(19, 0, 1, 0) + std::vector<uint32_t>{0x00010007, 0, 2, 0x00010003, 0},
       Serializer::eNoRestorableClass},  // property type 2
      {object_chunk(19, 0, 1, 0) + std::vector<uint32_t>{0x00010007, 0, 1, 0x00010003, 0x41}, 0},
      {object_chunk(19, 0, 0, 0, 2) + std::vector<uint32_t>{0x00010007, 0}, 0},  // longer chunk
      {object_chunk(19, 0, 0, 0) +
           std::vector<uint32_t>{0x00010007, 1, 0x0004000A, 0, 0, 0, 0xFFFFFFFF},
       0},  // longer vertex
      {object_chunk(19, 1, 0, 0) + std::vector<uint32_t>{0x00050003, 0}, Serializer::ePastEnd},
      {object_chunk(19, 0, 0, 0), Serializer::eHeaderExpected},
      {object_chunk(19, 1, 0, 0) + std::vector<uint32_t>{0x00010003, 0x64636261},
       Serializer::ePastEnd},
      {object_chunk(19, 0, 0, 0) + std::vector<uint32_t>{0x00010007}, Serializer::eU32Expected},
      {object_chunk(19, 0, 0, 0) + std::vector<uint32_t>{0x00020007, 0}, Serializer::ePastEnd},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(restore_error(cases[i].words), cases[i].error) << "case " << i;
}

TEST(Serializer, LongerChunksSkipTheirExtraWords) {
  // The object's length is 18 and the vertex's 4. If the two 0xDEADBEEF words were not skipped,
  // the first would be taken for the vertex list's header.
  const Serializer s = stream_of(object_chunk(19, 0, 0, 0, 2) +
                                 std::vector<uint32_t>{0x00010007, 1, 0x0004000A, 0x3F800000,
                                                       0x40000000, 0x40400000, 0xFFFFFFFF});
  std::unique_ptr<KVRObject> o(KVRRestoreScene(s));
  auto* m = dynamic_cast<KVRObject_MeshRoot*>(o.get());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetNumVertices(), 1u);
  EXPECT_EQ(m->GetVertex(0)[0], 1);
  EXPECT_EQ(m->GetVertex(0)[2], 3);
  // Holds only if the vertex's fourth word was skipped as well.
  EXPECT_TRUE(s.AtEOF());
}

TEST(Serializer, EmptyVertexListRestoresEmpty) {
  std::unique_ptr<KVRObject_MeshRoot> m(make_mesh_root({}));
  const std::vector<uint32_t> words = dump_words(*m);
  // Without properties or children the vertex list ends the dump, and an empty one still writes
  // its header and a zero count.
  EXPECT_EQ(std::vector<uint32_t>(words.end() - 2, words.end()),
            (std::vector<uint32_t>{0x00010007, 0}));
  const Serializer s = stream_of({0x00010007, 0});
  KVRObject_MeshRoot full;
  full.AddVertex({1, 1, 1});
  // Restoring replaces the list rather than adding to it, so the vertex added above must go.
  full.RestoreVertices(s);
  EXPECT_FALSE(full.HasVertices());
}

TEST(Serializer, CountsAreCheckedAgainstTheWordsLeftBeforeAllocating) {
  // Ten words claiming 2^31 vertices, then huge property and child counts: no allocation.
  EXPECT_EQ(restore_error(object_chunk(19, 0, 0, 0) +
                          std::vector<uint32_t>{0x00010007, 0x80000000, 0x0003000A, 0, 0, 0}),
            Serializer::ePastEnd);
  KVRVertexList list;
  // Two vertices of four words each follow a claim of 2^31, so the count alone must be refused.
  const Serializer ten =
      stream_of({0x00010007, 0x80000000, 0x0003000A, 0, 0, 0, 0x0003000A, 0, 0, 0});
  EXPECT_EQ(error_of([&] { list.RestoreVertices(ten); }), Serializer::ePastEnd);
  // Still 0, so nothing was reserved before the check threw.
  EXPECT_EQ(list.capacity(), 0u);
  EXPECT_EQ(
      restore_error(object_chunk(19, 0, 0xFFFFFFFF, 0) + std::vector<uint32_t>{0x00010007, 0}),
      Serializer::ePastEnd);
  // ePastEnd shows the count itself was refused; running out of words in a plain read gives
  // eU32Expected or eHeaderExpected, as in ReadErrors.
  EXPECT_EQ(
      restore_error(object_chunk(19, 0, 0, 0xFFFFFFFF) + std::vector<uint32_t>{0x00010007, 0}),
      Serializer::ePastEnd);
}

TEST(Serializer, ChildrenComeBackInTheirOrder) {
  KVRObject_MeshRoot root;
  KVRObject_MeshRoot* a = make_mesh_root({{1, 0, 0}});
  KVRObject_MeshRoot* b = make_mesh_root({{2, 0, 0}});
  KVRObject_MeshRoot* c = make_mesh_root({{3, 0, 0}});
  // Insert puts a child at the front, hence the backward order. A restore that simply inserted
  // children as it read them would reverse the list.
  root.Insert(c);
  root.Insert(b);
  root.Insert(a);  // list order A, B, C
  const Serializer s = stream_of(dump_words(root));
  std::unique_ptr<KVRObject> back(KVRRestoreScene(s));
  double x = 1;
  const KVRObject* previous = nullptr;
  // x is both the expected first coordinate and the counter: three children give 1, 2, 3 and leave
  // it at 4.
  for (const KVRObject* o = back->GetChildrenBegin(); o != nullptr; o = o->GetNext(), ++x) {
    EXPECT_EQ(dynamic_cast<const KVRObject_MeshRoot*>(o)->GetVertex(0)[0], x);
    EXPECT_EQ(o->GetParent(), back.get());
    previous = o;
  }
  EXPECT_EQ(x, 4);
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(previous->GetNext(), nullptr);
}

TEST(Serializer, ThreeLevelTreeRestoresNamesPropertiesAndTransforms) {
  std::unique_ptr<KVRObject_MeshRoot> tree = make_three_level_tree();
  const std::vector<uint32_t> words = dump_words(*tree);
  const Serializer s1 = stream_of(words);
  // The first dump has already rounded values such as 0.1 to single precision, so the second dump
  // can match it word for word, transforms included.
  std::unique_ptr<KVRObject> once(KVRRestoreScene(s1));
  EXPECT_STREQ(once->GetName(), "Mesh root");
  auto* p = static_cast<KVRProperty_Name*>(once->FindProperty(KVRProperty::eName));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->GetName(), "shown name");
  // A restored tree dumps to the words it was restored from.
  EXPECT_EQ(dump_words(*once), words);
}

TEST(Serializer, DeepTreesAreRefusedAndTheirUIDsGivenBack) {
  // The two sides of the limit: 256 levels below the root restore, 257 are refused.
  for (int depth : {256, 257}) {
    // A chain of depth + 1 objects: the root and `depth` levels below it.
    auto* root = new KVRObject_MeshRoot;
    KVRObject* leaf = root;
    for (int i = 0; i < depth; ++i) {
      auto* c = new KVRObject_MeshRoot;
      leaf->Insert(c);
      leaf = c;
    }
    const std::vector<uint32_t> words = dump_words(*root);
    // Must come before the UID scan below, which would otherwise find this tree's own objects.
    // Deleting the root takes the whole chain with it.
    delete root;
    EXPECT_EQ(restore_error(words), depth > 256 ? Serializer::eNoRestorableClass : 0) << depth;
    // Every object of the partial tree is gone with its UID.
    for (unsigned uid = 1; uid < 10000; ++uid)
      ASSERT_EQ(g_uid_data_base.GetPointer(uid), nullptr) << uid;
  }
}

// Every truncation and 5,000 seeded bit flips of a three-level tree's stream restore or throw a
// Serializer::Error; the sanitizers see any bad access or leak.
TEST(Serializer, DamagedStreamsRestoreOrThrow) {
  const std::vector<uint32_t> words = dump_words(*make_three_level_tree());
  // n stops one short of the full size, so each prefix lacks at least its last word and must
  // throw.
  for (size_t n = 0; n < words.size(); ++n) {
    const int e = restore_error(std::vector<uint32_t>(words.begin(), words.begin() + n));
    EXPECT_NE(e, 0) << "truncated to " << n;
  }
  // A fixed seed gives the same damage on each run, so a failure can be repeated. The shift keeps
  // the top 31 bits, as the low bits of such a generator repeat after short periods.
  uint64_t state = 35;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  int restored = 0;
  for (int i = 0; i < 5000; ++i) {
    std::vector<uint32_t> damaged = words;
    const int flips = 1 + next() % 3;
    // Two flips may hit the same bit and cancel out, leaving the stream intact.
    for (int f = 0; f < flips; ++f) damaged[next() % damaged.size()] ^= 1u << (next() % 32);
    restored += restore_error(damaged) == 0;
  }
  // Both outcomes must occur: a flipped coordinate bit still restores, while a damaged header or
  // count can throw. All or none restoring would mean the loop tests only one path.
  EXPECT_GT(restored, 0);
  EXPECT_LT(restored, 5000);
}

}  // namespace
