// The skeleton's decoders: well-formed records are accepted, and every
// malformed one is refused with a status and a message, never read past
// its buffer (the sanitizer build would report it).
#include <functional>
#include <string>
#include <vector>

#include "Platform/DspSim/support/StubHarness.hpp"

namespace ume::dspsim::test {
namespace {

// Feeds hand-built request records through the stub harness and checks how the skeleton answers
// each one: the transport result, the skeleton status and the start of the reason logged for the
// request. The first fixture starts with no backend, so it covers the skeleton both before and
// after a backend exists. MalformedRecordsTest first initialises a backend, loads an op package
// and prepares graph 'g', so graph, execute and deinit cases meet a live context. Most malformed
// cases take a builder's well-formed record and patch one word or byte at a known offset, so each
// refusal can be traced to that change.
class DspSkelRecordsTest : public StubHarness {};

TEST_F(DspSkelRecordsTest, RequestsWaitForBackendInit) {
  // With no backend the run itself succeeds (result 0), and the refusal comes back only as the
  // skeleton status.
  const Reply reply = run(logLevelRecord(3));
  EXPECT_EQ(reply.result, 0u);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(DSP_SKEL_NOT_INITIALIZED));
  std::string message;
  // lastRequest fills in the reason the skeleton logged for the most recent request.
  lastRequest(&message);
  EXPECT_EQ(message, "no backend was initialised");
  EXPECT_EQ(run(terminateRecord()).status, 0u) << "terminate is always accepted";
}

TEST_F(DspSkelRecordsTest, BackendRecordsAreAcceptedUntilTerminate) {
  initBackend();
  const std::string target = "CPU";
  // Each entry pairs a label for the failure output with a record that must be accepted. The
  // vector keeps its order, so the second backend init runs last, while a backend is already
  // active, and it must still be accepted.
  const std::vector<std::pair<const char*, Bytes>> requests = {
      {"op package", opPackageRecord("/pkg/libx.so", "X_provider", nullptr)},
      {"op package with target", opPackageRecord("/pkg/liby.so", "Y_provider", &target)},
      {"log level", logLevelRecord(5)},
      {"context config", contextConfigRecord(4, {3, 1, 0, 2, 7, 0x3f800000})},
      {"empty context config", contextConfigRecord(4, {})},
      {"perf settings", perfRecord(24, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3})},
      {"destroy perf context", perfRecord(25, {1})},
      {"second backend init", backendInitRecord(1, 0, 1, 24)},
  };
  for (const auto& [label, record] : requests) {
    const Reply reply = run(record);
    EXPECT_EQ(reply.result, 0u) << label;
    EXPECT_EQ(reply.status, 0u) << label;
  }
  EXPECT_EQ(run(terminateRecord()).status, 0u);
  // After terminate the skeleton is uninitialised again, so a log-level record is refused as it
  // was at the start.
  EXPECT_EQ(run(logLevelRecord(3)).status, static_cast<uint32_t>(DSP_SKEL_NOT_INITIALIZED));
}

TEST_F(DspSkelRecordsTest, ByteExactRecordsReachTheLog) {
  initBackend();
  // Options {1, 0, 1, 24} of a backend init, as the host writes them.
  const Bytes init = backendInitRecord(1, 0, 1, 24);
  ASSERT_EQ(run(init).status, 0u);
  Bytes logged(16);
  // Index getLogCount() - 1 is the request just run; only its input buffer is copied, all 16 bytes
  // of the record.
  ASSERT_EQ(DspSim_getLogBytes(DspSim_getLogCount() - 1, DSPSIM_BUFFER_INPUT, logged.data(), 16), 16u);
  // Little-endian words: size 16 (0x10), tag 11 (0x0B), then the bytes 1, 0, 1, 0, then 24 (0x18).
  // The builder must put the options at exactly these places.
  const Bytes expected = {0x10, 0, 0, 0, 0x0B, 0, 0, 0, 1, 0, 1, 0, 0x18, 0, 0, 0};
  EXPECT_EQ(logged, expected);
  // A 4-character path and provider give a 40-byte op-package record.
  const Bytes package = opPackageRecord("/a/b", "prov", nullptr);
  // That is an 8-byte header plus two 16-byte string entries. Each entry is a size word, a length
  // word, then the four characters and their NUL, padded to 8 bytes, so the first entry spans
  // offsets 8 to 23 and the second spans 24 to 39.
  EXPECT_EQ(package.size(), 40u);
  EXPECT_EQ(run(package).status, 0u);
  // sizes[0] is the logged size of the input buffer, so the whole 40-byte record reached the
  // skeleton.
  EXPECT_EQ(lastRequest().sizes[0], 40u);
}

// Describes one refusal to provoke: builders for the input, inout and output buffers, where an
// empty function means that buffer is not passed, plus the expected reason prefix and status. The
// status defaults to the malformed-record one.
struct MalformedCase {
  const char* label;
  std::function<Bytes()> input;
  std::function<Bytes()> inout;
  std::function<Bytes()> output;
  const char* message;  // the skeleton's reason starts with this
  uint32_t status = DSP_SKEL_MALFORMED_RECORD;
};

// Takes the record by value and returns the patched copy, so one builder call can be reused.
// putU32 writes the value at the given byte offset.
Bytes patched(Bytes bytes, size_t offset, uint32_t value) {
  putU32(bytes, offset, value);
  return bytes;
}

// Changes one tensor in a copy of the spec and then rebuilds the whole record, so the sizes and
// offsets still agree with the change. at() throws on a bad index.
Bytes withTensor(GraphSpec graph, size_t index, const std::function<void(TensorSpec&)>& change) {
  change(graph.tensors.at(index));
  return graphRecord(graph);
}

// An empty std::function. expectRefused tests it for truth and then passes nullptr in place of
// that buffer.
std::function<Bytes()> none() { return nullptr; }

class MalformedRecordsTest : public StubHarness {
protected:
  // Order matters: the backend must exist before the op package, and graph 'g' is prepared in
  // context 1. The execute, deinit and binary cases then have a graph to name, and "graph prepared
  // twice" has one to collide with.
  void SetUp() override {
    StubHarness::SetUp();
    initBackend();
    ASSERT_EQ(run(opPackageRecord("/pkg/libtest.so", "Test_provider", nullptr)).status, 0u);
    // The inout buffer every graph record needs. Its first argument ends up at offset 20, the
    // message flag that SkeletonStatusCarriesItsMessageWhenAsked reads back.
    Bytes response = finalizeResponse(1, 0);
    ASSERT_EQ(run(graphRecord(copyGraph("g")), &response).status, 0u);
    const Bytes four = floatBytes({1, 2, 3, 4});
    // Scripts four floats, 16 bytes, under id 2, the id kOutput carries.
    ASSERT_EQ(DspSim_scriptOutput(2, four.data(), 16), 0);
  }

  // Builds all three buffers fresh for each case and then applies three checks: the run itself
  // succeeds, the status is the expected one, and the logged reason starts with the case's prefix.
  void expectRefused(const MalformedCase& c) {
    Bytes input = c.input();
    Bytes inout = c.inout ? c.inout() : Bytes();
    Bytes output = c.output ? c.output() : Bytes();
    const Reply reply = run(input, c.inout ? &inout : nullptr, c.output ? &output : nullptr);
    EXPECT_EQ(reply.result, 0u) << c.label;
    EXPECT_EQ(reply.status, c.status) << c.label;
    std::string message;
    lastRequest(&message);
    // rfind(prefix, 0) returns 0 only when the message begins with the prefix, so a case needs
    // only the start of its reason and any further text is ignored.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.label << ": " << message;
  }
};

// These mirror the two tensors of copyGraph. Id 1 has type 2 and id 2 has type 1; both have data
// type 0x232 and dims {1, 4}. Execute lists built from them match the prepared graph 'g'.
const TensorSpec kInput{1, 2, 0x232, {1, 4}};
const TensorSpec kOutput{2, 1, 0x232, {1, 4}};

// Names graph 'g' in context 1. The "other context" case changes only that 1 to 2 and gets the
// unknown-graph status.
Bytes goodExecuteRequest() { return executeRequest("g", 1, 1, 1, 0); }
Bytes goodInputs() { return executeList({kInput}, {}); }
Bytes goodOutputs() { return executeList({kOutput}, {}); }

TEST_F(MalformedRecordsTest, BackendRecords) {
  const std::vector<MalformedCase> cases = {
      {"shorter than a header",
       [] {
         // Four bytes: a size word of 8 and nothing after it, so the tag word at offset 4 lies
         // outside the buffer.
         return Bytes{8, 0, 0, 0};
       },
       none(), none(), "request tag at offset 4"},
      {"size beyond the buffer", [] { return patched(logLevelRecord(3), 0, 32); }, none(), none(),
       "log-level record size 32 is not a multiple of 8"},
      {"size not a multiple of 8", [] { return patched(logLevelRecord(3), 0, 12); }, none(), none(),
       "log-level record size 12"},
      {"log level 0", [] { return logLevelRecord(0); }, none(), none(), "log-level record asks for level 0"},
      {"log level 6", [] { return logLevelRecord(6); }, none(), none(), "log-level record asks for level 6"},
      {"log level padding", [] { return patched(logLevelRecord(3), 12, 1); }, none(), none(),
       "log-level record asks for level 3"},
      {"backend init too long", [] { return RecordBuilder().zeros(16).finish(11); }, none(), none(),
       "backend-init record is 24 bytes"},
      {"terminate with a body", [] { return RecordBuilder().zeros(8).finish(13); }, none(), none(),
       "terminate record is 16 bytes"},
      {"op package with one string", [] { return RecordBuilder().u32(16).u32(5).bytes("/a/b", 5).zeros(3).finish(12); },
       none(), none(), "op-package record holds 1 strings"},
      {"op package entry size", [] { return patched(opPackageRecord("/a/b", "prov", nullptr), 8, 24); }, none(), none(),
       "string entry at 8 has size 24 for length 5"},
      {"op package string without its NUL",
       [] {
         // String entry 0 starts at 8, its length word sits at 12 and its characters "/a/b" at 16
         // to 19. Byte 20 is the NUL, which is overwritten here.
         Bytes record = opPackageRecord("/a/b", "prov", nullptr);
         record[20] = 'x';
         return record;
       },
       none(), none(), "string entry at 8 is not 4 characters and a NUL"},
      {"op package length past the record", [] { return patched(opPackageRecord("/a/b", "prov", nullptr), 12, 200); },
       none(), none(), "string entry at 8 has size 16 for length 200"},
      {"context config count",
       [] {
         // The count word at 12 now claims 2 entries while the 32-byte record holds one.
         return patched(contextConfigRecord(1, {3, 1, 0}), 12, 2);
       },
       none(), none(), "context-config record is 32 bytes for 2 entries"},
      {"context config count overflow",
       [] {
         // A count of 0x10000000 entries. Only the start of the reason is fixed, so the case does
         // not depend on how the needed size is worded.
         return patched(contextConfigRecord(1, {3, 1, 0}), 12, 0x10000000);
       },
       none(), none(), "context-config record is 32 bytes"},
      {"context config kind",
       [] {
         // Kind 5 in place of the 3 that the accepted configs use.
         return contextConfigRecord(1, {5, 1, 0});
       },
       none(), none(), "context config entry 0 is not"},
      {"context config reserved word",
       [] {
         return patched(contextConfigRecord(1, {3, 1, 0}), 20, 9);
       },
       none(), none(), "context config entry 0 is not"},
      {"perf reserved word", [] { return patched(perfRecord(24, {}), 8 + 68, 1); }, none(), none(),
       "performance settings have non-zero reserved words"},
      {"perf setting without its valid bit",
       [] {
         // Setting offsets in these reasons count from byte 8, and the flags word is at 8 + 92;
         // the accepted perf record puts 0x3 there. Here the setting at 8 holds 3 while the flags
         // stay 0, so its valid bit 0x2 is missing.
         return perfRecord(24, {1, 0, 3});
       },
       none(), none(), "performance setting at 8 is set without its valid bit 0x2"},
      {"perf unknown flag", [] { return patched(perfRecord(24, {1}), 8 + 92, 0x200000); }, none(), none(),
       "performance flags 0x200000 carry unknown bits"},
      {"perf group of three differs",
       [] {
         // Settings at 32, 36 and 40 (list indices 8 to 10) hold 5, 5 and 6, with 0xE0 written
         // over the flags word. The three values must agree.
         return patched(perfRecord(24, {1, 0, 0, 0, 0, 0, 0, 0, 5, 5, 6}), 8 + 92, 0xE0);
       },
       none(), none(), "performance settings at 32 differ within their group of three"},
      {"perf timeout out of range", [] { return patched(patched(perfRecord(24, {}), 8 + 84, 99), 8 + 92, 0x100000); },
       none(), none(), "KTU timeout 99 is outside 100 to 1000000"},
      {"destroy with settings",
       [] {
         // A destroy record (tag 25) may carry only its first word; the accepted one is {1}. Here
         // 7 sits at settings offset 8.
         return perfRecord(25, {1, 0, 7});
       },
       none(), none(), "destroy record carries settings at 8"},
      {"perf record size", [] { return RecordBuilder().zeros(8).finish(24); }, none(), none(),
       "performance record size 16"},
      {"not a request", [] { return tensorRecord(kInput); }, none(), none(), "tag 6 is not a request",
       DSP_SKEL_UNEXPECTED_TAG},
  };
  for (const MalformedCase& c : cases) expectRefused(c);
}

TEST_F(MalformedRecordsTest, GraphRecords) {
  // Named 'h' so these cases do not collide with the prepared 'g'; only the last case targets 'g'.
  const GraphSpec good = copyGraph("h");
  // Every graph record is run with a finalize response as its inout buffer.
  auto response = [] { return finalizeResponse(1, 0); };
  const std::vector<MalformedCase> cases = {
      {"tensor rank against its size",
       [&] {
         Bytes record = graphRecord(good);
         // Tensor records start at 160 and are 64 bytes each here. Reasons number tensors by id,
         // so index 0 is "tensor 1". Word 40 of that tensor becomes 3, which the reason says makes
         // its counts need 72 bytes.
         putU32(record, 160 + 40, 3);
         return record;
       },
       response, none(), "tensor 1 record is 64 bytes, its counts make 72"},
      {"tensor pairs past the record",
       [&] {
         Bytes record = graphRecord(good);
         // A pair count of 0x20000000 in word 36 of tensor 1. Only the start of the reason is
         // fixed.
         putU32(record, 160 + 36, 0x20000000);
         return record;
       },
       response, none(), "tensor 1 record is 64 bytes"},
      {"tensor type", [&] { return withTensor(good, 0, [](TensorSpec& t) { t.type = 6; }); }, response, none(),
       "tensor 1 has type 6"},
      {"tensor data type", [&] { return withTensor(good, 0, [](TensorSpec& t) { t.dataType = 0x999; }); }, response,
       none(), "tensor 1 has data type 0x999"},
      {"tensor rank 0", [&] { return withTensor(good, 0, [](TensorSpec& t) { t.dims.clear(); }); }, response, none(),
       "tensor 1 has rank 0"},
      {"quantization axis outside rank",
       [&] {
         // Turns the tensor into data type 0x308 with two per-axis pairs. Its rank is 2, so the
         // valid axes are 0 and 1, and axis 2 is refused.
         return withTensor(good, 0, [](TensorSpec& t) {
           t.dataType = 0x308;
           t.encodingDefinition = 1;
           t.quantizationEncoding = 1;
           t.axis = 2;
           t.pairs = {{1, 0}, {1, 0}};
         });
       },
       response, none(), "tensor 1 quantization axis 2 is outside rank 2"},
      {"data on a non-static tensor", [&] { return withTensor(good, 0, [](TensorSpec& t) { t.data = Bytes(16, 1); }); },
       response, none(), "tensor 1 of type 2 carries 16 data bytes"},
      {"static data short of its dimensions",
       [&] {
         GraphSpec graph = good;
         // A static tensor (type 4, id 3) of data type 0x232 with dims {2, 2}. Like the 16-byte
         // {1, 4} tensors, that needs 16 bytes, and 12 are given. The parameter naming tensor 3
         // gives the op a use for it.
         graph.tensors.push_back(TensorSpec{3, 4, 0x232, {2, 2}, {}, 0, 0, 0, Bytes(12, 0)});
         graph.ops[0].params = {ParamSpec{1, "w", 0, 0, 3}};
         return graphRecord(graph);
       },
       response, none(), "static tensor 3 carries 12 bytes, its dimensions make 16"},
      {"null tensor with dimensions", [&] { return withTensor(good, 1, [](TensorSpec& t) { t.type = 5; }); }, response,
       none(), "null tensor 2 carries pairs, dimensions or data"},
      {"duplicate tensor id", [&] { return withTensor(good, 1, [](TensorSpec& t) { t.id = 1; }); }, response, none(),
       "tensor 1 appears twice in graph 'h'"},
      {"op names an unknown tensor",
       [&] {
         GraphSpec graph = good;
         // Id 9 is neither of the graph's tensors, 1 or 2.
         graph.ops[0].outputs = {9};
         return graphRecord(graph);
       },
       response, none(), "op 'copy' names tensor 9, which the graph does not carry"},
      {"op ids out of order",
       [&] {
         GraphSpec graph = good;
         // Op ids must count up from 0, and the only op now says 1.
         graph.ops[0].id = 1;
         return graphRecord(graph);
       },
       response, none(), "op id 1 where 0 was expected"},
      {"op counts against its size",
       [&] {
         Bytes record = graphRecord(good);
         // The op record starts at 288, after 160 bytes of graph header and two 64-byte tensors.
         // Setting word 212 of it to 1 makes its counts claim 320 of its 232 bytes.
         putU32(record, 160 + 64 + 64 + 212, 1);
         return record;
       },
       response, none(), "op record 0 is 232 bytes, its counts make 320"},
      {"op parameter of another kind",
       [&] {
         GraphSpec graph = good;
         graph.ops[0].params = {ParamSpec{2, "p"}};
         return graphRecord(graph);
       },
       response, none(), "parameter 'p' has type 2"},
      {"tensor parameter not static",
       [&] {
         GraphSpec graph = good;
         // Parameter type 1 names a tensor. Tensor 1 is the graph's application input, not a
         // static tensor.
         graph.ops[0].params = {ParamSpec{1, "p", 0, 0, 1}};
         return graphRecord(graph);
       },
       response, none(), "parameter 'p' of op 'copy' names tensor 1, which is not a static tensor"},
      {"op type name without its NUL",
       [&] {
         GraphSpec graph = good;
         graph.ops[0].typeName = std::string(64, 'T');
         Bytes record = graphRecord(graph);
         // Fills the 64 bytes from offset 380 with 'T', so the type-name field holds no NUL
         // whatever graphRecord wrote for a 64-character name.
         std::fill(record.begin() + 160 + 144 + 76, record.begin() + 160 + 144 + 140, 'T');
         return record;
       },
       response, none(), "op type name has no terminating NUL within 64 bytes"},
      {"graph input that is an output",
       [&] {
         GraphSpec graph = good;
         // Tensor 2 is the graph's output, so listing it as an input is refused.
         graph.inputs = {2};
         return graphRecord(graph);
       },
       response, none(), "graph input 2 is not an application tensor of that direction"},
      {"wide tensor id",
       [&] {
         Bytes record = graphRecord(good);
         // The last word is the high half of the last 64-bit id. Output id 2 with a high word of 1
         // reads as 4294967296 + 2 = 4294967298.
         putU32(record, record.size() - 4, 1);
         return record;
       },
       response, none(), "graph output id 4294967298 is wider than a tensor id"},
      {"graph without ops",
       [&] {
         GraphSpec graph = good;
         graph.ops.clear();
         return graphRecord(graph);
       },
       response, none(), "graph 'h' has no ops"},
      {"counts beyond the record", [&] { return patched(graphRecord(good), 144, 1000); }, response, none(),
       "graph tensor count 1000 does not fit"},
      {"bytes after the last id",
       [&] {
         Bytes record = graphRecord(good);
         // Grows the 536-byte record to 544 and rewrites its size word to match, so the only fault
         // left is the 8 bytes after the last id.
         record.resize(record.size() + 8, 0);
         putU32(record, 0, static_cast<uint32_t>(record.size()));
         return record;
       },
       response, none(), "graph record 'h' is 544 bytes, its parts make 536"},
      {"graph name without its NUL",
       [&] {
         Bytes record = graphRecord(good);
         // The graph name field spans offsets 8 to 135, 128 bytes; filling it removes every NUL.
         std::fill(record.begin() + 8, record.begin() + 136, 'n');
         return record;
       },
       response, none(), "graph name has no terminating NUL within 128 bytes"},
      {"config kind",
       [&] {
         GraphSpec graph = good;
         graph.configWords = {4, 0, 0};
         return graphRecord(graph);
       },
       response, none(), "graph config 0 has kind 4"},
      {"finalize response size", [&] { return graphRecord(good); }, [] { return Bytes(312, 0); }, none(),
       "finalize response buffer is 312 bytes, expected 320"},
      {"finalize response tag", [&] { return graphRecord(good); },
       [] { return patched(finalizeResponse(1, 0), 4, 23); }, none(),
       "finalize response header is {320, 23}, expected {320, 22}"},
      {"error report message flag preset", [&] { return graphRecord(good); },
       [] { return patched(finalizeResponse(1, 0), 20, 1); }, none(), "error report flags are {1, 1}"},
      {"finalize profile record", [&] { return graphRecord(good); },
       [] { return patched(finalizeResponse(1, 0), 292, 21); }, none(), "finalize profile record header"},
      {"graph prepared twice", [] { return graphRecord(copyGraph("g")); }, response, none(),
       "graph 'g' is already prepared in its context", DSP_SKEL_GRAPH_EXISTS},
  };
  for (const MalformedCase& c : cases) expectRefused(c);
}

// Here the input buffer carries the input tensor list, the inout buffer the execute request, and
// the output buffer the output list. Each case spoils one of the three.
TEST_F(MalformedRecordsTest, ExecuteRecords) {
  auto request = [] { return goodExecuteRequest(); };
  const std::vector<MalformedCase> cases = {
      {"request size against its buffer", goodInputs,
       [] {
         Bytes bytes = goodExecuteRequest();
         // The size word still says 1584 while the buffer is now 1592 bytes.
         bytes.resize(bytes.size() + 8, 0);
         return bytes;
       },
       goodOutputs, "execute request is 1584 bytes in a 1592-byte buffer"},
      {"message flag preset", goodInputs, [] { return patched(goodExecuteRequest(), 148, 1); }, goodOutputs,
       "execute request flags are {1, 1}"},
      {"profile record tag", goodInputs, [] { return patched(goodExecuteRequest(), 420, 21); }, goodOutputs,
       "execute profile record has tag 21, expected 20"},
      {"profile capacity", goodInputs, [] { return patched(goodExecuteRequest(), 428, 100); }, goodOutputs,
       "execute profile capacity 100 does not fit its record"},
      {"data offset not aligned", [] { return patched(goodInputs(), 12, 120); }, request, goodOutputs,
       "execute data offset 120 is not a 128-aligned offset"},
      {"slot past the list", [] { return patched(goodInputs(), 16 + 48, 128); }, request, goodOutputs,
       "slot of execute tensor 1 (16 bytes at 128) lies outside the list data"},
      {"memory handle tensor", [] { return patched(goodInputs(), 16 + 52, 1); }, request, goodOutputs,
       "execute tensor 1 is a registered memory handle"},
      {"tensor count past the records", [] { return patched(goodInputs(), 8, 50); }, request, goodOutputs,
       "execute tensor count 50 does not fit"},
      {"record rank against its size", [] { return patched(goodInputs(), 16 + 40, 5); }, request, goodOutputs,
       "execute tensor 1 record is 72 bytes for 0 pairs and rank 5"},
      {"unknown graph", goodInputs, [] { return executeRequest("nope", 1, 1, 1, 0); }, goodOutputs,
       "graph 'nope' is not prepared in context 1", DSP_SKEL_UNKNOWN_GRAPH},
      {"other context", goodInputs, [] { return executeRequest("g", 2, 1, 1, 0); }, goodOutputs,
       "graph 'g' is not prepared in context 2", DSP_SKEL_UNKNOWN_GRAPH},
      {"input that is not a graph input",
       [] {
         // Tensor 2 is the graph's output, so it cannot be given as an input.
         return executeList({TensorSpec{2, 2, 0x232, {1, 4}}}, {});
       },
       request, goodOutputs, "input tensor 2 does not match the prepared graph"},
      {"input data type",
       [] {
         // Data type 0x032 against the prepared 0x232.
         return executeList({TensorSpec{1, 2, 0x032, {1, 4}}}, {});
       },
       request, goodOutputs, "input tensor 1 does not match the prepared graph"},
      {"dimensions not a batch multiple",
       [] {
         return executeList({TensorSpec{1, 2, 0x232, {1, 5}}}, {});
       },
       request, goodOutputs, "input tensor 1 does not match the prepared graph"},
      {"batches that differ",
       [] {
         // Batch 2 on the input and 3 on the output (below). The reason names the output, so the
         // input alone passes the check.
         return executeList({TensorSpec{1, 2, 0x232, {2, 4}}}, {});
       },
       request,
       [] {
         return executeList({TensorSpec{2, 1, 0x232, {3, 4}}}, {});
       },
       "output tensor 2 does not match the prepared graph"},
      {"two inputs for one",
       [] {
         // The graph has one input, and this list adds a second tensor, id 7.
         return executeList({kInput, TensorSpec{7, 2, 0x232, {1}}}, {});
       },
       request, goodOutputs, "input list holds 2 tensors, the graph 1"},
  };
  for (const MalformedCase& c : cases) expectRefused(c);
}

TEST_F(MalformedRecordsTest, DeinitBinaryAndValidationRecords) {
  const std::vector<MalformedCase> cases = {
      {"deinit request size", [] { return RecordBuilder().name("g", 128).u32(1).u32(0).zeros(8).finish(10); },
       [] { return deinitResponse(1, 1, 0); }, none(), "graph request is 152 bytes"},
      {"deinit profile slots", [] { return graphNameRequest(10, "g", 1); },
       [] { return patched(deinitResponse(1, 1, 0), 288 + 16, 3); }, none(),
       "deinit response of 328 bytes does not hold a profile record of 3 slots"},
      {"deinit profile count preset", [] { return graphNameRequest(10, "g", 1); },
       [] { return patched(deinitResponse(1, 1, 0), 288 + 20, 1); }, none(), "deinit response of 328 bytes"},
      {"binary size reply", [] { return graphNameRequest(28, "g", 1); }, none(), [] { return Bytes(24, 0); },
       "graph binary size reply buffer is 24 bytes, expected 16"},
      {"binary reply capacity", [] { return graphNameRequest(26, "g", 1); }, none(),
       [] { return patched(binaryReply(64), 8, 128); }, "graph binary reply of 80 bytes does not hold 128 bytes"},
      {"binary reply too small for the graph", [] { return graphNameRequest(26, "g", 1); }, none(),
       [] { return binaryReply(16); }, "graph binary reply holds 16 bytes, the graph needs 536"},
      {"op config trailing bytes",
       [] {
         Bytes record = opConfigRecord("test.pkg", "Copy", {kInput}, {kOutput}, {}, {});
         // Grows the 280-byte record to 288 and fixes its size word, leaving only trailing bytes
         // as the fault.
         record.resize(record.size() + 8, 0);
         putU32(record, 0, static_cast<uint32_t>(record.size()));
         return record;
       },
       none(), verdictReport, "op-config record is 288 bytes, its parts make 280"},
      {"op config static input with data",
       [] {
         // A static tensor (type 4, id 5) with 4 data bytes, one float.
         TensorSpec input{5, 4, 0x232, {1}, {}, 0, 0, 0, floatBytes({1})};
         Bytes record = opConfigRecord("test.pkg", "Copy", {}, {kOutput}, {}, {});
         RecordBuilder body;
         // Rebuilds a record that has no inputs: the 128-byte name from offset 8, then four words
         // 1, 1, 0, 0 in place of the original words at 136 to 151, then the static tensor record.
         // After that comes the rest of the original from 152, and tag 30 closes it.
         body.bytes(record.data() + 8, 128).u32(1).u32(1).u32(0).u32(0).record(tensorRecord(input));
         body.bytes(record.data() + 152, record.size() - 152);
         return body.finish(30);
       },
       none(), verdictReport, "static input 5 of an op config carries 4 data bytes"},
      {"op config parameter count", [] { return patched(opConfigRecord("p", "T", {}, {}, {}, {}), 144, 3); }, none(),
       verdictReport, "op-config parameter count 3 does not fit"},
      {"validation report", [] { return opConfigRecord("test.pkg", "Copy", {kInput}, {kOutput}, {}, {}); }, none(),
       [] { return Bytes(16, 0); }, "validation report header is {0, 0}, expected {16, 17}"},
  };
  for (const MalformedCase& c : cases) expectRefused(c);
}

}  // namespace
}  // namespace ume::dspsim::test
