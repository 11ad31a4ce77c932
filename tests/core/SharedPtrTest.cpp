/*
 * Pins down the memory layout and reference counting of SharedPtr. The tests read the size and
 * count words straight from the memory in front of an object, so they depend on that layout as
 * well as on the public calls. Base, Derived and Recorder log to one shared event list, which the
 * fixture empties before each test; comparing the list shows when an object died and in what
 * order.
 */
#include "core/SharedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// The 16-byte header in front of every shared object: size of the creating type, reference count.
unsigned long size_word(const void* object) {
  // Index -2 is 16 bytes before the object and the -1 in count_word is 8 bytes before it, which
  // relies on a platform where long has 8 bytes.
  return static_cast<const unsigned long*>(object)[-2];
}
long count_word(const void* object) { return static_cast<const long*>(object)[-1]; }

std::vector<std::string> g_events;

struct Base {
  virtual ~Base() { g_events.push_back("~Base"); }
  int base_value = 7;
};

struct Derived : Base {
  explicit Derived(std::string n = "derived") : name(std::move(n)) {}
  ~Derived() override { g_events.push_back("~Derived " + name); }
  std::string name;  // heap-backed for long names: a missed destructor leaks under ASan
  double extra[4] = {};
};

struct Recorder {
  explicit Recorder(int i = 0) : id(i) { g_events.push_back("ctor " + std::to_string(id)); }
  ~Recorder() { g_events.push_back("dtor " + std::to_string(id)); }
  int id;
};

struct Throws {
  Throws() { throw std::runtime_error("no"); }
};

class SharedPtrTest : public ::testing::Test {
 protected:
  void SetUp() override { g_events.clear(); }
};

TEST_F(SharedPtrTest, ObjectLiesBehindSixteenByteHeader) {
  SharedPtr<Derived> p;
  p.AllocNew();
  EXPECT_EQ(size_word(p.GetPtr()), sizeof(Derived));
  EXPECT_EQ(count_word(p.GetPtr()), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p.GetPtr()) % 16, 0u);
  EXPECT_EQ(sizeof(SharedPtr<Derived>), sizeof(void*));

  // A tail does not count in the size word; its bytes are usable (ASan checks the bounds).
  SharedPtr<Recorder> tailed;
  // The argument type selects the meaning: an unsigned long asks for that many tail bytes, while
  // the int in AllocNew(1) further down reaches the Recorder constructor.
  tailed.AllocNew(100ul);
  EXPECT_EQ(size_word(tailed.GetPtr()), sizeof(Recorder));
  auto* tail = reinterpret_cast<unsigned char*>(tailed.GetPtr() + 1);
  for (int i = 0; i < 100; ++i) tail[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(tail[99], 99);
}

TEST_F(SharedPtrTest, CopiesAndUpcastsShareOneCount) {
  SharedPtr<Derived> d = alloc_shared<Derived>();
  {
    SharedPtr<Derived> copy(d);
    SharedPtr<Base> base(d);
    SharedPtr<const Derived> readonly(d);
    EXPECT_EQ(base.GetPtr(), static_cast<Base*>(d.GetPtr()));
    EXPECT_EQ(count_word(d.GetPtr()), 4);
    EXPECT_FALSE(d.IsUnique());
    base = copy;  // same object: count unchanged
    EXPECT_EQ(count_word(d.GetPtr()), 4);
  }
  EXPECT_EQ(count_word(d.GetPtr()), 1);
  EXPECT_TRUE(d.IsUnique());
  EXPECT_TRUE(g_events.empty());

  static_assert(std::is_convertible_v<SharedPtr<Derived>, SharedPtr<Base>>);
  static_assert(!std::is_constructible_v<SharedPtr<Derived>, SharedPtr<Base>>);
  static_assert(!std::is_assignable_v<SharedPtr<Recorder>&, SharedPtr<Base>>);
}

TEST_F(SharedPtrTest, EmptyPointersCopyAsEmpty) {
  SharedPtr<Derived> empty;
  SharedPtr<Derived> copy(empty);
  SharedPtr<Base> up(empty);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_TRUE(up.IsNull());
  EXPECT_FALSE(copy.IsUnique());
  EXPECT_EQ(copy.GetCopy(), nullptr);
}

TEST_F(SharedPtrTest, LastReleaseThroughBaseDestroysDerived) {
  SharedPtr<Base> base;
  {
    SharedPtr<Derived> d;
    d.AllocNew(std::string("a name long enough to live on the heap"));
    base = d;
  }
  EXPECT_TRUE(g_events.empty());
  // Leaving the scope above, d took the count from 2 to 1. This call takes it to 0, and the
  // virtual destructor runs ~Derived before ~Base.
  base.SetNull();
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"~Derived a name long enough to live on the heap", "~Base"}));
}

TEST_F(SharedPtrTest, SelfAssignmentKeepsObject) {
  SharedPtr<Recorder> p;
  p.AllocNew(1);
  SharedPtr<Recorder>& alias = p;
  // Source and target are one pointer with a count of 1. Releasing before acquiring would take the
  // count to 0 and destroy the Recorder, which a dtor event would reveal.
  p = alias;
  p = std::move(alias);
  ASSERT_FALSE(p.IsNull());
  EXPECT_EQ(count_word(p.GetPtr()), 1);
  EXPECT_EQ(p->id, 1);
  EXPECT_EQ(g_events, std::vector<std::string>{"ctor 1"});
}

TEST_F(SharedPtrTest, AssigningEmptyReleasesLastReference) {
  SharedPtr<Recorder> p;
  p.AllocNew(3);
  SharedPtr<Recorder> q(p);
  p = SharedPtr<Recorder>();
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(g_events.size(), 1u);  // q still holds it
  q = p;
  EXPECT_EQ(g_events, (std::vector<std::string>{"ctor 3", "dtor 3"}));
}

TEST_F(SharedPtrTest, AllocNewReleasesOldObjectBeforeConstructingNew) {
  SharedPtr<Recorder> p;
  p.AllocNew(1);
  p.AllocNew(2);
  EXPECT_EQ(g_events, (std::vector<std::string>{"ctor 1", "dtor 1", "ctor 2"}));
  EXPECT_EQ(p->id, 2);
}

TEST_F(SharedPtrTest, ThrowingConstructorLeavesPointerEmpty) {
  SharedPtr<Throws> p;
  EXPECT_THROW(p.AllocNew(), std::runtime_error);
  EXPECT_TRUE(p.IsNull());  // and the block is freed (LeakSanitizer)
}

TEST_F(SharedPtrTest, PlainPointerRecoversOwnership) {
  SharedPtr<Derived> d = alloc_shared<Derived>();
  // The count is found in front of the object, so the raw pointer must come from a block that
  // SharedPtr allocated.
  SharedPtr<Derived> recovered(d.GetPtr());
  EXPECT_EQ(recovered.GetPtr(), d.GetPtr());
  EXPECT_EQ(count_word(d.GetPtr()), 2);

  EXPECT_TRUE(SharedPtr<Derived>(static_cast<Derived*>(nullptr)).IsNull());

  // The block was made for Derived, so its size word does not match Base.
  SharedPtr<Base> mismatched(static_cast<Base*>(d.GetPtr()));
  EXPECT_TRUE(mismatched.IsNull());
  EXPECT_EQ(count_word(d.GetPtr()), 2);

  SharedPtr<Recorder> tailed;
  tailed.AllocNew(64ul);
  // The size word holds sizeof(Recorder) without the 64 tail bytes, so it still matches.
  SharedPtr<Recorder> from_tailed(tailed.GetPtr());
  EXPECT_FALSE(from_tailed.IsNull());
}

TEST_F(SharedPtrTest, AtomicHelpersReturnPreviousValue) {
  long word = 1;
  // Returning the old value lets a release recognise the last reference: it sees 1 while the word
  // is already 0.
  EXPECT_EQ(atomic_decrement(&word), 1);
  EXPECT_EQ(word, 0);
  EXPECT_EQ(atomic_increment(&word), 0);
  EXPECT_EQ(atomic_increment(&word), 1);
  EXPECT_EQ(word, 2);
}

TEST_F(SharedPtrTest, CopiesOnManyThreadsKeepCountExact) {
  // A local class cannot use automatic variables of the enclosing function, so the counter is
  // static. It is reset below because it outlives a repeated run of the test.
  static std::atomic<int> destroyed{0};
  struct Counted {
    ~Counted() { ++destroyed; }
  };
  destroyed = 0;
  SharedPtr<Counted> shared = alloc_shared<Counted>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared] {
      std::vector<SharedPtr<Counted>> mine;
      for (int i = 0; i < 2000; ++i) {
        mine.push_back(shared);
        // Each thread drops 17 copies at a time, 117 times over (1989 copies); the remaining 11 go
        // when the vector leaves scope.
        if (mine.size() > 16) mine.clear();
      }
    });
  }
  // The count is read below without atomics, which is valid only once the threads have joined.
  for (auto& t : threads) t.join();
  EXPECT_EQ(count_word(shared.GetPtr()), 1);
  EXPECT_EQ(destroyed, 0);
  shared.SetNull();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
