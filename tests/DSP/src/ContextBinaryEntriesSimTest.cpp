// The context-binary entries on the simulated signal processor: a context
// saved here and loaded in a fresh process runs with the same outputs, the
// loader's error table, each context's own binary, and a failed load that
// leaves nothing behind.
#include "DSP/src/ContextBinaryEntries.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "DSP/src/BinaryBuffer.hpp"
#include "DSP/src/BinaryInfo.hpp"
#include "DSP/src/DspCachedGraphApi.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/Serializer.hpp"
#include "DSP/src/support/ContextBinaryRunInputs.hpp"
#include "DSP/src/support/ContextBinarySamples.hpp"
#include "DSP/src/support/ContextBinarySimSupport.hpp"
#include "common/DataTypeNames.hpp"

// posix_spawn takes the environment explicitly; passing environ gives the runner this process's
// environment.
extern char** environ;

namespace ume::dsp {
namespace {

using test::faultOnTag;
using test::requestsWithTag;
using test::SharedLog;
using test::TwoGraphContext;

// Tags of simulator requests, counted by requestsWithTag and targeted by faultOnTag.
constexpr uint32_t kTagLoadBinary = 14;
constexpr uint32_t kTagGraphDeinit = 10;

// Uses the two-step protocol: ask for the size, then fetch into a buffer of that size. Elsewhere
// the fetch is refused unless the size is asked for first after a change.
std::vector<uint8_t> saveBinary(const UME_INTERFACE_VER_TYPE& t, Ume_ContextHandle_t context) {
  uint64_t size = 0;
  EXPECT_EQ(t.contextGetBinarySize(context, &size), UME_SUCCESS);
  std::vector<uint8_t> binary(size);
  uint64_t written = 0;
  EXPECT_EQ(t.contextGetBinary(context, binary.data(), binary.size(), &written), UME_SUCCESS);
  EXPECT_EQ(written, size);
  return binary;
}

// Returns an empty list when the container or its info cannot be read, so a bad binary fails the
// comparison instead of dereferencing null. The names come out in stored order.
std::vector<std::string> graphNamesOf(const std::vector<uint8_t>& binary) {
  Serializer reader;
  const UmeSystemContext_BinaryInfo_t* info = nullptr;
  std::vector<std::string> names;
  if (reader.deSerialize(binary.data(), binary.size()) != 0 || reader.getContextBinaryInfo(&info) != 0) return names;
  for (uint32_t g = 0; g < info->contextBinaryInfoV1.numGraphs; ++g)
    names.push_back(info->contextBinaryInfoV1.graphs[g].graphInfoV1.graphName);
  return names;
}

// The binary again, with its info and blob passed through the callbacks.
std::vector<uint8_t> rewritten(const std::vector<uint8_t>& binary,
                               const std::function<void(UmeSystemContext_BinaryInfo_t&)>& info,
                               const std::function<void(std::vector<uint8_t>&)>& blob = nullptr) {
  // Decodes the container, copies the blob so blob can change it, and copies the info. It then
  // sets the copy's blob size to the new blob's size before calling info, so an info callback may
  // still override the size. Finally it packs both into a new container.
  Serializer reader;
  const UmeSystemContext_BinaryInfo_t* read = nullptr;
  const uint8_t* blobData = nullptr;
  uint64_t blobSize = 0;
  EXPECT_EQ(reader.deSerialize(binary.data(), binary.size()), 0u);
  EXPECT_EQ(reader.getContextBinaryInfo(&read), 0u);
  EXPECT_EQ(reader.getContextBlob(&blobData, &blobSize), 0u);
  std::vector<uint8_t> newBlob(blobData, blobData + blobSize);
  if (blob) blob(newBlob);
  UmeSystemContext_BinaryInfo_t copy;
  EXPECT_TRUE(copyBinaryInfo(copy, *read));
  copy.contextBinaryInfoV1.contextBlobSize = newBlob.size();
  info(copy);
  Serializer writer;
  EXPECT_EQ(writer.setContextBinaryInfo(copy), 0u);
  freeBinaryInfo(copy);
  // The setContextBlob call needs at least one byte, but the info keeps the size the callbacks
  // chose, so an empty blob stays empty by the info's count.
  if (newBlob.empty()) newBlob.push_back(0);  // the writer needs bytes; the info says how many count
  EXPECT_EQ(writer.setContextBlob(newBlob.data(), newBlob.size(), true), 0u);
  return test::packedBinary(writer);
}

// The blob again with each graph record passed through the callback.
void rewriteGraphs(std::vector<uint8_t>& blob, const std::function<void(BlobGraphRecord&)>& change) {
  // A fatal assertion here only returns from this helper and leaves blob unchanged; the caller's
  // test still records the failure.
  std::vector<BlobGraphRecord> graphs;
  ASSERT_EQ(readContextBlob(blob.data(), blob.size(), graphs, nullptr), BlobReadStatus::Ok);
  for (BlobGraphRecord& graph : graphs) change(graph);
  blob = test::blobOf(graphs);
}

class ContextBinaryEntriesSimTest : public ::testing::Test {
protected:
  // Holds the simulated environment for the lifetime of each test.
  test::SimEnvironmentGuard sim;
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();

  // Runs beta then alpha once on a context with the fixed inputs.
  std::vector<float> runBoth(Ume_ContextHandle_t context, const std::vector<uint8_t>& binary) {
    // The run inputs come from the binary itself, so the saved and the loaded context are fed the
    // same data. Outputs are concatenated in beta-then-alpha order, so comparing two vectors
    // compares both graphs at once.
    test::RunInputs inputs;
    EXPECT_TRUE(inputs.load(binary));
    std::vector<float> all;
    for (const char* name : {"beta", "alpha"}) {
      Ume_GraphHandle_t graph = 0;
      EXPECT_EQ(t.graphRetrieve(context, name, &graph), UME_SUCCESS) << name;
      std::vector<Ume_Tensor_t> in, out;
      std::vector<float> output;
      inputs.bind(name, graph, in, out, output);
      EXPECT_EQ(t.graphExecute(graph, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                               static_cast<uint32_t>(out.size()), 0, 0),
                UME_SUCCESS)
          << name;
      inputs.collect();
      all.insert(all.end(), output.begin(), output.end());
    }
    return all;
  }

  // A two-graph context saved, and its outputs for the fixed inputs.
  void saveTwoGraphs(std::vector<uint8_t>& binary, std::vector<float>* outputs = nullptr) {
    // Finalized before saving: a context with an unfinalized graph refuses to give its binary (see
    // UME_CONTEXT_ERROR_NOT_FINALIZED below).
    TwoGraphContext road(t);
    road.finalize();
    binary = saveBinary(t, road.context);
    if (outputs != nullptr) *outputs = runBoth(road.context, binary);
  }

  // contextCreateFromBinary that is expected to fail: no handle written,
  // no context left registered.
  Ume_ErrorHandle_t loadFails(Ume_BackendHandle_t backend, const std::vector<uint8_t>& binary) {
    // The sentinel 0x1234 and the registry size taken before the call show whether a failed load
    // wrote a handle or left a context registered.
    const size_t contexts = contextRegistry().size();
    Ume_ContextHandle_t out = 0x1234;
    const Ume_ErrorHandle_t code =
        t.contextCreateFromBinary(backend, 0, nullptr, binary.data(), binary.size(), &out, 0);
    EXPECT_EQ(out, 0x1234u) << "no handle for a failed load";
    EXPECT_EQ(contextRegistry().size(), contexts) << "no context left behind";
    return code;
  }
};

TEST_F(ContextBinaryEntriesSimTest, SavedContextRunsInAFreshProcess) {
  std::vector<uint8_t> binary;
  std::vector<float> original;
  saveTwoGraphs(binary, &original);
  // Ten floats in total from the two graphs.
  ASSERT_EQ(original.size(), 4u + 6u);
  // Graphs are listed in name order, not in the beta-then-alpha run order.
  EXPECT_EQ(graphNamesOf(binary), (std::vector<std::string>{"alpha", "beta"}));

  const std::string dir = ::testing::TempDir();
  const std::string binaryPath = dir + "/ume_dsp_saved_context.bin";
  const std::string outputPath = dir + "/ume_dsp_loaded_outputs.bin";
  FILE* file = std::fopen(binaryPath.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(binary.data(), 1, binary.size(), file), binary.size());
  ASSERT_EQ(std::fclose(file), 0);
  // Removing an old output file keeps a runner that writes nothing from passing on a previous
  // run's data.
  std::remove(outputPath.c_str());

  // The runner is started directly, without a shell, with fixed arguments.
  const std::string runner = UME_CONTEXT_BINARY_RUNNER;
  // argv holds the runner, the binary path and the output path, ending with null as posix_spawn
  // requires.
  std::vector<char*> argv = {const_cast<char*>(runner.c_str()), const_cast<char*>(binaryPath.c_str()),
                             const_cast<char*>(outputPath.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, runner.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the runner loads and runs both graphs without a finalize";

  file = std::fopen(outputPath.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<float> loaded(original.size());
  uint32_t resave = 0;
  // Output file layout: the floats of both graphs, then one uint32 holding the result of trying to
  // save the loaded context again.
  ASSERT_EQ(std::fread(loaded.data(), sizeof(float), loaded.size(), file), loaded.size());
  ASSERT_EQ(std::fread(&resave, sizeof resave, 1, file), 1u);
  std::fclose(file);
  EXPECT_EQ(loaded, original) << "outputs identical to the original context's";
  EXPECT_EQ(resave, static_cast<uint32_t>(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED))
      << "a loaded context is not saved again";
}

TEST_F(ContextBinaryEntriesSimTest, LoadedContextExecutesAndRefusesToBeSaved) {
  std::vector<uint8_t> binary;
  std::vector<float> original;
  saveTwoGraphs(binary, &original);
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  Ume_ContextHandle_t context = 0;
  ASSERT_EQ(t.contextCreateFromBinary(backend, 0, nullptr, binary.data(), binary.size(), &context, 0), UME_SUCCESS);
  // One load request carries the whole context, whatever the number of graphs.
  EXPECT_EQ(requestsWithTag(kTagLoadBinary), 1u);
  EXPECT_EQ(runBoth(context, binary), original);
  EXPECT_EQ(runBoth(context, binary), original) << "a second execute reuses the lists";
  uint64_t size = 0;
  EXPECT_EQ(t.contextGetBinarySize(context, &size), UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  std::vector<uint8_t> again(binary.size());
  uint64_t written = 0;
  EXPECT_EQ(t.contextGetBinary(context, again.data(), again.size(), &written),
            UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
  // Two deinits come from the saved context torn down inside saveTwoGraphs, and two from freeing
  // this loaded one.
  EXPECT_EQ(requestsWithTag(kTagGraphDeinit), 2u + 2u) << "both loaded graphs released, as the saved ones were";
  EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
  // Zero outstanding buffers shows that load, the two runs and the frees released every simulator
  // buffer.
  EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
}

TEST_F(ContextBinaryEntriesSimTest, LoaderErrorTable) {
  std::vector<uint8_t> binary;
  saveTwoGraphs(binary);
  struct Case {
    const char* label;
    std::vector<uint8_t> binary;
    Ume_ErrorHandle_t expected;
    const char* message;
  };
  // Every case fails on the host before any load request. Each has its own code and log line, and
  // all log the common "Fail to loadBinaryContext" line.
  const Case cases[] = {
      {"another backend",
       rewritten(binary, [](UmeSystemContext_BinaryInfo_t& i) { i.contextBinaryInfoV1.backendId = 3; }),
       UME_CONTEXT_ERROR_CREATE_FROM_BINARY, "UmeDsp <E> The context binary is not produced by UME DSP."},
      {"another blob version in the info",
       rewritten(binary,
                 [](UmeSystemContext_BinaryInfo_t& i) {
                   // The blob version in the info is 1.0.1, while the loader expects 1.0.0.
                   i.contextBinaryInfoV1.contextBlobVersion = {1, 0, 1};
                 }),
       UME_CONTEXT_ERROR_CREATE_FROM_BINARY, "UmeDsp <E> This context blob is not supported in UME DSP."},
      {"empty blob",
       rewritten(
           binary, [](UmeSystemContext_BinaryInfo_t& i) { i.contextBinaryInfoV1.contextBlobSize = 0; },
           [](std::vector<uint8_t>& blob) { blob.clear(); }),
       kSerializerNothingToGive, "UmeDsp <E> Serializer getContextBlob error."},
      // Checked on the host before the skeleton sees the blob.
      {"blob version 1.0.1 inside the blob",
       rewritten(
           binary, [](UmeSystemContext_BinaryInfo_t&) {}, [](std::vector<uint8_t>& blob) { blob[16] = 1; }),
       UME_CONTEXT_ERROR_BINARY_VERSION, "UmeDsp <E> UME binary blob version check failed"},
      {"blob cut inside a graph record",
       rewritten(
           binary, [](UmeSystemContext_BinaryInfo_t&) {}, [](std::vector<uint8_t>& blob) { blob.resize(200); }),
       UME_CONTEXT_ERROR_CREATE_FROM_BINARY, "UmeDsp <E> Create graph 0 from binary failed."},
      {"two graphs of one name",
       rewritten(
           binary, [](UmeSystemContext_BinaryInfo_t&) {},
           [](std::vector<uint8_t>& blob) { rewriteGraphs(blob, [](BlobGraphRecord& g) { g.name = "same"; }); }),
       UME_CONTEXT_ERROR_CREATE_FROM_BINARY, "UmeDsp <E> Create graph 1 from binary failed."},
      {"container cut short", std::vector<uint8_t>(binary.begin(), binary.begin() + 40), kSerializerPackFailed,
       "UmeDsp <E> Serializer deSerialize error."},
      {"container of version 3.0",
       [&] {
         std::vector<uint8_t> b = binary;
         // Per the label, this makes the container version 3.0, which deSerialize refuses as an
         // invalid argument.
         b[3] = 3;
         return b;
       }(),
       kSerializerInvalidArgument, "UmeDsp <E> Serializer deSerialize error."},
  };
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  for (const Case& c : cases) {
    // Clearing the shared log per case means each message check sees only that case's lines.
    SharedLog::instance().clear();
    EXPECT_EQ(loadFails(backend, c.binary), c.expected) << c.label;
    EXPECT_EQ(requestsWithTag(kTagLoadBinary), 0u) << c.label << ": the skeleton is not called";
    EXPECT_TRUE(SharedLog::instance().contains(c.message)) << c.label;
    EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Fail to loadBinaryContext")) << c.label;
  }

  // Unlike the table cases, the request does reach the skeleton once here; its refusal makes the
  // load fail, and the handle and registry stay untouched.
  faultOnTag(kTagLoadBinary, DSPSIM_FAULT_SKELETON_STATUS, 9);
  EXPECT_EQ(loadFails(backend, binary), 4u) << "the skeleton refused the blob";
  EXPECT_EQ(requestsWithTag(kTagLoadBinary), 1u);

  // Keeps only the 64-byte head and zeroes the graph count at offset 40. Such a blob loads into a
  // context without graphs, so retrieving "alpha" fails.
  const std::vector<uint8_t> blobOfNoGraph = rewritten(
      binary, [](UmeSystemContext_BinaryInfo_t&) {},
      [](std::vector<uint8_t>& blob) {
        blob.resize(64);
        std::memset(blob.data() + 40, 0, 8);  // ContextMeta: no graphs
      });
  Ume_ContextHandle_t empty = 0;
  ASSERT_EQ(t.contextCreateFromBinary(backend, 0, nullptr, blobOfNoGraph.data(), blobOfNoGraph.size(), &empty, 0),
            UME_SUCCESS);
  Ume_GraphHandle_t graph = 0;
  EXPECT_NE(t.graphRetrieve(empty, "alpha", &graph), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(empty, 0), UME_SUCCESS);

  Ume_ContextHandle_t out = 0;
  // A zero size, a null binary and a null output handle are each refused as invalid arguments
  // before any handle lookup.
  EXPECT_EQ(t.contextCreateFromBinary(backend, 0, nullptr, binary.data(), 0, &out, 0),
            UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> exits with 5000, binaryBufferSize is NULL"));
  EXPECT_EQ(t.contextCreateFromBinary(backend, 0, nullptr, nullptr, 10, &out, 0), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(t.contextCreateFromBinary(backend, 0, nullptr, binary.data(), binary.size(), nullptr, 0),
            UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  // backend + 1 names no registered backend, so the handle is refused.
  EXPECT_EQ(t.contextCreateFromBinary(backend + 1, 0, nullptr, binary.data(), binary.size(), &out, 0),
            UME_CONTEXT_ERROR_INVALID_HANDLE);

  // Last: a reset leaves this session's connection down.
  faultOnTag(kTagLoadBinary, DSPSIM_FAULT_RESET);
  EXPECT_EQ(loadFails(backend, binary), UME_COMMON_ERROR_SYSTEM_COMMUNICATION) << "reset during the load";
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> CONN Reset"));
  EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
}

TEST_F(ContextBinaryEntriesSimTest, FailureAfterTheLoadReleasesEveryGraph) {
  std::vector<uint8_t> binary;
  saveTwoGraphs(binary);
  // beta's input becomes a native tensor: the skeleton takes the blob, the
  // host cannot re-create beta (the second graph in name order).
  const std::vector<uint8_t> broken = rewritten(
      binary, [](UmeSystemContext_BinaryInfo_t&) {},
      [](std::vector<uint8_t>& blob) {
        rewriteGraphs(blob, [](BlobGraphRecord& g) {
          // With beta's input changed to native, the skeleton accepts the blob. The host then
          // rebuilds beta as a cached graph, which refuses non-input/output tensors with
          // kGraphFinalized (see CachedGraphRefusesBuilding), and that code is what the load
          // returns.
          if (g.name == "beta") g.inputs[0].type = kDspTensorNative;
        });
      });
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  const size_t deinits = requestsWithTag(kTagGraphDeinit);
  SharedLog::instance().clear();
  EXPECT_EQ(loadFails(backend, broken), static_cast<Ume_ErrorHandle_t>(kGraphFinalized));
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Create graph 1 from binary failed."));
  EXPECT_EQ(requestsWithTag(kTagLoadBinary), 1u);
  // Both graphs are released even though only beta failed: alpha through the context, beta on its
  // own.
  EXPECT_EQ(requestsWithTag(kTagGraphDeinit) - deinits, 2u) << "alpha with the context, beta on its own";
  EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
  EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
}

TEST_F(ContextBinaryEntriesSimTest, EachContextGetsItsOwnBinaryUntilItChanges) {
  TwoGraphContext a(t);
  a.finalize();
  Ume_ContextHandle_t b = 0;
  // b shares a's backend, so the check below shows the binary is kept per context, not per
  // backend.
  ASSERT_EQ(t.contextCreate(a.backend, 0, nullptr, &b), UME_SUCCESS);
  Ume_GraphHandle_t gamma = 0;
  ASSERT_EQ(t.graphCreate(b, "gamma", nullptr, &gamma), UME_SUCCESS);
  test::ApiTensor in{UME_TENSOR_TYPE_APP_WRITE, F32, {3}}, out{UME_TENSOR_TYPE_APP_READ, F32, {3}};
  a.add(gamma, in, "in");
  a.add(gamma, out, "out");
  test::OpBuilder relu("r", "Relu");
  ASSERT_EQ(t.graphAddNode(gamma, relu.input(in.get()).output(out.get()).get()), UME_SUCCESS);
  ASSERT_EQ(t.graphFinalize(gamma, 0, 0), UME_SUCCESS);

  uint64_t sizeA = 0, sizeB = 0;
  ASSERT_EQ(t.contextGetBinarySize(a.context, &sizeA), UME_SUCCESS);
  ASSERT_EQ(t.contextGetBinarySize(b, &sizeB), UME_SUCCESS);
  // Both buffers get the larger size so either call has room; each is then cut to the bytes
  // written.
  std::vector<uint8_t> binaryA(std::max(sizeA, sizeB)), binaryB(std::max(sizeA, sizeB));
  uint64_t written = 0;
  ASSERT_EQ(t.contextGetBinary(a.context, binaryA.data(), binaryA.size(), &written), UME_SUCCESS);
  EXPECT_EQ(written, sizeA);
  binaryA.resize(written);
  ASSERT_EQ(t.contextGetBinary(b, binaryB.data(), binaryB.size(), &written), UME_SUCCESS);
  binaryB.resize(written);
  EXPECT_EQ(graphNamesOf(binaryA), (std::vector<std::string>{"alpha", "beta"})) << "A's binary, not B's";
  EXPECT_EQ(graphNamesOf(binaryB), (std::vector<std::string>{"gamma"}));

  // A graph added to B: the kept binary no longer describes B.
  Ume_GraphHandle_t delta = 0;
  ASSERT_EQ(t.graphCreate(b, "delta", nullptr, &delta), UME_SUCCESS);
  test::ApiTensor x{UME_TENSOR_TYPE_APP_WRITE, F32, {2}}, y{UME_TENSOR_TYPE_APP_READ, F32, {2}};
  a.add(delta, x, "x");
  a.add(delta, y, "y");
  test::OpBuilder relu2("r2", "Relu");
  ASSERT_EQ(t.graphAddNode(delta, relu2.input(x.get()).output(y.get()).get()), UME_SUCCESS);
  std::vector<uint8_t> stale(binaryB.size() * 2);
  // delta is not finalized yet, so b cannot give a binary.
  EXPECT_EQ(t.contextGetBinary(b, stale.data(), stale.size(), &written), UME_CONTEXT_ERROR_NOT_FINALIZED);
  ASSERT_EQ(t.graphFinalize(delta, 0, 0), UME_SUCCESS);
  // After finalizing, the fetch is refused until contextGetBinarySize runs again and prepares the
  // binary for b's new graphs.
  EXPECT_EQ(t.contextGetBinary(b, stale.data(), stale.size(), &written), kSerializerNothingToGive)
      << "asked for the size again first";
  uint64_t newSize = 0;
  ASSERT_EQ(t.contextGetBinarySize(b, &newSize), UME_SUCCESS);
  std::vector<uint8_t> fresh(newSize);
  ASSERT_EQ(t.contextGetBinary(b, fresh.data(), fresh.size(), &written), UME_SUCCESS);
  EXPECT_EQ(graphNamesOf(fresh), (std::vector<std::string>{"delta", "gamma"}));
  // One byte short of the size just reported.
  std::vector<uint8_t> small(newSize - 1);
  EXPECT_EQ(t.contextGetBinary(b, small.data(), small.size(), &written), kSerializerInvalidArgument);

  // Null data, zero size, null written, null size and a zero handle are each refused.
  EXPECT_EQ(t.contextGetBinary(b, nullptr, 10, &written), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(t.contextGetBinary(b, small.data(), 0, &written), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(t.contextGetBinary(b, small.data(), small.size(), nullptr), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(t.contextGetBinarySize(b, nullptr), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(t.contextGetBinarySize(0, &newSize), UME_CONTEXT_ERROR_INVALID_HANDLE);
  EXPECT_EQ(t.contextFree(b, 0), UME_SUCCESS);
}

TEST_F(ContextBinaryEntriesSimTest, BlobTooLargeForTheRequestIsRefusedBeforeAllocating) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  DspContext context({});
  const uint8_t byte = 0;
  // The size is refused before anything is read from the (one-byte) blob.
  EXPECT_EQ(context.loadBinary(&byte, std::numeric_limits<uint32_t>::max() - 639, 0),
            UME_CONTEXT_ERROR_CREATE_FROM_BINARY);
  EXPECT_EQ(context.loadBinary(&byte, uint64_t{1} << 32, 0), UME_CONTEXT_ERROR_CREATE_FROM_BINARY);
  EXPECT_EQ(requestsWithTag(kTagLoadBinary), 0u);
  EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
}

TEST_F(ContextBinaryEntriesSimTest, ContextRecordHoldsTheSerializedGraphs) {
  DspContext empty({});
  // The empty context's record is four uint32 fields: the record size (16), 1, 0 and the graph
  // count (2 for the two-graph context below).
  ASSERT_EQ(empty.getFlatDataSize(), 16u);
  // Filled with all ones so any field the writer skips would show.
  uint64_t words[2] = {~uint64_t{0}, ~uint64_t{0}};
  ASSERT_EQ(empty.writeFlatData(words, 16), 0u);
  uint32_t fields[4];
  std::memcpy(fields, words, 16);
  EXPECT_EQ(std::vector<uint32_t>(fields, fields + 4), (std::vector<uint32_t>{16, 1, 0, 0}));
  // The size must equal getFlatDataSize; a refusal returns 0xFFFFFFFF.
  EXPECT_EQ(empty.writeFlatData(words, 24), 0xFFFFFFFFu) << "another size is refused";
  // The pointer is moved by 4 bytes, so it is not 8-aligned and is refused.
  EXPECT_EQ(empty.writeFlatData(reinterpret_cast<uint8_t*>(words) + 4, 16), 0xFFFFFFFFu) << "not 8-aligned";

  TwoGraphContext road(t);
  road.finalize();
  std::shared_ptr<DspContext> context = lookupDspContext(road.context);
  ASSERT_TRUE(context);
  const uint32_t size = context->getFlatDataSize();
  ASSERT_GT(size, 16u);
  // Held as uint64 words so the record is 8-aligned; the size is rounded up to whole words.
  std::vector<uint64_t> record((size + 7) / 8);
  ASSERT_EQ(context->writeFlatData(record.data(), size), 0u);
  std::memcpy(fields, record.data(), 16);
  EXPECT_EQ(std::vector<uint32_t>(fields, fields + 4), (std::vector<uint32_t>{size, 1, 0, 2}));
}

TEST_F(ContextBinaryEntriesSimTest, CachedGraphRefusesBuilding) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);  // RPC memory for the request
  DspContext context({});
  OpNameMap names;
  for (uint32_t i = 0; i < 9; ++i) names[i] = "op" + std::to_string(i);
  std::unique_ptr<IDspGraph> graph(createCachedGraph("cached", createGraphContext(&context), names));
  ASSERT_TRUE(graph);
  std::unique_ptr<IDspTensor> native(
      createDspTensor(kDspTensorNative, 5, 0, 0x032, 0, 0, 0, nullptr, 0, nullptr, 0, 0));
  // A cached graph accepts only inputs and outputs, so a native tensor is refused.
  EXPECT_EQ(graph->addTensor(native.get()), kGraphFinalized) << "only inputs and outputs";
  // input is not deleted here, unlike late below, once the graph has accepted it.
  IDspTensor* input = createDspTensor(kDspTensorAppWrite, 6, 0, 0x032, 0, 0, 0, nullptr, 0, nullptr, 0, 0);
  ASSERT_EQ(graph->addTensor(input), kGraphOk);
  EXPECT_EQ(graph->getInputs(), (std::vector<IDspTensor*>{input}));
  EXPECT_EQ(graph->addOp(nullptr), kGraphFinalized);
  EXPECT_EQ(graph->getBinarySize(), 0u);
  // The profile op count is one more than the nine op names, 10.
  graph->setProfileOpCount(static_cast<uint32_t>(names.size() + 1));
  ASSERT_EQ(graph->finalizeInit(nullptr), kGraphOk);
  EXPECT_EQ(static_cast<DspCachedGraphApi*>(graph.get())->getExecuteRequestSize(), 1728u);
  IDspTensor* late = createDspTensor(kDspTensorAppWrite, 7, 0, 0x032, 0, 0, 0, nullptr, 0, nullptr, 0, 0);
  EXPECT_EQ(graph->addTensor(late), kGraphFinalized) << "nothing is added once the graph is prepared";
  // late was refused, so this test still deletes it.
  delete late;
  EXPECT_TRUE(graph->isFinalized());
  EXPECT_EQ(graph->getOpNames().size(), 9u);
  graph.reset();
  EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
}

// A graph input whose record is left to the implementation (definition 0)
// still carries its scale and offset; the binary info describes the saved
// tensor as the blob does: the pair, held as a scale-offset encoding.
TEST_F(ContextBinaryEntriesSimTest, BinaryInfoKeepsThePairOfAGeneratedRecord) {
  // Scripted execute mode is set for every case in this test.
  DspSim_setExecuteMode(DSPSIM_EXECUTE_SCRIPTED);
  const struct {
    const char* label;
    Ume_DataType_t dataType;
    float scale;
    int32_t offset;
  } cases[] = {
      {"signed 16-bit", SQ16, 0.001f, -32768},
      {"unsigned 16-bit", UQ16, 0.001f, -32768},
      {"signed 32-bit", SQ32, 0.001f, -32768},
      {"unsigned 8-bit", UQ8, 0.05f, -128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Ume_BackendHandle_t backend = 0;
    Ume_ContextHandle_t context = 0;
    Ume_GraphHandle_t graph = 0;
    ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    ASSERT_EQ(t.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    ASSERT_EQ(t.graphCreate(context, "g", nullptr, &graph), UME_SUCCESS);
    test::ApiTensor x{UME_TENSOR_TYPE_APP_WRITE, c.dataType, {1, 4}};
    test::ApiTensor y{UME_TENSOR_TYPE_APP_READ, c.dataType, {4}};
    // Only x uses the generated definition; y keeps the default, so the check below applies to the
    // input.
    x.scaleOffset(c.scale, c.offset, UME_DEFINITION_IMPL_GENERATED);
    y.scaleOffset(c.scale, c.offset);
    x.v1().name = "x";
    y.v1().name = "y";
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &x.get()), UME_SUCCESS);
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &y.get()), UME_SUCCESS);
    test::OpBuilder reshape("reshape", "Reshape");
    ASSERT_EQ(t.graphAddNode(graph, reshape.input(x.get()).output(y.get()).get()), UME_SUCCESS);
    ASSERT_EQ(t.graphFinalize(graph, 0, 0), UME_SUCCESS);
    const std::vector<uint8_t> binary = saveBinary(t, context);

    Serializer reader;
    ASSERT_EQ(reader.deSerialize(binary.data(), binary.size()), 0u);
    const uint8_t* blob = nullptr;
    uint64_t blobSize = 0;
    ASSERT_EQ(reader.getContextBlob(&blob, &blobSize), 0u);
    std::vector<BlobGraphRecord> graphs;
    ASSERT_EQ(readContextBlob(blob, blobSize, graphs, nullptr), BlobReadStatus::Ok);
    ASSERT_EQ(graphs.size(), 1u);
    ASSERT_EQ(graphs[0].inputs.size(), 1u);
    const BlobTensorInfo& saved = graphs[0].inputs[0];
    // The blob stores definition 0 for the generated record but keeps its single scale-offset
    // pair.
    EXPECT_EQ(saved.encodingDefinition, 0u);
    ASSERT_EQ(saved.scaleOffsets.size(), 1u);
    EXPECT_EQ(saved.scaleOffsets[0].scale, c.scale);
    EXPECT_EQ(saved.scaleOffsets[0].offset, c.offset);

    const UmeSystemContext_BinaryInfo_t* info = nullptr;
    ASSERT_EQ(reader.getContextBinaryInfo(&info), 0u);
    ASSERT_EQ(info->contextBinaryInfoV1.numGraphs, 1u);
    const UmeSystemContext_GraphInfoV1_t& described = info->contextBinaryInfoV1.graphs[0].graphInfoV1;
    ASSERT_EQ(described.numGraphInputs, 1u);
    const Ume_TensorV1_t& input = described.graphInputs[0].v1;
    EXPECT_EQ(input.dataType, c.dataType);
    // The binary info maps definition 0 back to the generated definition, with a scale-offset
    // encoding that carries the same pair.
    EXPECT_EQ(input.quantizeParams.encodingDefinition, UME_DEFINITION_IMPL_GENERATED);
    EXPECT_EQ(input.quantizeParams.quantizationEncoding, UME_QUANTIZATION_ENCODING_SCALE_OFFSET);
    EXPECT_EQ(input.quantizeParams.scaleOffsetEncoding.scale, c.scale);
    EXPECT_EQ(input.quantizeParams.scaleOffsetEncoding.offset, c.offset);

    EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
    EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
  }
}

}  // namespace
}  // namespace ume::dsp
