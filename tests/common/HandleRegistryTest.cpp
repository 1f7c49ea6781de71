/*
 * Tests HandleRegistry, which maps uint64_t handles to shared_ptr objects, and the
 * nextCounterValue counter. It covers empty handles, null inserts and duplicate inserts, and how
 * erase drops the registry's reference. It also checks that destructors run by erase may call into
 * a registry again, and that insert, lookup, erase and findIf stay consistent while several
 * threads use one registry.
 */
#include "common/HandleRegistry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ume {
namespace {

// The value tells which object a handle resolved to.
struct Thing {
  explicit Thing(int v) : value(v) {}
  int value;
};

using Registry = HandleRegistry<Thing>;

// Neither 0 nor nullHandle finds anything, even when the registry holds an object.
TEST(HandleRegistryTest, LookupOfZeroAndNullHandleIsEmpty) {
  Registry registry;
  registry.insert(std::make_shared<Thing>(1));
  EXPECT_EQ(registry.lookup(0), nullptr);
  EXPECT_EQ(registry.lookup(Registry::nullHandle), nullptr);
}

TEST(HandleRegistryTest, NullObjectIsNotRegistered) {
  Registry registry;
  EXPECT_EQ(registry.insert(nullptr), Registry::nullHandle);
  EXPECT_EQ(registry.size(), 0u);
}

// Inserting the same shared_ptr again returns the existing handle instead of adding a second
// entry.
TEST(HandleRegistryTest, RegisteringTwiceKeepsOneEntryAndOneHandle) {
  Registry registry;
  auto thing = std::make_shared<Thing>(7);
  const uint64_t first = registry.insert(thing);
  const uint64_t second = registry.insert(thing);
  EXPECT_EQ(first, second);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.lookup(first)->value, 7);
}

// use_count 2 counts the local pointer plus the registry's copy. A second erase of the same handle
// reports false.
TEST(HandleRegistryTest, EraseRemovesOnceAndReleasesTheReference) {
  Registry registry;
  auto thing = std::make_shared<Thing>(3);
  const uint64_t handle = registry.insert(thing);
  EXPECT_EQ(thing.use_count(), 2);
  EXPECT_TRUE(registry.erase(handle));
  EXPECT_EQ(thing.use_count(), 1);
  EXPECT_EQ(registry.lookup(handle), nullptr);
  EXPECT_FALSE(registry.erase(handle));
}

TEST(HandleRegistryTest, HandlesOfDifferentObjectsDiffer) {
  Registry registry;
  auto a = std::make_shared<Thing>(1);
  auto b = std::make_shared<Thing>(2);
  const uint64_t ha = registry.insert(a);
  const uint64_t hb = registry.insert(b);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(registry.lookup(ha)->value, 1);
  EXPECT_EQ(registry.lookup(hb)->value, 2);
}

// lookup returns a shared_ptr that owns a reference, so the object outlives its entry.
TEST(HandleRegistryTest, LookupKeepsTheObjectAliveAfterErase) {
  Registry registry;
  const uint64_t handle = registry.insert(std::make_shared<Thing>(5));
  auto held = registry.lookup(handle);
  EXPECT_TRUE(registry.erase(handle));
  EXPECT_EQ(held->value, 5);
}

// On an empty registry even an always-true predicate yields nullHandle. Otherwise the result is
// the handle of the matching object.
TEST(HandleRegistryTest, FindIf) {
  Registry registry;
  EXPECT_EQ(registry.findIf([](uint64_t, const std::shared_ptr<Thing>&) { return true; }), Registry::nullHandle);
  registry.insert(std::make_shared<Thing>(1));
  const uint64_t two = registry.insert(std::make_shared<Thing>(2));
  EXPECT_EQ(registry.findIf([](uint64_t, const std::shared_ptr<Thing>& t) { return t->value == 2; }), two);
  EXPECT_EQ(registry.findIf([](uint64_t, const std::shared_ptr<Thing>& t) { return t->value == 9; }),
            Registry::nullHandle);
}

// An object destroyed by erase may erase from another registry.
struct SelfErasing {
  // The registry to erase from and the handle to erase, both used only by the destructor.
  Registry* registry;
  uint64_t other;
  ~SelfErasing() { registry->erase(other); }
};

// After owner.reset the registry holds the only reference, so erase runs ~SelfErasing, which
// erases thing from the other registry.
TEST(HandleRegistryTest, DestructorMayUseAnotherRegistry) {
  Registry things;
  HandleRegistry<SelfErasing> owners;
  const uint64_t thing = things.insert(std::make_shared<Thing>(1));
  auto owner = std::make_shared<SelfErasing>(SelfErasing{&things, thing});
  const uint64_t handle = owners.insert(owner);
  owner.reset();
  EXPECT_TRUE(owners.erase(handle));
  EXPECT_EQ(things.lookup(thing), nullptr);
}

struct Reentrant;
// A global, because the destructor takes no arguments but must reach the registry it belongs to.
HandleRegistry<Reentrant>* g_reentrantRegistry = nullptr;
struct Reentrant {
  ~Reentrant() { g_reentrantRegistry->lookup(0); }
};

// The registry holds the last reference, so erase destroys the Reentrant, whose destructor calls
// lookup on this same registry.
TEST(HandleRegistryTest, LastReferenceReleasedOutsideTheLock) {
  HandleRegistry<Reentrant> registry;
  g_reentrantRegistry = &registry;
  const uint64_t handle = registry.insert(std::make_shared<Reentrant>());
  EXPECT_TRUE(registry.erase(handle));  // would self-deadlock under the lock
}

// Only differences are pinned, not the starting value. The calls with a null name and with an
// empty name return 0 and consume no value, so "b" still gets first+1.
TEST(HandleRegistryTest, TensorIdsAreDenseAndSkipUnnamedTensors) {
  const uint32_t first = nextCounterValue("a", 1);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(nextCounterValue(nullptr, 1), 0u);
  EXPECT_EQ(nextCounterValue("", 0), 0u);
  EXPECT_EQ(nextCounterValue("b", 1), first + 1);
}

// Four threads each insert, look up and erase 500 objects of their own. With every handle erased,
// the registry ends empty.
TEST(HandleRegistryTest, ConcurrentInsertLookupErase) {
  Registry registry;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&registry, t] {
      for (int i = 0; i < 500; ++i) {
        const uint64_t h = registry.insert(std::make_shared<Thing>(t * 1000 + i));
        auto found = registry.lookup(h);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->value, t * 1000 + i);
        EXPECT_TRUE(registry.erase(h));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(registry.size(), 0u);
}

// A search runs while other threads grow and shrink the map (a rehash moves
// every entry): it must never see a half-changed map. Run it under
// ThreadSanitizer to see the race the lock prevents.
TEST(HandleRegistryTest, FindIfRunsAgainstConcurrentChanges) {
  // The writer inserts 2000 objects and erases the even ones, leaving 1000 plus kept, for 1001 in
  // total. The loop runs at least one search even if the writer finishes first.
  Registry registry;
  const uint64_t kept = registry.insert(std::make_shared<Thing>(-1));
  std::atomic<bool> done{false};
  std::thread writer([&registry, &done] {
    for (int i = 0; i < 2000; ++i) {
      const uint64_t h = registry.insert(std::make_shared<Thing>(i));
      if (i % 2 == 0) registry.erase(h);
    }
    done = true;
  });
  int searches = 0;
  while (!done || searches == 0) {
    EXPECT_EQ(registry.findIf([](uint64_t, const std::shared_ptr<Thing>& t) { return t->value == -1; }), kept);
    ++searches;
  }
  writer.join();
  EXPECT_EQ(registry.size(), 1001u);
}

}  // namespace
}  // namespace ume
