// A live context written as its blob and described as its binary info, on
// the simulated signal processor: graphs in name order with the skeleton's
// serialized forms, the exact size, and the whole 64-bit buffer size.
#include "DSP/src/ContextBlobWriter.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "DSP/src/support/ContextBinarySimSupport.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::dsp {
namespace {

using test::SharedLog;
using test::TwoGraphContext;

class ContextBlobWriterSimTest : public ::testing::Test {
protected:
  // The guard is built with no argument here, while the thread test passes
  // DSPSIM_EXECUTE_SCRIPTED; each case builds its own TwoGraphContext through the table t.
  test::SimEnvironmentGuard sim;
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
};

TEST_F(ContextBlobWriterSimTest, BlobHoldsEveryGraphInNameOrder) {
  TwoGraphContext road(t);
  road.finalize();
  std::shared_ptr<DspContext> context = lookupDspContext(road.context);
  ASSERT_TRUE(context);

  // A zero-sized buffer makes getBufferSize a measuring pass: afterwards measuring.size() is the
  // blob's byte count, and the cache holds one size per graph, two here.
  UmeCv2BinaryBuffer measuring(0);
  GraphSizeCache cache;
  ASSERT_EQ(getBufferSize(*context, measuring, cache), 0u);
  ASSERT_EQ(cache.size(), 2u);
  std::vector<uint8_t> blob(measuring.size(), 0xEE);
  ASSERT_EQ(context->getBinary(blob.data(), blob.size()), 0u);

  std::vector<BlobGraphRecord> graphs;
  // The blob is parsed back so its contents can be checked field by field.
  ASSERT_EQ(readContextBlob(blob.data(), blob.size(), graphs, nullptr), BlobReadStatus::Ok);
  ASSERT_EQ(graphs.size(), 2u);
  // Graphs come back sorted by name, so "alpha" is first and "beta" second.
  EXPECT_EQ(graphs[0].name, "alpha");
  EXPECT_EQ(graphs[1].name, "beta");
  EXPECT_EQ(graphs[1].opNames.begin()->second, "sum");
  ASSERT_EQ(graphs[1].inputs.size(), 2u);
  EXPECT_EQ(graphs[1].inputs[0].id, road.a.v1().id);
  EXPECT_EQ(graphs[1].inputs[1].dims, (std::vector<uint32_t>{1, 4}));
  EXPECT_EQ(graphs[1].inputs[1].dataType, static_cast<uint32_t>(F32));
  EXPECT_EQ(graphs[1].inputs[1].memType, 0u);
  ASSERT_EQ(graphs[0].outputs.size(), 1u);
  EXPECT_EQ(graphs[0].outputs[0].id, road.y.v1().id);
  // The size cached in the measuring pass equals the serialized size stored for "alpha", so the
  // cache's index 0 follows the same name order as the blob.
  EXPECT_EQ(graphs[0].serializedSize, cache[0]);
  EXPECT_GT(graphs[0].serializedSize, 0u) << "the skeleton's serialized graph is inside";
}

TEST_F(ContextBlobWriterSimTest, BufferSizeCountsInAll64Bits) {
  TwoGraphContext road(t);
  road.finalize();
  std::shared_ptr<DspContext> context = lookupDspContext(road.context);
  ASSERT_TRUE(context);
  UmeCv2BinaryBuffer measuring(0);
  GraphSizeCache cache;
  ASSERT_EQ(getBufferSize(*context, measuring, cache), 0u);
  const uint64_t needed = measuring.size();

  // A write into exactly the measured size must succeed; its bytes are the reference that the
  // later writes are compared against.
  std::vector<uint8_t> exact(needed, 0x11);
  ASSERT_EQ(context->getBinary(exact.data(), needed), 0u);

  // A size whose low 32 bits are 0, and one whose low 32 bits are below the
  // blob's size, are both large enough: only the blob's bytes are written.
  std::vector<uint8_t> blob(needed, 0x22);
  // If the size were cut to 32 bits, it would read as 0 here and as 8 below, and both writes would
  // be refused; success with identical bytes shows the whole 64-bit value is compared.
  EXPECT_EQ(context->getBinary(blob.data(), uint64_t{1} << 32), 0u);
  EXPECT_EQ(blob, exact);
  // Refilling with a new pattern means the equality check below proves the bytes were written
  // again.
  std::fill(blob.begin(), blob.end(), 0x33);
  EXPECT_EQ(context->getBinary(blob.data(), (uint64_t{1} << 32) + 8), 0u);
  EXPECT_EQ(blob, exact);

  // The log is cleared so the check below can only match this call's message.
  SharedLog::instance().clear();
  // One byte short of the measured size is refused, and the buffer keeps its 0x44 fill.
  std::vector<uint8_t> small(needed - 1, 0x44);
  EXPECT_EQ(context->getBinary(small.data(), small.size()), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(small, std::vector<uint8_t>(needed - 1, 0x44)) << "nothing written";
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Context binary buffer size provided is insufficient."));
  // A null buffer and a zero size give the same error code as a short buffer.
  EXPECT_EQ(context->getBinary(nullptr, needed), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(context->getBinary(small.data(), 0), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
}

TEST_F(ContextBlobWriterSimTest, RefusedUntilEveryGraphIsFinalized) {
  TwoGraphContext road(t);
  // Only "beta" is finalized, so the refusal's message names "alpha".
  ASSERT_EQ(t.graphFinalize(road.beta, 0, 0), UME_SUCCESS);
  std::shared_ptr<DspContext> context = lookupDspContext(road.context);
  ASSERT_TRUE(context);
  std::vector<uint8_t> blob(4096);
  EXPECT_EQ(context->getBinary(blob.data(), blob.size()), UME_CONTEXT_ERROR_NOT_FINALIZED);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Graph alpha is not finalized."));
  // After setFromBinary, the same call gives OPERATION_NOT_PERMITTED rather than NOT_FINALIZED.
  context->setFromBinary();
  EXPECT_EQ(context->getBinary(blob.data(), blob.size()), UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
}

TEST_F(ContextBlobWriterSimTest, BinaryInfoDescribesTheContext) {
  TwoGraphContext road(t);
  road.finalize();
  std::shared_ptr<DspContext> context = lookupDspContext(road.context);
  ASSERT_TRUE(context);
  UmeSystemContext_BinaryInfo_t info;
  BinaryInfoHolder holder;
  ASSERT_EQ(context->getBinaryInfo(info, holder), 0u);
  EXPECT_EQ(info.version, UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2);
  const UmeSystemContext_BinaryInfoV1_t& v1 = info.contextBinaryInfoV1;
  EXPECT_EQ(v1.backendId, 5u);
  // rfind with start position 0 returns 0 only when buildId begins with "v5.0.1.", so this is a
  // prefix check.
  EXPECT_EQ(std::string(v1.buildId).rfind("v5.0.1.", 0), 0u);
  EXPECT_EQ(v1.coreApiVersion.minor, 12u);
  EXPECT_EQ(v1.contextBlobVersion.major, 1u);
  EXPECT_EQ(info.contextBinaryInfoV2.platformInfo, nullptr);
  UmeCv2BinaryBuffer measuring(0);
  GraphSizeCache cache;
  ASSERT_EQ(getBufferSize(*context, measuring, cache), 0u);
  // The size in the info equals the measuring pass's size for the same context.
  EXPECT_EQ(v1.contextBlobSize, measuring.size());
  EXPECT_EQ(v1.numContextTensors, 0u);
  ASSERT_EQ(v1.numGraphs, 2u);
  // The graph list in the info uses the same name order as the blob: "alpha" first, then "beta".
  EXPECT_STREQ(v1.graphs[0].graphInfoV1.graphName, "alpha");
  const UmeSystemContext_GraphInfoV1_t& beta = v1.graphs[1].graphInfoV1;
  EXPECT_STREQ(beta.graphName, "beta");
  ASSERT_EQ(beta.numGraphInputs, 2u);
  EXPECT_STREQ(beta.graphInputs[0].v1.name, "a");
  EXPECT_STREQ(beta.graphInputs[1].v1.name, "b");
  EXPECT_EQ(beta.graphInputs[1].v1.id, road.b.v1().id);
  ASSERT_EQ(beta.numGraphOutputs, 1u);
  EXPECT_STREQ(beta.graphOutputs[0].v1.name, "s");
}

}  // namespace
}  // namespace ume::dsp
