// A finalized graph's run with every NATIVE tensor's block fixed before it
// starts. Nodes that describe a plain run (PlainRun) become short records
// side by side in one array, called directly; the others keep their
// execute, their tensors armed with the same fixed blocks. A run of a large
// graph then reads a few bytes per plain node instead of the node's and its
// tensors' objects, scattered over the heap and long out of the cache.
//
// The blocks are the ones the run itself would take from the pool: the
// program plays the run's takes and give-backs through the pool once, at
// finalize, with each tensor held from the node that writes it to the last
// that reads it.
//
// The small constants plain steps read are copied side by side in run
// order: each was created among the application's other objects, and in a
// large graph lies on a page of its own, whose translation a run would
// fetch at every step. A STATIC tensor's bytes never change once it is
// made, so the copy stays equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "CPU/src/IdTable.hpp"
#include "CPU/src/PlainRun.hpp"

namespace ume::cpu {

class CpuTensor;
class IUmeNode;
class NativeMemoryManager;
struct MemoryBlock;

class RunProgram {
public:
  // The graph's tensor of an id, or null; the graph holds it.
  using TensorLookup = std::function<CpuTensor*(uint32_t id)>;

  // Plans the nodes in run order once finalize has pooled the tensor blocks
  // of `memory`, which is left reset. `consumers` holds the NATIVE consumer
  // counts a run arms tensors with. The program stays empty where a run
  // could not keep to fixed blocks: a node's tensors unknown, a tensor
  // written twice or read before it is written, a block the pool does not
  // hold.
  void build(const std::vector<std::shared_ptr<IUmeNode>>& nodes,
             const std::unordered_map<uint32_t, uint32_t>& consumers, NativeMemoryManager& memory,
             const TensorLookup& lookup);
  void clear();
  // Whether the program was built for exactly these many nodes and holds a
  // plain step: a program of only node steps would gain nothing.
  bool ready(size_t nodeCount) const { return m_plainSteps > 0 && m_steps.size() == nodeCount + 1; }

  // Reads the application's buffers bound for this run; false when one is
  // missing (the run then takes the nodes' own path, which reports it).
  bool bind();
  bool isPlain(size_t position) const { return m_steps[position].function != nullptr; }
  // Runs the plain step at `position`.
  void runPlain(size_t position) const {
    const Step& step = m_steps[position];
    step.function(step.arguments, m_buffers.data() + step.firstBuffer);
  }
  // Before the node step at `position`: sets the consumer count and the
  // block (none for a tensor not written yet) of each NATIVE tensor that no
  // node step named before.
  void armBefore(size_t position) const;
  // Fetches the buffers the plain step `kStepsAhead` after `position` reads
  // first.
  void fetchAhead(size_t position) const;

  static constexpr size_t kStepsAhead = 4;
  // The largest constant copied: larger ones are read long enough for
  // their translation not to count, and copies of them would cost memory.
  static constexpr uint64_t kPackedConstantBytes = 4096;

private:
  struct Step {
    // Null for a node step.
    PlainRun::Function function = nullptr;
    PlainRun::Arguments arguments;
    // The step's buffers are [firstBuffer, next step's firstBuffer).
    uint32_t firstBuffer = 0;
    // A node step's tensors to arm are [firstArmed, next step's firstArmed).
    uint32_t firstArmed = 0;
  };
  struct Armed {
    CpuTensor* tensor;
    MemoryBlock* block;
    int32_t consumers;
  };
  // An application's buffer read at bind into a place of m_buffers; a
  // constant copied at build.
  struct Bound {
    uint32_t buffer;
    const CpuTensor* tensor;
  };
  // What the play of the run knows of a NATIVE tensor.
  struct Native {
    uint32_t id = 0;
    bool used = false;
    // Whether a node step named it, so that it is armed already.
    bool armed = false;
    // Whether it was read before any node wrote it.
    bool readUnwritten = false;
    uint32_t readsLeft = 0;
    MemoryBlock* block = nullptr;
    bool written = false;
  };

  // The steps, without the catch of a failed allocation.
  void buildSteps(const std::vector<std::shared_ptr<IUmeNode>>& nodes,
                  const std::unordered_map<uint32_t, uint32_t>& consumers, NativeMemoryManager& memory,
                  const TensorLookup& lookup);
  // Copies the constants listed in m_packed into m_constants and points
  // their buffers there.
  void packConstants();
  // The play of one node: its outputs' blocks taken, its step made, its
  // inputs' reads counted off. False where the program cannot be built.
  bool playNode(IUmeNode& node, const std::unordered_map<uint32_t, uint32_t>& consumers, NativeMemoryManager& memory,
                const TensorLookup& lookup);
  // The plain step's buffers appended; false (nothing appended) where one
  // is not fixed or bound.
  bool addBuffers(const PlainRun& run);
  void addArmed(CpuTensor* tensor, uint32_t id, const std::unordered_map<uint32_t, uint32_t>& consumers);

  // One per node, then one closing the last's ranges.
  std::vector<Step> m_steps;
  std::vector<void*> m_buffers;
  std::vector<Bound> m_bound;
  std::vector<Armed> m_armed;
  std::vector<Bound> m_packed;
  // The copied constants; max_align_t keeps each one aligned as the heap
  // would.
  std::vector<std::max_align_t> m_constants;
  size_t m_plainSteps = 0;
  // While building.
  IdTable<Native> m_natives;
  std::vector<CpuTensor*> m_inputs;
  std::vector<CpuTensor*> m_outputs;
};

}  // namespace ume::cpu
