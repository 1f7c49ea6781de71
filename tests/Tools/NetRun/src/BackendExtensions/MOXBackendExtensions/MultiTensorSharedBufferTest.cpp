// The shared-buffer allocator over the simulated RPC library and backend:
// placement, release, the refusals of sizes, and the rollback of an
// allocation that fails half way.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Platform/DspSimControl/DspSimControl.h"
#include "Platform/Mox/UmeMoxControl.h"
#include "Platform/Mox/support/UmeMoxJournal.hpp"
#include "Platform/NetRun/support/TempDirectory.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXBackend.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MultiTensorSharedBuffer.hpp"
#include "support/CapturedLog.hpp"

// Declared with C linkage so SetUp can ask the simulated backend for its provider table directly;
// only the first provider's v2_12 interface is used.
extern "C" Ume_ErrorHandle_t UmeInterface_getProviders(const UmeInterface_t*** providers, uint32_t* count);

namespace ume::mox {
namespace {

using test::CapturedLog;

// Context handle given to initialize; no case inspects it afterwards.
constexpr Ume_ContextHandle_t kContext = 0xC0;

// The simulated RPC library's journal as one string, so cases can search it for memRegister and
// memDeregister lines or compare it before and after a call.
std::string journalText() { return test::umeMoxJournal(); }

using test::occurrences;

// A tensor with its own dimensions and a client buffer the allocator must
// give back when it cannot place the tensor.
struct TestTensor {
  // Rank follows the number of dimensions, and an empty list leaves the dimensions pointer null,
  // which the rank 0 size case relies on; memType starts as RAW, the state the allocator must
  // leave or restore when it refuses.
  TestTensor(Ume_DataType_t dataType, std::vector<uint32_t> dimensions) : dims(std::move(dimensions)) {
    tensor.version = UME_TENSOR_VERSION_1;
    tensor.v1.dataType = dataType;
    tensor.v1.rank = static_cast<uint32_t>(dims.size());
    tensor.v1.dimensions = dims.empty() ? nullptr : dims.data();
    tensor.v1.memType = UME_TENSORMEMTYPE_RAW;
    // clientBuf points at the four-byte clientData array; the rollback case checks that this
    // pointer and the size 4 come back unchanged.
    tensor.v1.clientBuf = {clientData.data(), static_cast<uint32_t>(clientData.size())};
  }
  // A copy points at its own dimensions and buffer.
  TestTensor(const TestTensor& other) : dims(other.dims), clientData(other.clientData), tensor(other.tensor) {
    // A null dimensions pointer stays null, so a copied rank 0 tensor is refused for the same
    // reason as the original.
    if (tensor.v1.dimensions != nullptr) tensor.v1.dimensions = dims.data();
    tensor.v1.clientBuf.data = clientData.data();
  }
  // A member-wise assignment would leave tensor aimed at the source's dims and clientData, so
  // assignment is not offered.
  TestTensor& operator=(const TestTensor&) = delete;
  std::vector<uint32_t> dims;
  std::array<uint8_t, 4> clientData{};
  Ume_Tensor_t tensor{};
};

class MultiTensorSharedBufferTest : public ::testing::Test {
protected:
  // The log is installed and the simulator reset with recording on before the allocator makes any
  // call, so every journal line and call count comes from this case.
  void SetUp() override {
    ASSERT_TRUE(CapturedLog::install(UME_LOG_LEVEL_DEBUG));
    UmeMox_reset();
    // The cases count the RPC library's calls in its journal.
    DspSim_setRecording(1);
    const UmeInterface_t** providers = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(UmeInterface_getProviders(&providers, &count), UME_SUCCESS);
    m_api = &providers[0]->v2_12;
    // Baseline of outstanding buffers, read before initialize; cases compare against it to see one
    // block taken or all blocks returned.
    m_buffersBefore = DspSim_getOutstandingBuffers();
    ASSERT_EQ(m_allocator.initialize(kContext, m_api), 0) << CapturedLog::all();
  }
  // Undoes what SetUp turned on: the simulator is reset and recording stops.
  void TearDown() override {
    UmeMox_reset();
    DspSim_setRecording(0);
  }

  // Places the tensors; they must stay where they are while placed.
  int32_t allocate(std::vector<TestTensor>& tensors) {
    // The allocator works on m_array, copies of each TestTensor's Ume_Tensor_t, so memType and
    // memHandle change in m_array and not in tensors; the copies still point at the TestTensors'
    // dims and clientData, which is why tensors must not move.
    m_array.clear();
    for (const TestTensor& t : tensors) m_array.push_back(t.tensor);
    return m_allocator.allocateTensorBuffers(m_array.data(), static_cast<uint32_t>(m_array.size()));
  }

  const UME_INTERFACE_VER_TYPE* m_api = nullptr;
  uint32_t m_buffersBefore = 0;
  MultiTensorSharedBuffer m_allocator;
  // getBuffer and freeTensorBuffers are called with pointers into this array, the same addresses
  // allocateTensorBuffers saw.
  std::vector<Ume_Tensor_t> m_array;
};

TEST_F(MultiTensorSharedBufferTest, TheRpcLibraryIsLoadedByItsBareName) {
  // Only the bare file name is expected, with no directory part.
  EXPECT_EQ(MultiTensorSharedBuffer::rpcLibraryPath(), "libzdsprpc.so");
}

TEST_F(MultiTensorSharedBufferTest, TensorsShareOneBlockBackToBack) {
  // 6 one-byte elements take 6 bytes and 5x1 two-byte elements take 10, so the second tensor
  // starts at offset 6 and the block is 16 bytes, as the journal lines and the debug log below
  // expect.
  std::vector<TestTensor> tensors{{UME_DATATYPE_UINT_8, {6}}, {UME_DATATYPE_INT_16, {5, 1}}};
  ASSERT_EQ(allocate(tensors), 0) << CapturedLog::all();
  // Both tensors sit in one block, so the outstanding count rises by exactly one.
  EXPECT_EQ(DspSim_getOutstandingBuffers(), m_buffersBefore + 1);
  auto* first = static_cast<uint8_t*>(m_allocator.getBuffer(&m_array[0]));
  auto* second = static_cast<uint8_t*>(m_allocator.getBuffer(&m_array[1]));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first + 6);
  for (const Ume_Tensor_t& t : m_array) {
    EXPECT_EQ(t.v1.memType, UME_TENSORMEMTYPE_MEMHANDLE);
    EXPECT_NE(t.v1.memHandle, nullptr);
  }
  // One registration per tensor; in the journal each registers the whole block, size=16, at its
  // own offset.
  EXPECT_EQ(UmeMox_getRegisteredMemory(), 2u);
  const std::string journal = journalText();
  EXPECT_NE(journal.find("memRegister rank=1 dims=6 dataType=0x108 memType=2 bufferType=1 size=16 offset=0 fd=known"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("memRegister rank=2 dims=5x1 dataType=0x16 memType=2 bufferType=1 size=16 offset=6 fd=known"),
            std::string::npos)
      << journal;
  EXPECT_TRUE(CapturedLog::contains("Total size of the shared buffer required: 16 bytes", UME_LOG_LEVEL_DEBUG))
      << CapturedLog::all();

  // The block goes back with its last tensor.
  ASSERT_EQ(m_allocator.freeTensorBuffers(&m_array[0], 1), 0);
  // The second tensor still uses the block, so freeing the first releases nothing and the second
  // keeps its address.
  EXPECT_EQ(DspSim_getOutstandingBuffers(), m_buffersBefore + 1);
  EXPECT_EQ(m_allocator.getBuffer(&m_array[1]), second);
  // Cleared so the warning checked next can only come from this getBuffer call.
  CapturedLog::lines().clear();
  EXPECT_EQ(m_allocator.getBuffer(&m_array[0]), nullptr);
  EXPECT_TRUE(CapturedLog::contains("getBuffer: tensor not found", UME_LOG_LEVEL_WARN)) << CapturedLog::all();
  ASSERT_EQ(m_allocator.freeTensorBuffers(&m_array[1], 1), 0);
  // Freeing the last tensor gives the block back and leaves no registration.
  EXPECT_EQ(DspSim_getOutstandingBuffers(), m_buffersBefore);
  EXPECT_EQ(UmeMox_getRegisteredMemory(), 0u);
}

// A tensor the allocator never placed is refused before anything reaches
// the backend: its handle is not the allocator's to deregister.
TEST_F(MultiTensorSharedBufferTest, FreeingAnUnknownTensorLeavesTheBackendAlone) {
  std::vector<TestTensor> tensors{{UME_DATATYPE_UINT_8, {4}}};
  ASSERT_EQ(allocate(tensors), 0);
  // The copy carries the same memHandle at a different address; its refusal shows the allocator
  // does not identify its tensors by handle alone.
  Ume_Tensor_t stranger = m_array[0];  // the same handle, another tensor
  // Snapshot of the journal, so an unchanged journal afterwards proves nothing reached the
  // backend.
  const std::string before = journalText();
  EXPECT_EQ(m_allocator.freeTensorBuffers(&stranger, 1), 1);
  EXPECT_TRUE(CapturedLog::contains("Tensor not found")) << CapturedLog::all();
  EXPECT_EQ(journalText(), before) << "no deregistration reached the backend";
  EXPECT_EQ(UmeMox_getRegisteredMemory(), 1u);
  // A null tensor pointer is refused with 1 as well.
  EXPECT_EQ(m_allocator.freeTensorBuffers(nullptr, 1), 1);
  EXPECT_TRUE(CapturedLog::contains("Received nullptr for tensor")) << CapturedLog::all();
  EXPECT_EQ(m_allocator.getBuffer(nullptr), nullptr);
  EXPECT_TRUE(CapturedLog::contains("getBuffer: received a null pointer to a tensor", UME_LOG_LEVEL_WARN));
  // The real tensor still frees with 0, so the refusals left the allocator's record intact.
  EXPECT_EQ(m_allocator.freeTensorBuffers(m_array.data(), 1), 0);
}

TEST_F(MultiTensorSharedBufferTest, SizesThatCannotBePlacedAreRefusedBeforeAnyBlockIsTaken) {
  struct SizeCase {
    const char* label;
    // Mutable because allocate takes a non-const vector while the loop walks the cases by const
    // reference.
    mutable std::vector<TestTensor> tensors;
    const char* reason;  // logged before the index message, or null
    // The index the size error names; in the two-tensor cases the first tensor is accepted and the
    // second fails.
    int index;
  };
  // Element count: 65536 x 65536 is 2^32, one past 32 bits. Byte count: 0x40000000 four-byte
  // elements is 2^32 bytes. Total: two tensors of 0x80000000 bytes sum to 0x100000000, though each
  // fits alone.
  const std::vector<SizeCase> cases = {
      {"a string tensor",
       {{UME_DATATYPE_UINT_8, {2}}, {static_cast<Ume_DataType_t>(0x608), {2}}},
       "Invalid ume data type 1544 provided",
       1},
      {"rank 0", {{UME_DATATYPE_UINT_8, {}}}, "MultiTensorSharedBuffer:Input dimensions is nullptr", 0},
      {"an element count past 32 bits", {{UME_DATATYPE_UINT_8, {65536, 65536}}}, nullptr, 0},
      {"a byte count past 32 bits", {{UME_DATATYPE_FLOAT_32, {0x40000000}}}, nullptr, 0},
      {"a total past 32 bits", {{UME_DATATYPE_UINT_8, {0x80000000}}, {UME_DATATYPE_UINT_8, {0x80000000}}}, nullptr, 1},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    CapturedLog::lines().clear();
    // Call count before the attempt; an unchanged count afterwards means no block was requested.
    const uint32_t calls = DspSim_getCallCount();
    EXPECT_EQ(allocate(c.tensors), 1);
    if (c.reason != nullptr) {
      EXPECT_TRUE(CapturedLog::contains(c.reason)) << CapturedLog::all();
    }
    EXPECT_TRUE(
        CapturedLog::contains("Error in getting the data size for tensor with index = " + std::to_string(c.index)))
        << CapturedLog::all();
    EXPECT_EQ(DspSim_getCallCount(), calls) << "no block was asked for";
    // The first tensor stays RAW even when a later one fails, because sizes are checked before
    // anything is placed.
    EXPECT_EQ(m_array[0].v1.memType, UME_TENSORMEMTYPE_RAW);
  }
  // The constructor ties rank to the dims, so a rank 0 tensor with a non-null dimensions pointer
  // is made by overwriting rank afterwards; it is refused with a different message than the
  // null-pointer case.
  TestTensor scalar(UME_DATATYPE_UINT_8, {1});
  scalar.tensor.v1.rank = 0;
  std::vector<TestTensor> rankZero{scalar};
  EXPECT_EQ(allocate(rankZero), 1);
  EXPECT_TRUE(CapturedLog::contains("dims.size() is zero")) << CapturedLog::all();
}

// A registration that fails half way leaves nothing behind: the tensors
// placed before it are deregistered and get their buffers back, and the
// block is released.
TEST_F(MultiTensorSharedBufferTest, AFailedRegistrationRollsBackTheWholeAllocation) {
  // Three tensors of 6, 4 and 2 bytes share one 12-byte block.
  std::vector<TestTensor> tensors{{UME_DATATYPE_UINT_8, {6}}, {UME_DATATYPE_UINT_8, {4}}, {UME_DATATYPE_UINT_8, {2}}};
  // Makes memRegister fail with a mapping error; the single memDeregister expected below shows
  // exactly one tensor had been registered before the failure.
  ASSERT_EQ(UmeMox_failCall("memRegister", UME_MEM_ERROR_MAPPING, 1), 0);
  EXPECT_EQ(allocate(tensors), 1);
  EXPECT_TRUE(CapturedLog::contains("Failure to register ion memory with the backend")) << CapturedLog::all();
  // Rollback deregistered that tensor and released the block, so both counts are back to where
  // they started.
  EXPECT_EQ(UmeMox_getRegisteredMemory(), 0u) << journalText();
  EXPECT_EQ(DspSim_getOutstandingBuffers(), m_buffersBefore);
  for (size_t i = 0; i < m_array.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m_array[i].v1.memType, UME_TENSORMEMTYPE_RAW);
    // Each tensor gets back its own client buffer pointer and size, and getBuffer no longer knows
    // it.
    EXPECT_EQ(m_array[i].v1.clientBuf.data, tensors[i].clientData.data());
    EXPECT_EQ(m_array[i].v1.clientBuf.dataSize, 4u);
    EXPECT_EQ(m_allocator.getBuffer(&m_array[i]), nullptr);
  }
  EXPECT_EQ(occurrences(journalText(), "memDeregister handle="), 1u) << journalText();

  // The allocator is as good as new.
  ASSERT_EQ(allocate(tensors), 0);
  EXPECT_EQ(m_allocator.freeTensorBuffers(m_array.data(), 3), 0);
  EXPECT_EQ(DspSim_getOutstandingBuffers(), m_buffersBefore);
}

TEST_F(MultiTensorSharedBufferTest, NothingIsPlacedBeforeInitialize) {
  MultiTensorSharedBuffer fresh;
  std::vector<TestTensor> tensors{{UME_DATATYPE_UINT_8, {6}}};
  Ume_Tensor_t tensor = tensors[0].tensor;
  // An allocator that was never initialized refuses with 1.
  EXPECT_EQ(fresh.allocateTensorBuffers(&tensor, 1), 1);
  EXPECT_TRUE(CapturedLog::contains("MultiTensorSharedBuffer object is not initialized")) << CapturedLog::all();
}

TEST_F(MultiTensorSharedBufferTest, TheExtensionHandsOutAnAllocatorOnlyForSharedBuffers) {
  MOXBackend plain;
  // A backend without a shared-buffer config hands out no allocator.
  EXPECT_EQ(plain.getBufferAllocator(), nullptr);
  test::TempDirectory dir;
  MOXBackend shared;
  ASSERT_TRUE(shared.loadConfig(
      dir.writeText("shared.json", R"({"graphs": {"graph_names": ["g"]}, "memory": {"mem_type": "shared_buffer"}})")));
  auto first = shared.getBufferAllocator();
  auto second = shared.getBufferAllocator();
  ASSERT_NE(first, nullptr);
  // Each call returns a distinct allocator object.
  EXPECT_NE(first.get(), second.get()) << "a new one each time";
}

}  // namespace
}  // namespace ume::mox
