// The pthreadpool C interface on the item pool: every function the system
// library exports, with the same tiles, so that whichever library the
// process binds under the soname, XNNPACK and the backend bind the same one.
#pragma GCC visibility push(default)
#include <pthreadpool.h>
#pragma GCC visibility pop

#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include "CPU/ThreadPool/ItemPool.hpp"

// Defined by this pool only: tells the backend which pool it got.
extern "C" __attribute__((visibility("default"))) int UmeThreadPool_isItemPool(void) { return 1; }

namespace {

using ume::threadpool::ItemPool;
using ume::threadpool::kMaxDims;
using ume::threadpool::RunGrid;

// Dimension `d` of an item: its first index and its length (1 untiled).
size_t first(const RunGrid& grid, const size_t* index, size_t d) { return index[d] * grid.tile[d]; }
// The last tile of a dimension is cut to what remains. Range 10 with tile 4 gives items 0, 1 and
// 2, starting at 0, 4 and 8, with lengths 4, 4 and 2. With tile 1 every length is 1.
size_t length(const RunGrid& grid, const size_t* index, size_t d) {
  return std::min(grid.tile[d], grid.range[d] - index[d] * grid.tile[d]);
}

// Casts the stored pointer back to the task type. Each entry below names the same type in its
// invoke as the function it passed to makeGrid.
template <typename Task>
Task taskOf(const RunGrid& grid) {
  return reinterpret_cast<Task>(grid.task);
}

// A grid over `ranges` (outermost first) with `tiles`, right-aligned in the
// six slots; a zero range leaves no item.
template <typename Task>
RunGrid makeGrid(RunGrid::Invoke invoke, Task task, void* context, std::initializer_list<size_t> ranges,
                 std::initializer_list<size_t> tiles) {
  // Slots not covered by ranges keep count, range and tile 1, so each adds a single index value of
  // 0.
  RunGrid grid;
  grid.invoke = invoke;
  grid.task = reinterpret_cast<void*>(task);
  grid.context = context;
  // Right-aligned: with two ranges d starts at 4, so the innermost range always sits in slot 5.
  size_t d = kMaxDims - ranges.size();
  // tiles is read in step with ranges; every call in this file passes two lists of equal length.
  auto tile = tiles.begin();
  for (size_t range : ranges) {
    grid.range[d] = range;
    // A tile of zero counts as one.
    grid.tile[d] = std::max<size_t>(*tile++, 1);
    // The count is the number of tiles, rounded up: range 10 with tile 4 gives (10 - 1) / 4 + 1 =
    // 3. A range of zero gives count 0, so items() is 0 and the run returns at once.
    grid.count[d] = range == 0 ? 0 : (range - 1) / grid.tile[d] + 1;
    ++d;
  }
  return grid;
}

// A null pool runs every item in order on the calling thread; pthreadpool_create returns null when
// the pool cannot be made. Otherwise the handle is the ItemPool that pthreadpool_create cast.
void runGrid(pthreadpool_t pool, const RunGrid& grid, uint32_t flags) {
  if (pool == nullptr) {
    ume::threadpool::runOnCaller(grid, flags);
  } else {
    reinterpret_cast<ItemPool*>(pool)->run(grid, flags);
  }
}

}  // namespace

extern "C" {

pthreadpool_t pthreadpool_create(size_t threads_count) {
  // Zero asks for one thread per online processor, or one if sysconf reports no positive count.
  if (threads_count == 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    threads_count = online > 0 ? static_cast<size_t>(online) : 1;
  }
  // The count includes the calling thread, so n threads start n - 1 workers. On failure the handle
  // is null, which every entry here accepts.
  return reinterpret_cast<pthreadpool_t>(ItemPool::create(threads_count));
}

size_t pthreadpool_get_threads_count(pthreadpool_t threadpool) {
  // Null counts as one thread, matching runGrid's run on the caller.
  return threadpool == nullptr ? 1 : reinterpret_cast<ItemPool*>(threadpool)->threads();
}

// Deleting stops and joins the workers; deleting a null handle does nothing.
void pthreadpool_destroy(pthreadpool_t threadpool) { delete reinterpret_cast<ItemPool*>(threadpool); }

void pthreadpool_parallelize_1d(pthreadpool_t threadpool, pthreadpool_task_1d_t function, void* context, size_t range,
                                uint32_t flags) {
  // Captureless lambdas convert to the Invoke function pointer. A 1D grid puts its range in slot
  // 5, so x[5] is the item's index.
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    taskOf<pthreadpool_task_1d_t>(g)(g.context, x[5]);
  };
  // A single range with tile 1 makes one item per index.
  runGrid(threadpool, makeGrid(invoke, function, context, {range}, {1}), flags);
}

void pthreadpool_parallelize_1d_with_uarch(pthreadpool_t threadpool, pthreadpool_task_1d_with_id_t function,
                                           void* context, uint32_t default_uarch_index, uint32_t max_uarch_index,
                                           size_t range, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Every call of the task receives default_uarch_index, held in grid.uarch, whichever thread
    // runs the item.
    taskOf<pthreadpool_task_1d_with_id_t>(g)(g.context, g.uarch, x[5]);
  };
  RunGrid grid = makeGrid(invoke, function, context, {range}, {1});
  // Set after makeGrid, which leaves uarch at 0.
  grid.uarch = default_uarch_index;
  runGrid(threadpool, grid, flags);
}

void pthreadpool_parallelize_1d_tile_1d(pthreadpool_t threadpool, pthreadpool_task_1d_tile_1d_t function, void* context,
                                        size_t range, size_t tile, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // The task gets the first index of the tile and its clipped length: range 10 with tile 4 calls
    // it with (0, 4), (4, 4) and (8, 2).
    taskOf<pthreadpool_task_1d_tile_1d_t>(g)(g.context, first(g, x, 5), length(g, x, 5));
  };
  runGrid(threadpool, makeGrid(invoke, function, context, {range}, {tile}), flags);
}

void pthreadpool_parallelize_2d(pthreadpool_t threadpool, pthreadpool_task_2d_t function, void* context, size_t range_i,
                                size_t range_j, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Two ranges fill slots 4 and 5. Items are numbered row-major, so j varies fastest as a thread
    // steps through its own share.
    taskOf<pthreadpool_task_2d_t>(g)(g.context, x[4], x[5]);
  };
  runGrid(threadpool, makeGrid(invoke, function, context, {range_i, range_j}, {1, 1}), flags);
}

void pthreadpool_parallelize_2d_tile_1d(pthreadpool_t threadpool, pthreadpool_task_2d_tile_1d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t tile_j, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Only j is tiled; i is passed as a plain index.
    taskOf<pthreadpool_task_2d_tile_1d_t>(g)(g.context, x[4], first(g, x, 5), length(g, x, 5));
  };
  runGrid(threadpool, makeGrid(invoke, function, context, {range_i, range_j}, {1, tile_j}), flags);
}

void pthreadpool_parallelize_2d_tile_2d(pthreadpool_t threadpool, pthreadpool_task_2d_tile_2d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t tile_i, size_t tile_j, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // The starts of both dimensions come first, then their lengths.
    taskOf<pthreadpool_task_2d_tile_2d_t>(g)(g.context, first(g, x, 4), first(g, x, 5), length(g, x, 4),
                                             length(g, x, 5));
  };
  runGrid(threadpool, makeGrid(invoke, function, context, {range_i, range_j}, {tile_i, tile_j}), flags);
}

void pthreadpool_parallelize_2d_tile_2d_with_uarch(pthreadpool_t threadpool,
                                                   pthreadpool_task_2d_tile_2d_with_id_t function, void* context,
                                                   uint32_t default_uarch_index, uint32_t max_uarch_index,
                                                   size_t range_i, size_t range_j, size_t tile_i, size_t tile_j,
                                                   uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // The uarch index comes before the tile starts and lengths, the same order as the untagged 2D
    // tiled entry.
    taskOf<pthreadpool_task_2d_tile_2d_with_id_t>(g)(g.context, g.uarch, first(g, x, 4), first(g, x, 5),
                                                     length(g, x, 4), length(g, x, 5));
  };
  RunGrid grid = makeGrid(invoke, function, context, {range_i, range_j}, {tile_i, tile_j});
  grid.uarch = default_uarch_index;
  runGrid(threadpool, grid, flags);
}

void pthreadpool_parallelize_3d(pthreadpool_t threadpool, pthreadpool_task_3d_t function, void* context, size_t range_i,
                                size_t range_j, size_t range_k, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Three ranges fill slots 3 to 5; slots 0 to 2 keep one item each.
    taskOf<pthreadpool_task_3d_t>(g)(g.context, x[3], x[4], x[5]);
  };
  runGrid(threadpool, makeGrid(invoke, function, context, {range_i, range_j, range_k}, {1, 1, 1}), flags);
}

void pthreadpool_parallelize_3d_tile_1d(pthreadpool_t threadpool, pthreadpool_task_3d_tile_1d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t tile_k, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // k is tiled in slot 5; i and j are plain indices from slots 3 and 4.
    taskOf<pthreadpool_task_3d_tile_1d_t>(g)(g.context, x[3], x[4], first(g, x, 5), length(g, x, 5));
  };
  runGrid(threadpool, makeGrid(invoke, function, context, {range_i, range_j, range_k}, {1, 1, tile_k}), flags);
}

void pthreadpool_parallelize_3d_tile_2d(pthreadpool_t threadpool, pthreadpool_task_3d_tile_2d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t tile_j, size_t tile_k,
                                        uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // i stays a plain index, while j and k pass their starts and then their lengths.
    taskOf<pthreadpool_task_3d_tile_2d_t>(g)(g.context, x[3], first(g, x, 4), first(g, x, 5), length(g, x, 4),
                                             length(g, x, 5));
  };
  runGrid(threadpool, makeGrid(invoke, function, context, {range_i, range_j, range_k}, {1, tile_j, tile_k}), flags);
}

void pthreadpool_parallelize_3d_tile_2d_with_uarch(pthreadpool_t threadpool,
                                                   pthreadpool_task_3d_tile_2d_with_id_t function, void* context,
                                                   uint32_t default_uarch_index, uint32_t max_uarch_index,
                                                   size_t range_i, size_t range_j, size_t range_k, size_t tile_j,
                                                   size_t tile_k, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // As the untagged form, with the uarch index placed before the indices.
    taskOf<pthreadpool_task_3d_tile_2d_with_id_t>(g)(g.context, g.uarch, x[3], first(g, x, 4), first(g, x, 5),
                                                     length(g, x, 4), length(g, x, 5));
  };
  RunGrid grid = makeGrid(invoke, function, context, {range_i, range_j, range_k}, {1, tile_j, tile_k});
  grid.uarch = default_uarch_index;
  runGrid(threadpool, grid, flags);
}

void pthreadpool_parallelize_4d(pthreadpool_t threadpool, pthreadpool_task_4d_t function, void* context, size_t range_i,
                                size_t range_j, size_t range_k, size_t range_l, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Four ranges fill slots 2 to 5.
    taskOf<pthreadpool_task_4d_t>(g)(g.context, x[2], x[3], x[4], x[5]);
  };
  runGrid(threadpool, makeGrid(invoke, function, context, {range_i, range_j, range_k, range_l}, {1, 1, 1, 1}), flags);
}

void pthreadpool_parallelize_4d_tile_1d(pthreadpool_t threadpool, pthreadpool_task_4d_tile_1d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t tile_l,
                                        uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Only l, in slot 5, is tiled.
    taskOf<pthreadpool_task_4d_tile_1d_t>(g)(g.context, x[2], x[3], x[4], first(g, x, 5), length(g, x, 5));
  };
  runGrid(threadpool, makeGrid(invoke, function, context, {range_i, range_j, range_k, range_l}, {1, 1, 1, tile_l}),
          flags);
}

void pthreadpool_parallelize_4d_tile_2d(pthreadpool_t threadpool, pthreadpool_task_4d_tile_2d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t tile_k,
                                        size_t tile_l, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // k and l, in slots 4 and 5, are tiled: two plain indices, then two starts, then two lengths.
    taskOf<pthreadpool_task_4d_tile_2d_t>(g)(g.context, x[2], x[3], first(g, x, 4), first(g, x, 5), length(g, x, 4),
                                             length(g, x, 5));
  };
  runGrid(threadpool, makeGrid(invoke, function, context, {range_i, range_j, range_k, range_l}, {1, 1, tile_k, tile_l}),
          flags);
}

void pthreadpool_parallelize_4d_tile_2d_with_uarch(pthreadpool_t threadpool,
                                                   pthreadpool_task_4d_tile_2d_with_id_t function, void* context,
                                                   uint32_t default_uarch_index, uint32_t max_uarch_index,
                                                   size_t range_i, size_t range_j, size_t range_k, size_t range_l,
                                                   size_t tile_k, size_t tile_l, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // As the untagged form, with the uarch index placed before the indices.
    taskOf<pthreadpool_task_4d_tile_2d_with_id_t>(g)(g.context, g.uarch, x[2], x[3], first(g, x, 4), first(g, x, 5),
                                                     length(g, x, 4), length(g, x, 5));
  };
  RunGrid grid = makeGrid(invoke, function, context, {range_i, range_j, range_k, range_l}, {1, 1, tile_k, tile_l});
  grid.uarch = default_uarch_index;
  runGrid(threadpool, grid, flags);
}

void pthreadpool_parallelize_5d(pthreadpool_t threadpool, pthreadpool_task_5d_t function, void* context, size_t range_i,
                                size_t range_j, size_t range_k, size_t range_l, size_t range_m, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Five ranges fill slots 1 to 5, leaving only slot 0 at one item.
    taskOf<pthreadpool_task_5d_t>(g)(g.context, x[1], x[2], x[3], x[4], x[5]);
  };
  runGrid(threadpool,
          makeGrid(invoke, function, context, {range_i, range_j, range_k, range_l, range_m}, {1, 1, 1, 1, 1}), flags);
}

void pthreadpool_parallelize_5d_tile_1d(pthreadpool_t threadpool, pthreadpool_task_5d_tile_1d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t range_m,
                                        size_t tile_m, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Only m, in slot 5, is tiled.
    taskOf<pthreadpool_task_5d_tile_1d_t>(g)(g.context, x[1], x[2], x[3], x[4], first(g, x, 5), length(g, x, 5));
  };
  runGrid(threadpool,
          makeGrid(invoke, function, context, {range_i, range_j, range_k, range_l, range_m}, {1, 1, 1, 1, tile_m}),
          flags);
}

void pthreadpool_parallelize_5d_tile_2d(pthreadpool_t threadpool, pthreadpool_task_5d_tile_2d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t range_m,
                                        size_t tile_l, size_t tile_m, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // l and m, in slots 4 and 5, are tiled and pass their starts, then their lengths.
    taskOf<pthreadpool_task_5d_tile_2d_t>(g)(g.context, x[1], x[2], x[3], first(g, x, 4), first(g, x, 5),
                                             length(g, x, 4), length(g, x, 5));
  };
  runGrid(threadpool,
          makeGrid(invoke, function, context, {range_i, range_j, range_k, range_l, range_m}, {1, 1, 1, tile_l, tile_m}),
          flags);
}

void pthreadpool_parallelize_6d(pthreadpool_t threadpool, pthreadpool_task_6d_t function, void* context, size_t range_i,
                                size_t range_j, size_t range_k, size_t range_l, size_t range_m, size_t range_n,
                                uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Six ranges use every slot, so x[0] to x[5] are the indices, outermost first.
    taskOf<pthreadpool_task_6d_t>(g)(g.context, x[0], x[1], x[2], x[3], x[4], x[5]);
  };
  runGrid(
      threadpool,
      makeGrid(invoke, function, context, {range_i, range_j, range_k, range_l, range_m, range_n}, {1, 1, 1, 1, 1, 1}),
      flags);
}

void pthreadpool_parallelize_6d_tile_1d(pthreadpool_t threadpool, pthreadpool_task_6d_tile_1d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t range_m,
                                        size_t range_n, size_t tile_n, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Only n, in slot 5, is tiled.
    taskOf<pthreadpool_task_6d_tile_1d_t>(g)(g.context, x[0], x[1], x[2], x[3], x[4], first(g, x, 5), length(g, x, 5));
  };
  runGrid(threadpool,
          makeGrid(invoke, function, context, {range_i, range_j, range_k, range_l, range_m, range_n},
                   {1, 1, 1, 1, 1, tile_n}),
          flags);
}

void pthreadpool_parallelize_6d_tile_2d(pthreadpool_t threadpool, pthreadpool_task_6d_tile_2d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t range_m,
                                        size_t range_n, size_t tile_m, size_t tile_n, uint32_t flags) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // m and n, in slots 4 and 5, are tiled; the four outer indices come first.
    taskOf<pthreadpool_task_6d_tile_2d_t>(g)(g.context, x[0], x[1], x[2], x[3], first(g, x, 4), first(g, x, 5),
                                             length(g, x, 4), length(g, x, 5));
  };
  runGrid(threadpool,
          makeGrid(invoke, function, context, {range_i, range_j, range_k, range_l, range_m, range_n},
                   {1, 1, 1, 1, tile_m, tile_n}),
          flags);
}

// The interface before the parallelize functions, kept by the system
// library for older callers.
void pthreadpool_compute_1d(pthreadpool_t threadpool, pthreadpool_function_1d_t function, void* argument,
                            size_t range) {
  // Flags are 0 here and in every older entry, so these runs neither flush denormals nor yield
  // workers.
  pthreadpool_parallelize_1d(threadpool, function, argument, range, 0);
}

void pthreadpool_compute_1d_tiled(pthreadpool_t threadpool, pthreadpool_function_1d_tiled_t function, void* argument,
                                  size_t range, size_t tile) {
  // The older tiled 1D form maps onto the parallelize form with the same tile.
  pthreadpool_parallelize_1d_tile_1d(threadpool, function, argument, range, tile, 0);
}

void pthreadpool_compute_2d(pthreadpool_t threadpool, pthreadpool_function_2d_t function, void* argument,
                            size_t range_i, size_t range_j) {
  pthreadpool_parallelize_2d(threadpool, function, argument, range_i, range_j, 0);
}

void pthreadpool_compute_2d_tiled(pthreadpool_t threadpool, pthreadpool_function_2d_tiled_t function, void* argument,
                                  size_t range_i, size_t range_j, size_t tile_i, size_t tile_j) {
  // Both dimensions are tiled, so this maps onto the 2D form with two tiles.
  pthreadpool_parallelize_2d_tile_2d(threadpool, function, argument, range_i, range_j, tile_i, tile_j, 0);
}

void pthreadpool_compute_3d_tiled(pthreadpool_t threadpool, pthreadpool_function_3d_tiled_t function, void* argument,
                                  size_t range_i, size_t range_j, size_t range_k, size_t tile_i, size_t tile_j,
                                  size_t tile_k) {
  // Builds its own grid with a tile in each of slots 3 to 5. The task gets the three starts, then
  // the three lengths.
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    taskOf<pthreadpool_function_3d_tiled_t>(g)(g.context, first(g, x, 3), first(g, x, 4), first(g, x, 5),
                                               length(g, x, 3), length(g, x, 4), length(g, x, 5));
  };
  // A zero tile becomes one in makeGrid, as for every other entry.
  runGrid(threadpool, makeGrid(invoke, function, argument, {range_i, range_j, range_k}, {tile_i, tile_j, tile_k}), 0);
}

void pthreadpool_compute_4d_tiled(pthreadpool_t threadpool, pthreadpool_function_4d_tiled_t function, void* argument,
                                  size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t tile_i,
                                  size_t tile_j, size_t tile_k, size_t tile_l) {
  constexpr RunGrid::Invoke invoke = [](const RunGrid& g, const size_t* x) {
    // Four tiled dimensions in slots 2 to 5: four starts, then four lengths.
    taskOf<pthreadpool_function_4d_tiled_t>(g)(g.context, first(g, x, 2), first(g, x, 3), first(g, x, 4),
                                               first(g, x, 5), length(g, x, 2), length(g, x, 3), length(g, x, 4),
                                               length(g, x, 5));
  };
  runGrid(threadpool,
          makeGrid(invoke, function, argument, {range_i, range_j, range_k, range_l}, {tile_i, tile_j, tile_k, tile_l}),
          0);
}

}  // extern "C"
