// The own pool's parallelize functions visit each index exactly once, and
// the same indices and tiles as the system library's, for every variant, on
// ranges of zero, one, whole and ragged tiles; a pool too large to set up
// answers NULL as the system library's does.
#include <dlfcn.h>
#include <pthreadpool.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every call a task received: its arguments after the context.
class Visits {
public:
  // Tasks call this from the caller and from worker threads at once, so each push is done under
  // the mutex.
  void add(std::vector<size_t> args) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(args));
  }
  // Copies the calls under the lock and sorts them lexicographically, so two runs compare equal
  // whatever order their threads made the calls in.
  std::vector<std::vector<size_t>> sorted() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::vector<size_t>> calls = m_calls;
    std::sort(calls.begin(), calls.end());
    return calls;
  }

private:
  std::mutex m_mutex;
  // One entry per task call: that call's arguments after the context, each widened to size_t.
  std::vector<std::vector<size_t>> m_calls;
};

// The task every variant is given: its first parameter takes the context, which is the Visits, and
// the rest are the task's index and tile arguments, all stored as size_t. For example,
// record<uint32_t, size_t> called with uarch 3 and index 5 stores {3, 5}.
template <typename... Args>
void record(void* visits, Args... args) {
  static_cast<Visits*>(visits)->add({static_cast<size_t>(args)...});
}

// One library's functions, looked up by name: the own pool's as this
// program bound them, or the system library's.
struct PoolApi {
  // dlsym handle: the system library's from dlopen, or RTLD_DEFAULT for the functions this program
  // itself resolves.
  void* library = nullptr;
  template <typename F>
  F get(const char* name) const {
    // A name the library lacks fails the test, with that name in the message.
    void* function = dlsym(library, name);
    EXPECT_NE(function, nullptr) << name;
    return reinterpret_cast<F>(function);
  }
};

using Ranges = std::array<size_t, 6>;
using Tiles = std::array<size_t, 2>;
using Runner = std::function<void(const PoolApi&, pthreadpool_t, Visits*, const Ranges&, const Tiles&)>;

struct Variant {
  const char* name;
  Runner run;
};

// Passed as both the default and the maximum uarch index, so the uarch each call receives is
// recorded and must agree between the two libraries.
constexpr uint32_t kUarch = 3;

// Calls the function `name` of `api` with exactly the argument types given
// (the header's C++ overloads leave no single address to take).
template <typename... Args>
void callByName(const PoolApi& api, const char* name, Args... args) {
  // The function pointer type comes from the deduced argument types, so each call site fixes them
  // with its literals: size_t ranges and tiles, uint32_t flags and uarch indices.
  api.get<void (*)(Args...)>(name)(args...);
}

// One row per parallelize entry. A k-dimensional entry takes the first k ranges; a tile_1d entry
// takes t[1] as its tile, a tile_2d entry takes t[0] then t[1], and every call passes flags 0.
const Variant kVariants[] = {
    {"1d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles&) {
       callByName(api, "pthreadpool_parallelize_1d", p, &record<size_t>, static_cast<void*>(v), r[0], uint32_t{0});
     }},
    {"1d_with_uarch",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles&) {
       callByName(api, "pthreadpool_parallelize_1d_with_uarch", p, &record<uint32_t, size_t>, static_cast<void*>(v),
                  kUarch, kUarch, r[0], uint32_t{0});
     }},
    {"1d_tile_1d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_1d_tile_1d", p, &record<size_t, size_t>, static_cast<void*>(v), r[0],
                  t[1], uint32_t{0});
     }},
    {"2d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles&) {
       callByName(api, "pthreadpool_parallelize_2d", p, &record<size_t, size_t>, static_cast<void*>(v), r[0], r[1],
                  uint32_t{0});
     }},
    {"2d_tile_1d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_2d_tile_1d", p, &record<size_t, size_t, size_t>, static_cast<void*>(v),
                  r[0], r[1], t[1], uint32_t{0});
     }},
    {"2d_tile_2d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_2d_tile_2d", p, &record<size_t, size_t, size_t, size_t>,
                  static_cast<void*>(v), r[0], r[1], t[0], t[1], uint32_t{0});
     }},
    {"2d_tile_2d_with_uarch",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_2d_tile_2d_with_uarch", p,
                  &record<uint32_t, size_t, size_t, size_t, size_t>, static_cast<void*>(v), kUarch, kUarch, r[0], r[1],
                  t[0], t[1], uint32_t{0});
     }},
    {"3d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles&) {
       callByName(api, "pthreadpool_parallelize_3d", p, &record<size_t, size_t, size_t>, static_cast<void*>(v), r[0],
                  r[1], r[2], uint32_t{0});
     }},
    {"3d_tile_1d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_3d_tile_1d", p, &record<size_t, size_t, size_t, size_t>,
                  static_cast<void*>(v), r[0], r[1], r[2], t[1], uint32_t{0});
     }},
    {"3d_tile_2d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_3d_tile_2d", p, &record<size_t, size_t, size_t, size_t, size_t>,
                  static_cast<void*>(v), r[0], r[1], r[2], t[0], t[1], uint32_t{0});
     }},
    {"3d_tile_2d_with_uarch",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_3d_tile_2d_with_uarch", p,
                  &record<uint32_t, size_t, size_t, size_t, size_t, size_t>, static_cast<void*>(v), kUarch, kUarch,
                  r[0], r[1], r[2], t[0], t[1], uint32_t{0});
     }},
    {"4d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles&) {
       callByName(api, "pthreadpool_parallelize_4d", p, &record<size_t, size_t, size_t, size_t>, static_cast<void*>(v),
                  r[0], r[1], r[2], r[3], uint32_t{0});
     }},
    {"4d_tile_1d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_4d_tile_1d", p, &record<size_t, size_t, size_t, size_t, size_t>,
                  static_cast<void*>(v), r[0], r[1], r[2], r[3], t[1], uint32_t{0});
     }},
    {"4d_tile_2d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_4d_tile_2d", p, &record<size_t, size_t, size_t, size_t, size_t, size_t>,
                  static_cast<void*>(v), r[0], r[1], r[2], r[3], t[0], t[1], uint32_t{0});
     }},
    {"4d_tile_2d_with_uarch",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_4d_tile_2d_with_uarch", p,
                  &record<uint32_t, size_t, size_t, size_t, size_t, size_t, size_t>, static_cast<void*>(v), kUarch,
                  kUarch, r[0], r[1], r[2], r[3], t[0], t[1], uint32_t{0});
     }},
    {"5d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles&) {
       callByName(api, "pthreadpool_parallelize_5d", p, &record<size_t, size_t, size_t, size_t, size_t>,
                  static_cast<void*>(v), r[0], r[1], r[2], r[3], r[4], uint32_t{0});
     }},
    {"5d_tile_1d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_5d_tile_1d", p, &record<size_t, size_t, size_t, size_t, size_t, size_t>,
                  static_cast<void*>(v), r[0], r[1], r[2], r[3], r[4], t[1], uint32_t{0});
     }},
    {"5d_tile_2d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_5d_tile_2d", p,
                  &record<size_t, size_t, size_t, size_t, size_t, size_t, size_t>, static_cast<void*>(v), r[0], r[1],
                  r[2], r[3], r[4], t[0], t[1], uint32_t{0});
     }},
    {"6d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles&) {
       callByName(api, "pthreadpool_parallelize_6d", p, &record<size_t, size_t, size_t, size_t, size_t, size_t>,
                  static_cast<void*>(v), r[0], r[1], r[2], r[3], r[4], r[5], uint32_t{0});
     }},
    {"6d_tile_1d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_6d_tile_1d", p,
                  &record<size_t, size_t, size_t, size_t, size_t, size_t, size_t>, static_cast<void*>(v), r[0], r[1],
                  r[2], r[3], r[4], r[5], t[1], uint32_t{0});
     }},
    {"6d_tile_2d",
     [](const PoolApi& api, pthreadpool_t p, Visits* v, const Ranges& r, const Tiles& t) {
       callByName(api, "pthreadpool_parallelize_6d_tile_2d", p,
                  &record<size_t, size_t, size_t, size_t, size_t, size_t, size_t, size_t>, static_cast<void*>(v), r[0],
                  r[1], r[2], r[3], r[4], r[5], t[0], t[1], uint32_t{0});
     }},
};

// Ranges and the two innermost tiles (the tiled dimensions of a variant
// are its last ones).
struct Shape {
  const char* name;
  Ranges ranges;
  Tiles tiles;
};

// Each variant reads only its leading ranges. EmptyOuter visits nothing anywhere. EmptyInner gives
// "1d" three calls and every higher variant none. RaggedTiles splits a range of 7 by tile 3 into
// tiles starting at 0, 3 and 6, the last one index long. TileBeyondRange leaves one tile covering
// each tiled range.
const Shape kShapes[] = {
    {"EmptyOuter", {0, 3, 2, 2, 2, 2}, {2, 2}},  {"EmptyInner", {3, 0, 0, 0, 0, 0}, {2, 2}},
    {"One", {1, 1, 1, 1, 1, 1}, {1, 1}},         {"WholeTiles", {4, 6, 2, 2, 4, 6}, {2, 3}},
    {"RaggedTiles", {5, 7, 3, 2, 5, 7}, {2, 3}}, {"TileBeyondRange", {3, 2, 2, 3, 3, 5}, {8, 16}},
    {"ManyItems", {61, 7, 2, 1, 3, 2}, {4, 5}},
};

struct EntryCase {
  std::string label;
  const Variant* variant;
  const Shape* shape;
};
// Lets gtest print a case by its label rather than by the struct's bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.label; }

// Every variant crossed with every shape. The pointers point into the static tables, so they stay
// valid for the whole run.
std::vector<EntryCase> entryCases() {
  std::vector<EntryCase> cases;
  for (const Variant& variant : kVariants) {
    for (const Shape& shape : kShapes)
      cases.push_back({std::string(variant.name) + "_" + shape.name, &variant, &shape});
  }
  return cases;
}

// The system library as a second copy beside the own one: lookups by handle
// reach its functions.
void* systemLibrary() {
  // Opened once for the process. RTLD_LOCAL keeps its symbols out of the global scope, so direct
  // calls and RTLD_DEFAULT lookups still reach the pool this program linked. The handle is null
  // when the open fails, and the test reports dlerror().
  static void* library = dlopen(UME_SYSTEM_PTHREADPOOL, RTLD_NOW | RTLD_LOCAL);
  return library;
}

class PthreadpoolEntriesTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PthreadpoolEntriesTest, VisitsTheSystemPoolsIndicesEachOnce) {
  const EntryCase& c = GetParam();
  // The system library's functions are reached only through its handle.
  PoolApi system{systemLibrary()};
  ASSERT_NE(system.library, nullptr) << dlerror();
  // The reference runs on the calling thread: the set of calls does not
  // depend on the threads, and its workers would go unseen by a race
  // detector that does not see the system library's atomics.
  auto systemCreate = system.get<decltype(&pthreadpool_create)>("pthreadpool_create");
  auto systemDestroy = system.get<decltype(&pthreadpool_destroy)>("pthreadpool_destroy");
  // A single thread, so every expected call is made on the caller.
  pthreadpool_t reference = systemCreate(1);
  ASSERT_NE(reference, nullptr);
  Visits expected;
  // The expected set of calls is recorded before any pool of the program's own is created.
  c.variant->run(system, reference, &expected, c.shape->ranges, c.shape->tiles);
  systemDestroy(reference);

  // The functions as the program resolves them, looked up by name like the system ones so that
  // both go through the same Variant code.
  PoolApi own{RTLD_DEFAULT};
  for (size_t threads : {size_t{0}, size_t{1}, size_t{4}}) {
    // No pool at all runs on the caller too.
    pthreadpool_t pool = threads == 0 ? nullptr : pthreadpool_create(threads);
    Visits visits;
    c.variant->run(own, pool, &visits, c.shape->ranges, c.shape->tiles);
    pthreadpool_destroy(pool);
    const std::vector<std::vector<size_t>> got = visits.sorted();
    // Both sides are sorted, so only the multiset of calls is compared, not the order in which
    // threads made them.
    EXPECT_EQ(got, expected.sorted()) << threads << " threads";
    // In a sorted list a repeated call sits next to its copy, so adjacent_find finds any index or
    // tile the pool handed out twice.
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "a call repeated on " << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(VariantsRangesTiles, PthreadpoolEntriesTest, ::testing::ValuesIn(entryCases()),
                         [](const ::testing::TestParamInfo<EntryCase>& info) { return info.param.label; });

TEST(PthreadpoolEntries, CountsThreadsAsTheSystemPoolDoes) {
  // A null pool counts as the one calling thread.
  EXPECT_EQ(pthreadpool_get_threads_count(nullptr), 1u);
  for (size_t threads : {size_t{1}, size_t{3}}) {
    pthreadpool_t pool = pthreadpool_create(threads);
    EXPECT_EQ(pthreadpool_get_threads_count(pool), threads);
    pthreadpool_destroy(pool);
  }
  // A count of 0 asks for one thread per online processor, which sysconf reports.
  pthreadpool_t everyProcessor = pthreadpool_create(0);
  EXPECT_EQ(pthreadpool_get_threads_count(everyProcessor), static_cast<size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  pthreadpool_destroy(everyProcessor);
}

// Thread counts whose bookkeeping cannot be allocated answer NULL, as the
// system library does, and the process goes on; so do counts whose arrays'
// sizes cannot even be computed.
TEST(PthreadpoolEntries, CreateAnswersNullWhenItsBookkeepingCannotBeAllocated) {
  // Powers of two up to 2^63 and SIZE_MAX. Multiplying counts this large by the size of a
  // per-thread record cannot be allocated, and for the largest ones the product itself overflows
  // size_t.
  const struct {
    const char* label;
    size_t threads;
  } cases[] = {{"2^34 threads", size_t{1} << 34},
               {"2^48 threads", size_t{1} << 48},
               {"2^57 threads", size_t{1} << 57},
               {"2^63 threads", size_t{1} << 63},
               {"2^64-1 threads", SIZE_MAX}};
  for (const auto& c : cases) {
    pthreadpool_t pool = nullptr;
    // A failed allocation must come back as a null pool, never as an exception escaping through
    // the C interface.
    EXPECT_NO_THROW(pool = pthreadpool_create(c.threads)) << c.label;
    EXPECT_EQ(pool, nullptr) << c.label;
    // The pool is null on every case that passes; the call stays so that a pool created against
    // the expectation is still released.
    pthreadpool_destroy(pool);
  }
}

}  // namespace
