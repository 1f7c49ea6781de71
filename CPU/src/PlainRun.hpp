// A node's run reduced to one call over its tensors' buffers.
#pragma once

#include <cstdint>
#include <vector>

namespace ume::cpu {

class CpuTensor;

// What a node's execute computes, as one function over its tensors'
// buffers, for a graph that fixes every buffer before its run starts: the
// graph then calls the function in place of execute, without the node's
// framing (output memory, consumer counts, pool, callback). So the run of a
// large graph reads a short record per node instead of the node's objects.
struct PlainRun {
  // The values the function reads besides the buffers.
  struct Arguments {
    uint64_t count = 0;
    float lower = 0.0f;
    float upper = 0.0f;
    // More, owned by the node (the graph keeps the node while it runs).
    const void* extra = nullptr;
  };
  // `buffers` hold the data of `tensors`, in their order. Computes exactly
  // what the node's execute does, to the byte, on the calling thread;
  // allocates nothing and cannot fail.
  using Function = void (*)(const Arguments& arguments, void* const* buffers);

  Function function = nullptr;
  Arguments arguments;
  // The node's tensors whose buffers the function takes, inputs then
  // outputs; a tensor named twice is listed twice.
  std::vector<const CpuTensor*> tensors;
};

}  // namespace ume::cpu
