// Blocks of the graph calls and the two tensor-creation calls.
#include <string>
#include <vector>

#include "Tools/Saver/CodeText.hpp"
#include "Tools/Saver/OpConfigWriter.hpp"
#include "Tools/Saver/RecordedBlock.hpp"
#include "Tools/Saver/RecorderHandles.hpp"
#include "Tools/Saver/Recorders.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "Tools/Saver/TensorWriter.hpp"
#include "common/RecordFields.hpp"

namespace ume::saver {

namespace {

// Compared with saver.getBackendId() below only to choose the error message for a custom config
// with a non-null customConfig. Both of these values end in UME_GRAPH_ERROR_INVALID_ARGUMENT, as
// does any other nonzero ID.
constexpr uint32_t kSaverBackendIdValue = 2;
constexpr uint32_t kCpuBackendIdValue = 3;

// Declares one UmeGraph_Config_t in the replay source and appends its address text to elements. On
// an error it returns that code and appends nothing. Only the priority option and a custom option
// with a null customConfig produce a declaration.
uint64_t writeGraphConfig(Saver& saver, const SaverGraph& graph, const UmeGraph_Config_t& config,
                          std::vector<std::string>& elements, CodeStream& s) {
  std::string variable;
  switch (fieldWord(config.option)) {
    case UME_GRAPH_CONFIG_OPTION_CUSTOM:
      // A null customConfig needs no backend-specific parsing, so it is declared with an explicit
      // NULL member whatever the backend ID.
      if (config.customConfig == nullptr) {
        variable = saver.makeVariableName(graph.name() + "_customConfig");
        declareStruct(s, "UmeGraph_Config_t", variable, {"UME_GRAPH_CONFIG_OPTION_CUSTOM", ".customConfig=NULL"});
        break;
      }
      switch (saver.getBackendId()) {
        case 0: warnCustomConfigWithoutBackendId(); return UME_SUCCESS;
        case kSaverBackendIdValue:
          saverLog(UME_LOG_LEVEL_ERROR,
                   "Saver backend ID was provided and a custom config was passed to UmeBackend_Initialize(). Saver "
                   "does not support custom configs.");
          return UME_GRAPH_ERROR_INVALID_ARGUMENT;
        case kCpuBackendIdValue:
          saverLog(UME_LOG_LEVEL_ERROR,
                   "CPU backend ID was provided and a custom config was passed to UmeBackend_Initialize(). CPU does "
                   "not support custom configs.");
          return UME_GRAPH_ERROR_INVALID_ARGUMENT;
        default:
          saverLog(UME_LOG_LEVEL_ERROR, "Unknown or unsupported backend ID provided: %ld",
                   static_cast<long>(saver.getBackendId()));
          return UME_GRAPH_ERROR_INVALID_ARGUMENT;
      }
    case UME_GRAPH_CONFIG_OPTION_PRIORITY:
      // Example: graph "g" with priority 2 gives a variable made from "g_priority" whose
      // initializers are the option constant and ".priority=(Ume_Priority_t)2".
      variable = saver.makeVariableName(graph.name() + "_priority");
      declareStruct(s, "UmeGraph_Config_t", variable,
                    {"UME_GRAPH_CONFIG_OPTION_PRIORITY",
                     ".priority=(Ume_Priority_t)" + toText(static_cast<int32_t>(fieldWord(config.priority)))});
      break;
    default:
      saverLog(UME_LOG_LEVEL_ERROR, "Unknown config option provided: %ld", static_cast<long>(fieldWord(config.option)));
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  elements.push_back("&" + variable);
  return UME_SUCCESS;
}

// The config records, each followed by an empty line, and the elements of
// their null-terminated array.
uint64_t writeGraphConfigList(Saver& saver, const SaverGraph& graph, const UmeGraph_Config_t** config, CodeStream& s,
                              std::vector<std::string>& elements) {
  // A null config pointer skips the loop, so the list is just the terminating "NULL". Otherwise
  // entries are read until the first null one, and the first failing entry stops the walk with its
  // status.
  for (const UmeGraph_Config_t* const* entry = config; entry != nullptr && *entry != nullptr; ++entry) {
    if (const uint64_t status = writeGraphConfig(saver, graph, **entry, elements, s)) return status;
    s.writeBlankLine();
  }
  elements.push_back("NULL");
  return UME_SUCCESS;
}

}  // namespace

Ume_ErrorHandle_t recordGraphCreate(Saver& saver, SaverGraph& graph, const UmeGraph_Config_t** config,
                                    const std::string& contextVariable) {
  RecordedBlock block(saver, UME_GRAPH_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  CodeStream& s = block.stream();
  std::vector<std::string> elements;
  // The config structs must be in the stream before the array that takes their addresses, so the
  // list is written first and the array is declared after it.
  if (const uint64_t status = writeGraphConfigList(saver, graph, config, s, elements)) return status;
  const std::string array = saver.makeVariableName(graph.name() + "_config");
  declareArray(s, "const UmeGraph_Config_t*", array, elements);
  declareVariable(s, "Ume_GraphHandle_t", graph.name());
  const uint64_t status =
      block.finish("graphCreate", {contextVariable, cStringLiteral(graph.graphName()), array, "&" + graph.name()});
  // Marks the handle variable as declared only when the block was accepted; a failed block leaves
  // the flag as it was.
  if (status == UME_SUCCESS) graph.handleDeclared = true;
  return status;
}

// Unlike creation, the array is passed to graphSetConfig under the existing graph variable, and no
// handle is declared or flagged.
Ume_ErrorHandle_t recordGraphSetConfig(Saver& saver, SaverGraph& graph, const UmeGraph_Config_t** config) {
  RecordedBlock block(saver, UME_GRAPH_ERROR_INVALID_ARGUMENT, kGraphConfigWriteFailed);
  CodeStream& s = block.stream();
  std::vector<std::string> elements;
  if (const uint64_t status = writeGraphConfigList(saver, graph, config, s, elements)) return status;
  const std::string array = saver.makeVariableName(graph.name() + "_config");
  declareArray(s, "const UmeGraph_Config_t*", array, elements);
  return block.finish("graphSetConfig", {graph.name(), array});
}

Ume_ErrorHandle_t recordGraphCreateSubgraph(Saver& saver, SaverGraph& subgraph, const std::string& parentVariable) {
  RecordedBlock block(saver, UME_GRAPH_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  // The subgraph gets its own handle variable; the parent is referred to only by the variable text
  // the caller passes in.
  declareVariable(block.stream(), "Ume_GraphHandle_t", subgraph.name());
  const uint64_t status = block.finish("graphCreateSubgraph",
                                       {parentVariable, cStringLiteral(subgraph.graphName()), "&" + subgraph.name()});
  if (status == UME_SUCCESS) subgraph.handleDeclared = true;
  return status;
}

Ume_ErrorHandle_t recordGraphRetrieve(Saver& saver, SaverContext& context, SaverGraph& graph, const char* graphName,
                                      bool handleDeclared) {
  RecordedBlock block(saver, UME_GRAPH_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  // With handleDeclared true the block reuses the existing variable and writes only the call.
  if (!handleDeclared) declareVariable(block.stream(), "Ume_GraphHandle_t", graph.name());
  const uint64_t status =
      block.finish("graphRetrieve", {context.name(), cStringLiteral(graphName), "&" + graph.name()});
  // Declared once: a second retrieve of the same graph must not redeclare it.
  if (status == UME_SUCCESS) graph.handleDeclared = true;
  return status;
}

Ume_ErrorHandle_t recordGraphAddNode(Saver& saver, SaverGraph& graph, const Ume_OpConfig_t& opConfig) {
  RecordedBlock block(saver, UME_GRAPH_ERROR_INVALID_ARGUMENT, kBackendWriteFailed);
  // Only a version-1 config carries a name. Any other version, or a null name, falls back to the
  // base "opConfig"; otherwise graph "g" with op "conv 1" builds its base from "g_" plus
  // sanitizeIdentifier("conv 1").
  const char* opName = isOpConfigV1(opConfig) ? opConfig.v1.name : nullptr;
  const std::string variable =
      saver.makeVariableName(graph.name() + "_" + (opName != nullptr ? sanitizeIdentifier(opName) : "opConfig"));
  // The op config's declarations go into the block's stream ahead of the call that names them. Any
  // write error returns its status in place of finishing the block.
  if (const uint64_t status = writeOpConfig(saver, opConfig, variable, block.stream(), &graph)) return status;
  return block.finish("graphAddNode", {graph.name(), variable});
}

Ume_ErrorHandle_t recordGraphFinalize(Saver& saver, SaverGraph& graph, Ume_ProfileHandle_t profile,
                                      Ume_SignalHandle_t) {
  RecordedBlock block(saver, UME_GRAPH_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  // The signal argument is never recorded: the call always gets kNullHandleText in its place, and
  // the profile goes through profileText.
  return block.finish("graphFinalize", {graph.name(), profileText(saver, profile), kNullHandleText});
}

Ume_ErrorHandle_t recordGraphExecute(Saver& saver, SaverGraph& graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                                     Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                                     Ume_SignalHandle_t) {
  RecordedBlock block(saver, UME_GRAPH_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  CodeStream& s = block.stream();
  // Number of executes already recorded for this graph, built into every tensor and array name so
  // repeated executes do not collide. For example, on the third recorded execute of graph "g", the
  // first input's base is "g_inputTensor_2_0".
  const std::string k = toText(static_cast<int32_t>(graph.executeCount));
  auto writeList = [&](const Ume_Tensor_t* tensors, uint32_t count, const char* kind, std::vector<std::string>& names) {
    for (uint32_t i = 0; i < count; ++i) {
      names.push_back(saver.makeUniqueName(graph.name() + "_" + kind + "Tensor_" + k + "_" + toText(i)));
      // The lambda stops at the first tensor that fails and discards writeTensor's status. The
      // caller reports every such failure as UME_GRAPH_ERROR_INVALID_TENSOR.
      if (writeTensor(saver, tensors[i], names.back(), s, "fp", &graph) != UME_SUCCESS) return false;
      s.writeBlankLine();
    }
    return true;
  };
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  // Short-circuit: outputs are not written at all when an input tensor fails.
  if (!writeList(inputs, numInputs, "input", inputNames) || !writeList(outputs, numOutputs, "output", outputNames)) {
    return UME_GRAPH_ERROR_INVALID_TENSOR;
  }
  // A node or tensor named like these would otherwise hold them already.
  const std::string inputArray = saver.makeUniqueName(graph.name() + "_inputTensors_" + k);
  const std::string outputArray = saver.makeUniqueName(graph.name() + "_outputTensors_" + k);
  // The arrays name tensors declared above, so they come after both lists; numInputs and
  // numOutputs are passed beside them as the counts.
  declareArray(s, "Ume_Tensor_t", inputArray, inputNames);
  declareArray(s, "Ume_Tensor_t", outputArray, outputNames);
  // Counted once recorded: a retry after a failure numbers as the first try.
  const uint64_t status =
      block.finish("graphExecute", {graph.name(), inputArray, toText(numInputs), outputArray, toText(numOutputs),
                                    profileText(saver, profile), kNullHandleText});
  if (status == UME_SUCCESS) ++graph.executeCount;
  return status;
}

Ume_ErrorHandle_t recordTensorCreate(Saver& saver, const Ume_Tensor_t& tensor, TensorOwnerKind kind,
                                     const std::string& ownerVariable, const std::string& tensorVariable) {
  // No graph is passed to writeTensor here, unlike the graph-call tensors. The call name depends
  // only on whether the owner kind is Context.
  RecordedBlock block(saver, UME_TENSOR_ERROR_INVALID_TENSOR_PARAM, kContextWriteFailed);
  if (const uint64_t status = writeTensor(saver, tensor, tensorVariable, block.stream(), "fp", nullptr)) return status;
  return block.finish(kind == TensorOwnerKind::Context ? "tensorCreateContextTensor" : "tensorCreateGraphTensor",
                      {ownerVariable, "&" + tensorVariable});
}

}  // namespace ume::saver
