// Graphs on the skeleton: finalize, execute with scripted and with real CPU
// outputs, profile data, deinit, graph binaries, load binary and op validation.
#include <cstring>
#include <string>
#include <vector>

#include "Platform/DspSim/support/StubHarness.hpp"

namespace ume::dspsim::test {
namespace {

// The output's first field, 2, is the tensor id the scripted outputs and the "no scripted output
// for tensor 2" message refer to.
const TensorSpec kInput{1, 2, 0x232, {1, 4}};
const TensorSpec kOutput{2, 1, 0x232, {1, 4}};

class DspSkelGraphTest : public StubHarness {
protected:
  // A failed ASSERT returns from this helper only, not from the test, and lastResponse is updated
  // only when both checks pass. On a status mismatch, the C string at offset 24 of the response is
  // printed.
  void finalize(const GraphSpec& graph, uint32_t expectedStatus = 0) {
    Bytes response = finalizeResponse(1, 1);
    const Reply reply = run(graphRecord(graph), &response);
    ASSERT_EQ(reply.result, 0u);
    ASSERT_EQ(reply.status, expectedStatus) << reinterpret_cast<const char*>(response.data() + 24);
    lastResponse = response;
  }

  // Runs graph name in contextId with the given input values; returns the output list.
  Bytes execute(const std::string& name, uint32_t contextId, const std::vector<float>& input, uint32_t level,
                Reply* reply, Bytes* request, uint32_t batch = 1) {
    TensorSpec in = kInput, out = kOutput;
    // The batch replaces the first dimension of both tensors. For example, batch 3 gives shape {3,
    // 4}, so the caller passes 12 input floats.
    in.dims[0] = out.dims[0] = batch;
    Bytes inputs = executeList({in}, {floatBytes(input)});
    Bytes outputs = executeList({out}, {});
    *request = executeRequest(name, contextId, 1, 1, level);
    *reply = run(inputs, request, &outputs);
    return outputs;
  }

  // The caller keeps offset + 4 * count within bytes.
  static std::vector<float> floatsAt(const Bytes& bytes, size_t offset, size_t count) {
    std::vector<float> values(count);
    std::memcpy(values.data(), bytes.data() + offset, count * 4);
    return values;
  }

  Bytes lastResponse;
};

// In a finalize response, the word at 20 is 0 on success, and phase times scripted beforehand land
// at 288+16 and 288+24 of the next finalize's response only.
TEST_F(DspSkelGraphTest, ScriptedExecuteFillsOutputsAndProfile) {
  initBackend();
  finalize(copyGraph("g"));
  EXPECT_EQ(getU32(lastResponse, 20), 0u) << "no message on success";
  DspSim_scriptPhaseTimes(11, 22);
  finalize(copyGraph("g2"));
  EXPECT_EQ(getU64(lastResponse, 288 + 16), 11u);
  EXPECT_EQ(getU64(lastResponse, 288 + 24), 22u);

  const std::vector<float> scripted = {5, 6, 7, 8};
  ASSERT_EQ(DspSim_scriptOutput(2, floatBytes(scripted).data(), 16), 0);
  Reply reply;
  Bytes request;
  // At level 1, one node entry is filled, with its unit word at 0 and op id 0.
  Bytes outputs = execute("g", 1, {1, 2, 3, 4}, 1, &reply, &request);
  ASSERT_EQ(reply.result, 0u);
  ASSERT_EQ(reply.status, 0u);
  EXPECT_EQ(floatsAt(outputs, executeSlotOffset(outputs, 0), 4), scripted);
  EXPECT_EQ(getU32(request, 416 + 16), 1u) << "one node entry";
  EXPECT_EQ(getU32(request, 416 + 20), 0u) << "node times in microseconds";
  EXPECT_EQ(getU64(request, 416 + 1104), 0u) << "op id of the entry";

  // The scripted values 10 through 60 and 2 reappear as consecutive 64-bit words from 416+24. The
  // second node value, 123, appears at 416+1104+8, and the unit word at 416+20 becomes 1.
  const uint64_t nodes[] = {0, 123};
  const DspSim_ExecuteProfile_t profile{1, 10, 20, 30, 40, 50, 60, 2, 1, nodes};
  ASSERT_EQ(DspSim_scriptExecuteProfile(&profile), 0);
  execute("g", 1, {1, 2, 3, 4}, 2, &reply, &request);
  ASSERT_EQ(reply.status, 0u);
  EXPECT_EQ(getU32(request, 416 + 20), 1u);
  const uint64_t expected[] = {10, 20, 30, 40, 50, 60, 2};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(getU64(request, 416 + 24 + 8 * i), expected[i]) << i;
  EXPECT_EQ(getU64(request, 416 + 1104 + 8), 123u);

  // Level 0: the host cleared capacity and count, and nothing is written.
  execute("g", 1, {1, 2, 3, 4}, 0, &reply, &request);
  // Level 0 leaves the entry count and the first time at zero.
  EXPECT_EQ(getU32(request, 416 + 16), 0u);
  EXPECT_EQ(getU64(request, 416 + 24), 0u);
}

// A graph prepared with batch 1 runs with batch 3 and returns the four scripted values once per
// batch. For example, index 5 maps to scripted[5 % 4], which is 6.
TEST_F(DspSkelGraphTest, MultipleOfThePreparedBatchRunsEachBatch) {
  initBackend();
  finalize(copyGraph("g"));
  const std::vector<float> scripted = {5, 6, 7, 8};
  ASSERT_EQ(DspSim_scriptOutput(2, floatBytes(scripted).data(), 16), 0);
  Reply reply;
  Bytes request;
  const Bytes outputs = execute("g", 1, std::vector<float>(12, 1), 0, &reply, &request, 3);
  ASSERT_EQ(reply.status, 0u);
  const std::vector<float> values = floatsAt(outputs, executeSlotOffset(outputs, 0), 12);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(values[i], scripted[i % 4]) << i;
}

// With no output scripted, execute fails. The word at 148 of the request is then 1, and the
// message text starts at 152.
TEST_F(DspSkelGraphTest, ExecuteFailureLeavesItsMessageWhenAsked) {
  initBackend();
  finalize(copyGraph("g"));
  Reply reply;
  Bytes request;
  execute("g", 1, {1, 2, 3, 4}, 0, &reply, &request);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(DSP_SKEL_EXECUTE_FAILED));
  EXPECT_EQ(getU32(request, 148), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(request.data() + 152), "no scripted output for tensor 2");
}

// The 344-byte deinit response holds a graph-time count at 288+20 and the scripted phase times at
// 288+24 and 288+32. A second deinit of the same name reports UNKNOWN_GRAPH, and a new finalize
// under that name then succeeds.
TEST_F(DspSkelGraphTest, DeinitDropsTheGraph) {
  initBackend();
  finalize(copyGraph("g"));
  Bytes response = deinitResponse(3, 1, 1);
  ASSERT_EQ(response.size(), 344u);
  DspSim_scriptPhaseTimes(7, 9);
  Reply reply = run(graphNameRequest(10, "g", 1), &response);
  ASSERT_EQ(reply.status, 0u);
  EXPECT_EQ(getU32(response, 288 + 20), 1u) << "one graph time filled";
  EXPECT_EQ(getU64(response, 288 + 24), 7u);
  EXPECT_EQ(getU64(response, 288 + 32), 9u);
  response = deinitResponse(3, 1, 1);
  reply = run(graphNameRequest(10, "g", 1), &response);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(DSP_SKEL_UNKNOWN_GRAPH));
  EXPECT_STREQ(reinterpret_cast<const char*>(response.data() + 24), "graph 'g' is not prepared in context 1");
  finalize(copyGraph("g"));  // the name is free again
}

// The size query (request 28) answers at offset 8, and the binary fetch (request 26) returns the
// bytes from offset 16. Those bytes equal the graph record, are wrapped in a context blob and are
// loaded into context 7, where the graph then runs. Phase times scripted before the load appear at
// 16 and 24 of the profile record.
TEST_F(DspSkelGraphTest, GraphBinaryLoadsIntoAnotherContext) {
  initBackend();
  const GraphSpec graph = copyGraph("g", 1);
  finalize(graph);
  Bytes sizeReply = binarySizeReply();
  ASSERT_EQ(run(graphNameRequest(28, "g", 1), nullptr, &sizeReply).status, 0u);
  const uint32_t size = getU32(sizeReply, 8);
  const Bytes record = graphRecord(graph);
  ASSERT_EQ(size, record.size()) << "the serialized form is the graph record";
  Bytes binary = binaryReply(size);
  ASSERT_EQ(run(graphNameRequest(26, "g", 1), nullptr, &binary).status, 0u);
  const Bytes serialized(binary.begin() + 16, binary.begin() + 16 + size);
  EXPECT_EQ(serialized, record);

  const Bytes blob = contextBlob({BlobGraphSpec{"g", {kInput}, {kOutput}, serialized}});
  Bytes profile = profileLevelRecord(1);
  DspSim_scriptPhaseTimes(3, 4);
  Reply reply = run(loadBinaryRecord(7, 2, blob), &profile);
  ASSERT_EQ(reply.status, 0u);
  EXPECT_EQ(getU64(profile, 16), 3u);
  EXPECT_EQ(getU64(profile, 24), 4u);
  const std::vector<float> scripted = {1, 1, 2, 3};
  ASSERT_EQ(DspSim_scriptOutput(2, floatBytes(scripted).data(), 16), 0);
  Bytes request;
  execute("g", 7, {0, 0, 0, 0}, 0, &reply, &request);
  EXPECT_EQ(reply.status, 0u) << "the loaded graph runs in the new context";

  // A binary loads whole or not at all.
  const Bytes second = contextBlob(
      {BlobGraphSpec{"a", {}, {}, graphRecord(copyGraph("a"))}, BlobGraphSpec{"g", {kInput}, {kOutput}, serialized}});
  profile = profileLevelRecord(0);
  // This blob adds a new graph "a" next to a duplicate "g", and the load fails with GRAPH_EXISTS.
  // The execute below shows that "a" was not left behind.
  reply = run(loadBinaryRecord(7, 2, second), &profile);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(DSP_SKEL_GRAPH_EXISTS));
  Bytes outputs = executeList({kOutput}, {});
  request = executeRequest("a", 7, 1, 0, 0);
  Bytes inputs = executeList({kInput}, {});
  EXPECT_EQ(run(inputs, &request, &outputs).status, static_cast<uint32_t>(DSP_SKEL_UNKNOWN_GRAPH));
}

TEST_F(DspSkelGraphTest, MalformedContextBlobsAreRefused) {
  initBackend();
  const Bytes serialized = graphRecord(copyGraph("g"));
  const Bytes good = contextBlob({BlobGraphSpec{"g", {kInput}, {kOutput}, serialized}});
  struct BlobCase {
    const char* label;
    Bytes blob;
    const char* message;
  };
  Bytes newerPatch = good;
  putU32(newerPatch, 16, 1);
  Bytes badMarker = good;
  putU32(badMarker, 4 * 8, 0xbead0099);
  Bytes renamed = contextBlob({BlobGraphSpec{"other", {kInput}, {kOutput}, serialized}});
  Bytes tooManyGraphs = good;
  putU32(tooManyGraphs, 5 * 8, 1000);
  // Each case breaks one thing in an otherwise valid blob. The exact message read back through
  // lastRequest must match, not just the MALFORMED_RECORD status.
  const std::vector<BlobCase> cases = {
      {"blob version 1.0.1", newerPatch, "context blob version 1.0.1 is not 1.0.0"},
      {"marker replaced", badMarker, "blob marker 0xbead0099 where 0xbead0011 was expected"},
      {"cut inside a field", Bytes(good.begin(), good.end() - 200),
       "serialized graph of 536 bytes passes the blob's end"},
      {"graph count", tooManyGraphs, "graph count 1000 does not fit the blob"},
      {"serialized graph of another name", renamed, "serialized graph 'g' is listed as 'other'"},
  };
  for (const BlobCase& c : cases) {
    Bytes profile = profileLevelRecord(0);
    Bytes record = loadBinaryRecord(9, 2, c.blob);
    EXPECT_EQ(run(record, &profile).status, static_cast<uint32_t>(DSP_SKEL_MALFORMED_RECORD)) << c.label;
    std::string message;
    lastRequest(&message);
    EXPECT_EQ(message, c.message) << c.label;
  }
  // These two cases change words of the load record itself rather than of the blob. The same
  // profile record is reused for both runs.
  Bytes profile = profileLevelRecord(0);
  Bytes wrongWords = loadBinaryRecord(9, 2, good);
  putU32(wrongWords, 164, 2);
  EXPECT_EQ(run(wrongWords, &profile).status, static_cast<uint32_t>(DSP_SKEL_MALFORMED_RECORD));
  Bytes wrongSize = loadBinaryRecord(9, 2, good);
  putU32(wrongSize, 480, 8);
  EXPECT_EQ(run(wrongSize, &profile).status, static_cast<uint32_t>(DSP_SKEL_MALFORMED_RECORD));
}

// The answer moves through three stages: UNKNOWN_OP_PACKAGE before the package is registered,
// UNSUPPORTED once it is registered but has no verdict, and status 0 once a verdict is scripted.
// The scripted verdict, 3110, is then read back at offset 8 of the report, with 0 at offset 12.
TEST_F(DspSkelGraphTest, OpValidationAnswersTheScriptedVerdict) {
  initBackend();
  Bytes report = verdictReport();
  const Bytes record = opConfigRecord("test.pkg", "Copy", {kInput}, {kOutput}, {ParamSpec{0, "k", 0x232, 1}}, {});
  EXPECT_EQ(run(record, nullptr, &report).status, static_cast<uint32_t>(DSP_SKEL_UNKNOWN_OP_PACKAGE));
  ASSERT_EQ(run(opPackageRecord("/pkg/libtest.so", "Test_provider", nullptr)).status, 0u);
  EXPECT_EQ(run(record, nullptr, &report).status, static_cast<uint32_t>(DSP_SKEL_UNSUPPORTED)) << "no verdict";
  ASSERT_EQ(DspSim_scriptVerdict("test.pkg", "Copy", 3110), 0);
  EXPECT_EQ(run(record, nullptr, &report).status, 0u);
  EXPECT_EQ(getU32(report, 8), 3110u);
  EXPECT_EQ(getU32(report, 12), 0u);
}

// The graph of the test op package: middle = input + 1; output = middle * factor.
GraphSpec packageGraph(float factor) {
  GraphSpec graph;
  graph.name = "road";
  graph.contextId = 1;
  // The second tensor field is 2 for the graph input, 1 for its output and 0 for the middle
  // tensor.
  graph.tensors = {TensorSpec{1, 2, 0x232, {2, 3}}, TensorSpec{2, 0, 0x232, {2, 3}}, TensorSpec{3, 1, 0x232, {2, 3}}};
  uint32_t bits;
  // memcpy carries the float's bit pattern into the integer parameter value without reinterpreting
  // pointers.
  std::memcpy(&bits, &factor, 4);
  graph.ops = {OpSpec{0, "add", "AddOne", "test.pkg", {1}, {2}, {}},
               OpSpec{1, "scale", "Scale", "test.pkg", {2}, {3}, {ParamSpec{0, "factor", 0x232, bits}}}};
  graph.inputs = {1};
  graph.outputs = {3};
  return graph;
}

TEST_F(DspSkelGraphTest, CpuBackendRunsTheGraph) {
  // The execute mode is set before initBackend so the backend starts in CPU mode.
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  initBackend();
  const std::string package = std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so";
  const std::string target = "CPU";
  const Reply registered = run(opPackageRecord(package, "TestPkg_interfaceProvider", &target));
  std::string message;
  lastRequest(&message);
  ASSERT_EQ(registered.status, 0u) << message;
  finalize(packageGraph(2.5f));

  const TensorSpec in{1, 2, 0x232, {2, 3}}, out{3, 1, 0x232, {2, 3}};
  const std::vector<float> values = {0, 1, 2, -1, -2, 0.5f};
  Bytes inputs = executeList({in}, {floatBytes(values)});
  Bytes outputs = executeList({out}, {});
  Bytes request = executeRequest("road", 1, 2, 1, 2);
  const Reply reply = run(inputs, &request, &outputs);
  ASSERT_EQ(reply.status, 0u) << reinterpret_cast<const char*>(request.data() + 152);
  const std::vector<float> result = [&] {
    std::vector<float> v(6);
    std::memcpy(v.data(), outputs.data() + executeSlotOffset(outputs, 0), 24);
    return v;
  }();
  // Each output must equal (input + 1) * factor. For example, -1 gives 0 and 0.5 gives 3.75.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_FLOAT_EQ(result[i], (values[i] + 1.0f) * 2.5f) << i;
  EXPECT_EQ(getU32(request, 416 + 16), 2u) << "one time per node";
  EXPECT_EQ(getU64(request, 416 + 1104 + 16), 1u) << "op id of the second node";

  // Validation goes to the package's own validator through the CPU backend.
  Bytes report = verdictReport();
  const TensorSpec a{1, 2, 0x232, {2, 3}}, b{2, 1, 0x232, {2, 3}};
  ASSERT_EQ(run(opConfigRecord("test.pkg", "AddOne", {a}, {b}, {}, {}), nullptr, &report).status, 0u);
  EXPECT_EQ(getU32(report, 8), 0u);
  // An unknown op still answers status 0. The refusal shows up only as a nonzero verdict in the
  // report.
  ASSERT_EQ(run(opConfigRecord("test.pkg", "NoSuchOp", {a}, {b}, {}, {}), nullptr, &report).status, 0u);
  EXPECT_NE(getU32(report, 8), 0u);
}

TEST_F(DspSkelGraphTest, CpuBackendRefusalIsAPrepareFailure) {
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  initBackend();
  // With factor 1.0f, finalize fails with PREPARE_FAILED, and the word at 20 becomes 1 because a
  // message follows.
  finalize(packageGraph(1.0f), DSP_SKEL_PREPARE_FAILED);
  EXPECT_EQ(getU32(lastResponse, 20), 1u);
  // rfind at position 0 checks that the message begins with this prefix.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lastResponse.data() + 24)).rfind("CPU backend graphAddNode", 0),
            0u);
}

}  // namespace
}  // namespace ume::dspsim::test
