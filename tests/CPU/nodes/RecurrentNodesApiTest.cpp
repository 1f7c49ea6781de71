// Lstm and Gru through the API against goldens/recurrent.txt, written by
// goldens/make_recurrent_goldens.py from a numpy cell (every LSTM variant,
// GRU) and torch.nn.LSTM (plain and projection). Every case executes twice:
// both runs agree and no input buffer changes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// index is the operand position in the op; compared is false when the golden line ends its values
// with "-", so such an output has to exist but is not checked.
struct GoldenTensor {
  int index = 0;
  std::vector<uint32_t> dims;
  std::vector<float> values;
  bool compared = true;
};

// inputCount is the number of input slots, and it may be larger than inputs, which lists only the
// slots the golden file supplies.
struct GoldenCase {
  std::string label;
  std::string opType;
  std::vector<ParamSpec> params;
  uint32_t inputCount = 0;
  std::vector<GoldenTensor> inputs;
  std::vector<GoldenTensor> outputs;
};

// Splits a comma-separated dimension list, for example "2,3,4" into {2, 3, 4}; std::stoul throws
// on an item that is not a number.
std::vector<uint32_t> parseDims(const std::string& text) {
  std::vector<uint32_t> dims;
  std::istringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) dims.push_back(static_cast<uint32_t>(std::stoul(item)));
  return dims;
}

// The stream is read just after the in or out keyword: first the index, then the dims token, then
// float values up to the end of the line or up to a "-"; for example "3 2,5 -" gives index 3, dims
// {2, 5}, no values, and compared false.
GoldenTensor parseTensor(std::istringstream& line) {
  GoldenTensor tensor;
  std::string dims;
  line >> tensor.index >> dims;
  tensor.dims = parseDims(dims);
  std::string value;
  while (line >> value) {
    if (value == "-") {
      tensor.compared = false;
      break;
    }
    tensor.values.push_back(std::stof(value));
  }
  return tensor;
}

// Reads the file line by line and dispatches on the first word; lines with any other word are
// skipped, a case is stored only when its end line is reached, and a file that cannot be opened
// yields an empty list.
std::vector<GoldenCase> loadGoldens() {
  std::ifstream file(std::string(UME_GOLDEN_DIR) + "/recurrent.txt");
  std::vector<GoldenCase> cases;
  GoldenCase current;
  std::string text;
  while (std::getline(file, text)) {
    std::istringstream line(text);
    std::string word;
    line >> word;
    if (word == "case") {
      current = GoldenCase{};
      line >> current.label >> current.opType;
    } else if (word == "param") {
      std::string name, kind;
      line >> name >> kind;
      // Any param kind other than u32 is read as a float scalar.
      if (kind == "u32") {
        uint32_t value = 0;
        line >> value;
        current.params.push_back(scalarU32(name, value));
      } else {
        float value = 0;
        line >> value;
        current.params.push_back(scalarF32(name, value));
      }
    } else if (word == "inputs") {
      line >> current.inputCount;
    } else if (word == "in") {
      current.inputs.push_back(parseTensor(line));
    } else if (word == "out") {
      current.outputs.push_back(parseTensor(line));
    } else if (word == "end") {
      // The case is copied here, and the next case line resets current so nothing carries over.
      cases.push_back(current);
    }
  }
  return cases;
}

// The static local parses the file once, on first use, and every test shares the result.
const std::vector<GoldenCase>& goldens() {
  static const std::vector<GoldenCase> cases = loadGoldens();
  return cases;
}

// A linear search by label; a label that is missing records a failure and returns an empty case,
// whose empty outputs then stop the test at its ASSERT_FALSE.
const GoldenCase& golden(const std::string& label) {
  for (const GoldenCase& c : goldens()) {
    if (c.label == label) return c;
  }
  ADD_FAILURE() << "no golden case " << label;
  static const GoldenCase kNone;
  return kNone;
}

// The application's own inputs: the sequence and the initial states; the
// weights are STATIC.
bool isApplicationInput(const std::string& opType, int index) {
  // Index 0 is the sequence; Lstm takes its two initial states at 10 and 11, and any other op type
  // (Gru here) takes its initial state at 13.
  if (index == 0) return true;
  return opType == "Lstm" ? (index == 10 || index == 11) : index == 13;
}

std::string inputName(int k) { return "in" + std::to_string(k); }

// The case as an op config: absent inputs below the count are NULL tensors.
OpCase toOpCase(const GoldenCase& c) {
  // Each slot below inputCount is filled in order; if the file gave one index twice, the ternary
  // keeps the last match.
  OpCase op{c.opType, c.params, {}, {}};
  for (uint32_t k = 0; k < c.inputCount; ++k) {
    const GoldenTensor* given = nullptr;
    for (const GoldenTensor& t : c.inputs) given = t.index == static_cast<int>(k) ? &t : given;
    if (given == nullptr) {
      op.inputs.push_back(tensorF32(inputName(static_cast<int>(k)), {1}, {}).as(UME_TENSOR_TYPE_NULL));
    } else if (isApplicationInput(c.opType, static_cast<int>(k))) {
      op.inputs.push_back(tensorF32(inputName(static_cast<int>(k)), given->dims, given->values));
    } else {
      op.inputs.push_back(
          tensorF32(inputName(static_cast<int>(k)), given->dims, given->values).as(UME_TENSOR_TYPE_STATIC));
    }
  }
  // Outputs are named after their golden index but pushed in file order, so the position matches
  // the index only when the file lists outputs in order.
  for (const GoldenTensor& t : c.outputs) op.outputs.push_back(outputF32("out" + std::to_string(t.index), t.dims));
  return op;
}

constexpr FloatTolerance kCellTolerance{1e-4f, 2e-5f};

class RecurrentGolden : public ::testing::TestWithParam<std::string> {};

// runOp executes the op more than once; executionsAgree checks that the runs match, and output is
// read by the golden index.
TEST_P(RecurrentGolden, MatchesReferenceOnEveryExecute) {
  const GoldenCase& c = golden(GetParam());
  ASSERT_FALSE(c.outputs.empty());
  const RunResult r = runOp(toOpCase(c));
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(r.executionsAgree());
  for (const GoldenTensor& expected : c.outputs) {
    if (!expected.compared) continue;
    EXPECT_TRUE(nearFloats(r.output<float>(static_cast<size_t>(expected.index)), expected.values, kCellTolerance))
        << c.label << " output " << expected.index;
  }
}

// The generator returns each label unchanged as the test name, so a failing instance names its
// golden case.
INSTANTIATE_TEST_SUITE_P(Goldens, RecurrentGolden,
                         ::testing::Values("lstm_plain_step", "lstm_plain_sequence_gates", "lstm_cifg", "lstm_peephole",
                                           "lstm_cifg_peephole", "lstm_projection", "lstm_layer_norm",
                                           "lstm_cifg_layer_norm_peephole", "lstm_clip", "lstm_backward_gates",
                                           "lstm_backward_step", "torch_lstm_plain", "torch_lstm_projection",
                                           "gru_sequence", "gru_one_step"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Op configs the validator admits but the kernel cannot run: refused at
// finalize. Each is a golden case above with one change.
TEST(RecurrentNodesApi, LstmRefusesAtFinalize) {
  // mutate makes a single change to the op built from the named golden case.
  struct Case {
    const char* label;
    const char* golden;
    void (*mutate)(OpCase&);
  };
  const Case cases[] = {
      {"input gate without its bias", "lstm_peephole",
       [](OpCase& op) { op.inputs[21] = tensorF32("in21", {1}, {}).as(UME_TENSOR_TYPE_NULL); }},
      // With projection the gate outputs out[6] and out[7] are [batch,
      // output]: too small for the [batch, cell] values they would receive.
      {"gate outputs smaller than the cell", "lstm_projection",
       [](OpCase& op) {
         // These push outputs at positions 3 to 7; the first three are [2, 5] while the last two
         // are [2, 3].
         const std::vector<std::vector<uint32_t>> gateDims = {{2, 5}, {2, 5}, {2, 5}, {2, 3}, {2, 3}};
         for (size_t k = 0; k < gateDims.size(); ++k) {
           op.outputs.push_back(outputF32("out" + std::to_string(3 + k), gateDims[k]));
         }
       }},
  };
  for (const Case& c : cases) {
    OpCase op = toOpCase(golden(c.golden));
    c.mutate(op);
    const RunResult r = runOp(op);
    // Adding the node must still succeed, which shows that the refusal comes from finalize and not
    // from the op check.
    EXPECT_EQ(r.status("graphAddNode op"), UME_SUCCESS) << c.label << r.describe();
    EXPECT_EQ(r.status("graphFinalize"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << c.label << r.describe();
  }
}

// The initial states come from another node and are read again after the
// Lstm: the Lstm must leave the shared tensors as it found them.
TEST(RecurrentNodesApi, LstmLeavesSharedStateTensorsUnchanged) {
  // The graph runs raw states through Relu into h0 and c0, then the Lstm, then Relu again into
  // h0_after and c0_after, so anything the Lstm writes into its state inputs shows up in the final
  // outputs.
  const GoldenCase& c = golden("lstm_plain_sequence_gates");
  OpCase op = toOpCase(c);
  GraphCase graph;
  std::vector<float> h0, c0;
  for (const GoldenTensor& t : c.inputs) {
    if (t.index == 10) h0 = t.values;
    if (t.index == 11) c0 = t.values;
  }
  // Relu of |x| is x: states made non-negative so the copies are exact.
  for (float& v : h0) v = v < 0 ? -v : v;
  for (float& v : c0) v = v < 0 ? -v : v;
  graph.tensors = op.inputs;
  // The [2, 4] shapes match this golden's states: batch 2, state width 4.
  graph.tensors[10] = tensorF32("h0_raw", {2, 4}, h0);
  graph.tensors[11] = tensorF32("c0_raw", {2, 4}, c0);
  // h0 and c0 are NATIVE tensors written by the Relu nodes, so the Lstm reads its states from node
  // outputs and not from application buffers.
  graph.tensors.push_back(outputF32("h0", {2, 4}).as(UME_TENSOR_TYPE_NATIVE));
  graph.tensors.push_back(outputF32("c0", {2, 4}).as(UME_TENSOR_TYPE_NATIVE));
  for (const TensorSpec& out : op.outputs) graph.tensors.push_back(out);
  graph.tensors.push_back(outputF32("h0_after", {2, 4}));
  graph.tensors.push_back(outputF32("c0_after", {2, 4}));
  std::vector<std::string> lstmInputs;
  for (const TensorSpec& in : op.inputs) lstmInputs.push_back(in.name);
  // Only the two state slots are rewired; every other Lstm input keeps its STATIC or NULL tensor
  // from toOpCase.
  lstmInputs[10] = "h0";
  lstmInputs[11] = "c0";
  std::vector<std::string> lstmOutputs;
  for (const TensorSpec& out : op.outputs) lstmOutputs.push_back(out.name);
  // The after nodes read h0 and c0 only once the Lstm has run, because they come after it in this
  // list.
  graph.nodes = {
      {"relu_h", "Relu", {}, {"h0_raw"}, {"h0"}},    {"relu_c", "Relu", {}, {"c0_raw"}, {"c0"}},
      {"lstm", "Lstm", {}, lstmInputs, lstmOutputs}, {"after_h", "Relu", {}, {"h0"}, {"h0_after"}},
      {"after_c", "Relu", {}, {"c0"}, {"c0_after"}},
  };
  const RunResult r = runGraph(graph);
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(r.executionsAgree());
  // A tolerance of {0, 0} demands bit-exact copies.
  EXPECT_TRUE(nearFloats(r.output<float>("h0_after"), h0, {0, 0}));
  EXPECT_TRUE(nearFloats(r.output<float>("c0_after"), c0, {0, 0}));
}

}  // namespace
}  // namespace ume::test
