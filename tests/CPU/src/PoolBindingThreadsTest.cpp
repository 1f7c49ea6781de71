// The start-up check tells the own pool from the system one by the library
// that defines the pool functions the backend calls.
#include "CPU/src/PoolBinding.hpp"

#include <dlfcn.h>
#include <pthreadpool.h>

#include <gtest/gtest.h>

namespace ume::cpu {
namespace {

TEST(PoolBinding, TheOwnPoolIsWhatThisProgramBound) {
  EXPECT_EQ(poolDefining(reinterpret_cast<const void*>(&pthreadpool_get_threads_count)), BoundPool::Own);
  EXPECT_EQ(boundPool(), BoundPool::Own);
}

TEST(PoolBinding, TheSystemPoolIsToldApart) {
  void* system = dlopen(UME_SYSTEM_PTHREADPOOL, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(system, nullptr) << dlerror();
  const void* create = dlsym(system, "pthreadpool_create");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(poolDefining(create), BoundPool::System);
  dlclose(system);
}

}  // namespace
}  // namespace ume::cpu
