// TensorIndex: finds each added tensor by id, whatever the ids' spacing and
// however far the array grew, and nothing it was not given.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CPU/src/TensorIndex.hpp"

namespace ume::cpu::test {
namespace {

CpuTensor* fakeTensor(uint32_t id) { return reinterpret_cast<CpuTensor*>(static_cast<uintptr_t>(id) * 16 + 16); }

TEST(TensorIndexTest, FindsEveryAddedIdAndNoOther) {
  struct Case {
    const char* label;
    std::vector<uint32_t> ids;
    std::vector<uint32_t> absent;
  };
  std::vector<uint32_t> many;
  for (uint32_t id = 7; id < 7 + 5000; ++id) many.push_back(id);
  std::vector<uint32_t> colliding;  // the same slot in every size of array
  for (uint32_t i = 0; i < 40; ++i) colliding.push_back(i << 20);
  const Case cases[] = {
      {"empty", {}, {0, 1, UINT32_MAX}},
      {"id zero and the largest id", {0, UINT32_MAX}, {1, UINT32_MAX - 1}},
      {"ids one after another, grown many times", many, {6, 7 + 5000, 0}},
      {"ids sharing their low bits", colliding, {1, (40u << 20), (1u << 20) + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TensorIndex index;
    for (uint32_t id : c.ids) index.add(id, fakeTensor(id));
    EXPECT_EQ(index.size(), c.ids.size());
    for (uint32_t id : c.ids) EXPECT_EQ(index.find(id), fakeTensor(id)) << id;
    for (uint32_t id : c.absent) EXPECT_EQ(index.find(id), nullptr) << id;
    index.clear();
    for (uint32_t id : c.ids) EXPECT_EQ(index.find(id), nullptr) << id;
  }
}

}  // namespace
}  // namespace ume::cpu::test
