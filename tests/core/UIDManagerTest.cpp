/*
 * Checks a registry that hands out numeric ids for objects and keeps a name and a selection state
 * for each id. Tests of exact ids and names use a fresh local manager, whose ids start at 1.
 * UIDBase objects register themselves with the global manager when constructed and give their id
 * back when destroyed, so tests on that manager compare ids with each other instead of with fixed
 * numbers. Its selection is shared by the tests in the process, so each must leave nothing
 * selected behind.
 */
#include "core/UIDManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

UIDManager& global() { return *UIDManager::GetGlobalUIDManager(); }

}  // namespace

TEST(UIDManager, FirstIdIsOneAndReleasedIdsComeBackLastFirst) {
  // Both objects also have ids in the global manager; the local one merely stores their addresses
  // under ids of its own.
  UIDBase a(UIDBase::eFeaturePoint2D), b(UIDBase::eFeaturePoint2D);
  UIDManager manager;
  EXPECT_EQ(manager.AllocUID(&a, 0), 1u);
  EXPECT_EQ(manager.AllocUID(&b, 0), 2u);
  EXPECT_EQ(manager.GetPointer(2), &b);
  manager.FreeUID(1);
  manager.FreeUID(2);
  EXPECT_EQ(manager.GetPointer(1), nullptr);
  // Id 2 was released last and lies on top of the stack, so it comes back before 1.
  EXPECT_EQ(manager.AllocUID(&b, 0), 2u);
  EXPECT_EQ(manager.AllocUID(&a, 0), 1u);

  // Releasing twice, 0 or an unknown id must not put an id on the free stack twice.
  manager.FreeUID(1);
  manager.FreeUID(1);
  manager.FreeUID(0);
  manager.FreeUID(77);
  EXPECT_EQ(manager.AllocUID(&a, 0), 1u);
  // Had the second release pushed 1 again, this call would return 1 instead of the fresh id 3.
  EXPECT_EQ(manager.AllocUID(&b, 0), 3u);
  for (unsigned int id : {0u, 77u}) EXPECT_EQ(manager.GetPointer(id), nullptr) << id;
}

TEST(UIDManager, DestroyedObjectsIdIsReusedWithoutItsNameOrSelection) {
  unsigned int id;
  {
    UIDBase object(UIDBase::eCuboid);
    id = object.GetUID();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(global().GetPointer(id), &object);
    global().SetName(id, "Cube_1");
    global().SetSelectionState(id, true);
  }
  EXPECT_EQ(global().GetPointer(id), nullptr);
  EXPECT_FALSE(global().GetSelectionState(id));
  // Takes over the id just released, so a name or selection left behind by the destroyed object
  // would show up on this one.
  UIDBase next(UIDBase::eCuboid);
  EXPECT_EQ(next.GetUID(), id);
  EXPECT_EQ(global().GetName(id), nullptr);
  EXPECT_FALSE(global().GetSelectionState(id));
  std::vector<UIDBase*> list;
  EXPECT_EQ(global().GetSelectionList(list, UIDBase::eCuboid), 0);
}

// A copy is a new registered object with the type, flags and name of its source. Assignment leaves
// the id, type and name of the left side alone, because they belong to an object that is already
// registered.
TEST(UIDBase, CopyGetsNewIdAndNameAssignmentCopiesFlagsOnly) {
  UIDBase original(UIDBase::eCuboid, UIDBase::eHidden);
  global().SetName(original.GetUID(), "Cube_2");
  UIDBase copy(original);
  EXPECT_NE(copy.GetUID(), original.GetUID());
  EXPECT_STREQ(global().GetName(copy.GetUID()), "Cube_2");
  EXPECT_EQ(copy.GetObjectType(), UIDBase::eCuboid);
  EXPECT_TRUE(copy.GetHiddenState());

  UIDBase other(UIDBase::eSphere);
  const unsigned int other_id = other.GetUID();
  other = original;
  EXPECT_EQ(other.GetUID(), other_id);
  EXPECT_EQ(other.GetObjectType(), UIDBase::eSphere);
  EXPECT_TRUE(other.GetHiddenState());
  EXPECT_EQ(global().GetName(other_id), nullptr);
}

// One row of the table: the names are registered first, each under its own id, then the target
// receives its old name, if there is one, and is renamed with the prefix "Cube_".
struct PrefixCase {
  std::vector<const char*> names;  // names of other objects
  const char* own;                 // the target's name before, or null
  const char* expected;
};

TEST(UIDManager, PrefixNameNumbersPastTheHighest) {
  // The new number is one above the highest that counts, or 0 if none does: 0 and 3 give 4. At the
  // upper end 2147483639 still leads to 2147483640, but a name that already has 2147483640 or more
  // makes the numbering start at 0.
  const PrefixCase cases[] = {
      {{"Cube_0", "Cube_3", "Cube_a"}, nullptr, "Cube_4"},
      {{}, nullptr, "Cube_0"},
      {{"Cone_5", "cube_7", "Cub"}, nullptr, "Cube_0"},  // other prefix, case, too short
      {{"Cube_"}, nullptr, "Cube_0"},                    // nothing behind the prefix
      {{"Cube_1", "Cube_3x"}, nullptr, "Cube_2"},        // trailing letter does not count
      {{"Cube_007"}, nullptr, "Cube_8"},                 // leading zeros count by value
      {{"Cube_2147483639"}, nullptr, "Cube_2147483640"},
      {{"Cube_2147483640"}, nullptr, "Cube_0"},
      {{"Cube_99999999999"}, nullptr, "Cube_0"},
      {{"Cube_1"}, "Cube_9", "Cube_10"},  // the target's own name counts
  };
  for (const auto& c : cases) {
    UIDManager manager;
    UIDBase dummy(UIDBase::eCuboid);
    std::vector<unsigned int> ids;
    for (const char* name : c.names) {
      // The same object may be registered many times, since names hang on the id and not on the
      // object.
      ids.push_back(manager.AllocUID(&dummy, 0));
      manager.SetName(ids.back(), name);
    }
    const unsigned int target = manager.AllocUID(&dummy, 0);
    if (c.own != nullptr) manager.SetName(target, c.own);
    manager.SetPrefixName(target, "Cube_");
    EXPECT_STREQ(manager.GetName(target), c.expected)
        << "first name " << (c.names.empty() ? "-" : c.names[0]);
  }
}

TEST(UIDManager, NamesSetReplaceAndRemove) {
  UIDManager manager;
  UIDBase dummy(UIDBase::eCone);
  const unsigned int id = manager.AllocUID(&dummy, 0);
  EXPECT_EQ(manager.GetName(id), nullptr);
  const std::string long_name(100, 'x');
  manager.SetName(id, long_name.c_str());
  EXPECT_EQ(manager.GetName(id), long_name);
  manager.SetName(id, "short");
  EXPECT_STREQ(manager.GetName(id), "short");
  // The second argument is the id whose name the new id takes over. The copy must keep its text
  // after the source's name is removed, so the two may not share storage.
  const unsigned int copy = manager.AllocUID(&dummy, id);
  EXPECT_STREQ(manager.GetName(copy), "short");
  manager.SetName(id, nullptr);
  EXPECT_EQ(manager.GetName(id), nullptr);
  EXPECT_STREQ(manager.GetName(copy), "short");
}

TEST(UIDName, ThirtyOneCharactersInsideThirtyTwoOnTheHeap) {
  static_assert(sizeof(UIDManager::UIDName) == 32);
  // 31 characters and the terminator fill the 32 bytes exactly; 32 characters would need 33 and go
  // to the heap.
  for (size_t length : {0ul, 1ul, 31ul, 32ul, 200ul}) {
    const std::string text(length, 'n');
    UIDManager::UIDName name;
    name.SetName(text.c_str());
    const char* record = reinterpret_cast<const char*>(&name);
    const bool inside = length <= 31;
    EXPECT_EQ(name.IsOnHeap(), !inside) << length;
    // A text that begins at the record's own address is stored inside it.
    EXPECT_EQ(name.GetName() == record, inside) << length;
    EXPECT_EQ(name.GetName(), text) << length;

    UIDManager::UIDName copy(name);
    EXPECT_EQ(copy.GetName(), text) << length;
    EXPECT_EQ(copy.GetName() != name.GetName(), true) << "a copy owns its text, " << length;
    // The argument points into the storage that is about to be replaced, so the text must be saved
    // before the old storage is overwritten or released.
    name.SetName(name.GetName());  // its own text
    EXPECT_EQ(name.GetName(), text) << length;
    name.SetName(nullptr);
    EXPECT_STREQ(name.GetName(), "") << length;
    EXPECT_FALSE(name.IsOnHeap()) << length;
  }
}

TEST(UIDManager, SelectAllByTypeRangeSkipsUnselectable) {
  std::vector<std::unique_ptr<UIDBase>> objects;
  for (auto type :
       {UIDBase::eRectangle, UIDBase::eCuboid, UIDBase::eCuboid, UIDBase::ObjectType(23),
        UIDBase::eFeaturePoint3D, UIDBase::eVertex, UIDBase::eCross3D}) {
    objects.push_back(std::make_unique<UIDBase>(type));
  }
  // This object has the same type as the one before it, so only the flag can keep it out of the
  // selection.
  objects[2]->SetUnselectable();
  // Holds only if earlier tests left nothing selected in the global manager.
  EXPECT_FALSE(global().IsAnythingSelected());

  EXPECT_EQ(global().SetSelectionStateForAll(true, UIDBase::eRectangle, UIDBase::ObjectType(23)),
            3);
  // Both ends of the type range are included: entries 0 and 3 are selected, entry 2 is
  // unselectable and the last three types lie outside. The object's flag and the manager's answer
  // must agree.
  const bool expected[] = {true, true, false, true, false, false, false};
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(objects[i]->GetSelectionState(), expected[i]) << i;
    EXPECT_EQ(global().GetSelectionState(objects[i]->GetUID()), expected[i]) << i;
  }
  EXPECT_TRUE(global().IsAnythingSelected());
  std::vector<UIDBase*> list;
  EXPECT_EQ(global().GetSelectionList(list, UIDBase::eNoType, UIDBase::eSolution), 3);

  EXPECT_EQ(global().SetSelectionStateForAll(false, UIDBase::eRectangle, UIDBase::ObjectType(23)),
            3);
  EXPECT_FALSE(global().IsAnythingSelected());
  list.clear();
  EXPECT_EQ(global().GetSelectionList(list, UIDBase::eNoType, UIDBase::eSolution), 0);
}

TEST(UIDManager, SelectionListAppendsInIdOrderAndClearsListedFlag) {
  UIDBase earlier(UIDBase::eSphere);
  std::vector<std::unique_ptr<UIDBase>> objects;
  for (auto type : {UIDBase::eSphere, UIDBase::eCone, UIDBase::eTorus, UIDBase::eCamera}) {
    objects.push_back(std::make_unique<UIDBase>(type));
    global().SetSelectionState(objects.back()->GetUID(), true);
  }
  // Selecting through the object alone leaves the manager's set untouched.
  UIDBase flag_only(UIDBase::eSphere);
  flag_only.SetSelectionState(true);
  global().SetSelectionState(9999999, true);  // unknown: ignored

  std::vector<UIDBase*> list{&earlier};
  // Returns the number of objects appended, 3, although the list then holds 4 with the entry it
  // had before. The sphere selected only through its own flag would make it 4.
  EXPECT_EQ(global().GetSelectionList(list, UIDBase::eCone, UIDBase::eTorus), 3);
  std::vector<UIDBase*> expected{objects[0].get(), objects[1].get(), objects[2].get()};
  // Released ids are reused last first, so the order of construction need not be the order of ids.
  std::sort(expected.begin(), expected.end(),
            [](auto* x, auto* y) { return x->GetUID() < y->GetUID(); });
  expected.insert(expected.begin(), &earlier);
  EXPECT_EQ(list, expected);
  for (const UIDBase* object : list) EXPECT_FALSE(object->GetFlag(UIDBase::eListed));

  std::vector<UIDBase*> cameras;
  EXPECT_EQ(global().GetSelectionList(cameras, UIDBase::eCamera), 1);
  EXPECT_EQ(cameras[0], objects[3].get());
  for (auto& object : objects) global().SetSelectionState(object->GetUID(), false);
}

// Registration may move the table while another thread looks objects up.
TEST(UIDManager, LookupsWhileAnotherThreadRegisters) {
  constexpr int kObjects = 100000;
  std::vector<std::unique_ptr<UIDBase>> objects;
  // Only the registrar touches this vector until the join; the reader gets at the objects through
  // the manager alone.
  objects.reserve(kObjects);
  std::atomic<unsigned int> latest{0};
  std::atomic<bool> done{false};
  std::thread registrar([&] {
    for (int i = 0; i < kObjects; ++i) {
      objects.push_back(std::make_unique<UIDBase>(UIDBase::eFeaturePoint2D));
      // Published after the constructor has finished. The release pairs with the acquire in the
      // reading loop, so a reader that sees this id must also find the complete object.
      latest.store(objects.back()->GetUID(), std::memory_order_release);
    }
    done.store(true, std::memory_order_release);
  });
  long lookups = 0, mismatches = 0;
  while (!done.load(std::memory_order_acquire)) {
    const unsigned int id = latest.load(std::memory_order_acquire);
    if (id == 0) continue;
    const UIDBase* object = global().GetPointer(id);
    // The objects live until the test ends, so a null pointer for a published id is an error and
    // not a late lookup.
    if (object == nullptr || object->GetUID() != id || global().GetSelectionState(id)) ++mismatches;
    // The result is ignored because null and a valid object are both correct here; the lookup only
    // has to survive a table that is growing.
    global().GetPointer(id + 1);  // maybe not registered yet
    ++lookups;
  }
  registrar.join();
  EXPECT_EQ(mismatches, 0);
  // Fails if the registrar finished before a single lookup, since such a run would show nothing.
  EXPECT_GT(lookups, 0);
}
