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
#include <memory>
#include <unordered_map>
#include <vector>

#include "CPU/src/IdTable.hpp"
#include "CPU/src/PlainRun.hpp"
#include "api/UmeTensor.h"

namespace ume::cpu {

class CpuTensor;
class IUmeNode;
class NativeMemoryManager;
struct MemoryBlock;
struct NodeOpConfig;

class RunProgram {
public:
  // Built node by node as finalize prepares them, while each node and its
  // tensors are in the cache: begin with the most nodes there can be, add
  // each prepared node in run order with its tensors (inputs then outputs,
  // null for one not found), then finish once the pool's blocks are
  // allocated. `consumers` holds the NATIVE consumer counts a run arms
  // tensors with; `memory` is left reset. The program stays empty where a
  // run could not keep to fixed blocks (a tensor written twice or read
  // before it is written, a block the pool does not hold) or its memory
  // could not be had.
  void begin(size_t maxNodes);
  void addNode(const IUmeNode& node, const NodeOpConfig& config, CpuTensor* const* tensors);
  void finish(const std::unordered_map<uint32_t, uint32_t>& consumers, NativeMemoryManager& memory);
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
  // An application's buffer read at bind into a place of m_buffers.
  struct Bound {
    uint32_t buffer;
    const CpuTensor* tensor;
  };
  // A constant copied at finish into a place of m_buffers.
  struct Packed {
    uint32_t buffer;
    const void* data;
    uint64_t bytes;
  };
  // What the play needs of a tensor a node names, read while finalize has
  // the tensor in the cache.
  struct Operand {
    CpuTensor* tensor = nullptr;
    // A STATIC tensor's bytes.
    void* data = nullptr;
    uint64_t bytes = 0;
    uint32_t id = 0;
    Ume_TensorType_t type = UME_TENSOR_TYPE_UNDEFINED;
  };
  // A node as added: its operands [firstOperand, + inputs + outputs), and
  // for a plain run its function and the operands it reads buffers of,
  // [firstPlain, next node's firstPlain).
  struct Added {
    uint32_t firstOperand = 0;
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    uint32_t firstPlain = 0;
    PlainRun::Function function = nullptr;
    PlainRun::Arguments arguments;
  };
  // What the play knows of a NATIVE tensor.
  struct Native {
    uint32_t id = 0;
    bool used = false;
    // Whether a node step named it, so that it is armed already.
    bool armed = false;
    // Whether it was read before any node wrote it.
    bool readUnwritten = false;
    bool written = false;
    uint32_t readsLeft = 0;
    MemoryBlock* block = nullptr;
  };

  static Operand operandOf(const CpuTensor* tensor);
  void addNodeOperands(const IUmeNode& node, const NodeOpConfig& config, CpuTensor* const* tensors);
  void playAll(const std::unordered_map<uint32_t, uint32_t>& consumers, NativeMemoryManager& memory);
  // The play of one node: its outputs' blocks taken, its step made, its
  // inputs' reads counted off. False where the program cannot be built.
  bool play(size_t node, const std::unordered_map<uint32_t, uint32_t>& consumers, NativeMemoryManager& memory);
  // The plain step's buffers appended; false (nothing appended) where one
  // is not fixed or bound.
  bool addBuffers(size_t node);
  void addArmed(const Operand& operand, const std::unordered_map<uint32_t, uint32_t>& consumers);
  // Copies the constants listed in m_packed into m_constants and points
  // their buffers there.
  void packConstants();
  // Drops what only building needs.
  void dropAdded();

  // One per node, then one closing the last's ranges.
  std::vector<Step> m_steps;
  std::vector<void*> m_buffers;
  std::vector<Bound> m_bound;
  std::vector<Armed> m_armed;
  // The copied constants; max_align_t keeps each one aligned as the heap
  // would.
  std::unique_ptr<std::max_align_t[]> m_constants;
  size_t m_plainSteps = 0;
  // While building.
  std::vector<Added> m_added;
  std::vector<Operand> m_operands;
  std::vector<Operand> m_plainOperands;
  std::vector<Packed> m_packed;
  PlainRun m_described;
  IdTable<Native> m_natives;
  bool m_addFailed = false;
};

}  // namespace ume::cpu
