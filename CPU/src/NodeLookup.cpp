/*
 * Builds a node for an op config. The graph handle is resolved first, the requested package and
 * type are logged through the backend's log when there is one, and then the package name picks the
 * route: the built-in package goes to the op registry's factory, and any other name goes to the
 * backend's op package manager, whose package is wrapped in an op-package node. The exported entry
 * turns anything thrown on that path into a status, so callers only ever see statuses.
 */
#include "CPU/src/NodeLookup.hpp"

#include <exception>
#include <new>
#include <string>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/CpuContext.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuOpPackageMgr.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/OpPkgNode.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {

namespace {

// Null names become empty text, so the log call and the string conversions below never read
// through a null pointer.
const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

NodeResult createNodeUnchecked(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graphHandle) {
  // Every caller passes its own graph, but a stale handle must not be
  // followed into a context and backend that are gone.
  std::shared_ptr<CpuGraph> graph = lookupGraph(graphHandle);
  UME_API_ENSURE(graph, "umeGraph", UME_GRAPH_ERROR_INVALID_HANDLE);
  // Only version-1 configs are understood, and this is checked before any v1 field is read.
  if (opConfig.version != UME_OPCONFIG_VERSION_1) return {UME_GRAPH_ERROR_INVALID_OP_CONFIG};
  const char* packageText = textOrEmpty(opConfig.v1.packageName);
  const char* typeText = textOrEmpty(opConfig.v1.typeName);
  std::shared_ptr<CpuContext> context = graph->getContext();
  // A graph with no context yields no backend. Logging is then skipped, and only the op-package
  // branch fails because of it.
  std::shared_ptr<CpuBackend> backend = context ? context->getBackend() : nullptr;
  if (backend) {
    log::logMessage(backend->getLogHandle(), UME_LOG_LEVEL_DEBUG, "%s OpPackage-Name : %s Node-Type : %s",
                    "ume::cpu::NodeFactory::getNode", packageText, typeText);
  }
  const std::string typeName = typeText;
  const std::string packageName = packageText;

  if (packageName == UME_OP_PACKAGE_NAME_BUILTIN) {
    util::Return<OpFactory> factory = getOpFactory(getOpRegistry(), typeName);
    // A failed lookup and a registered but null factory both report the type as not supported.
    if (factory.status != UME_SUCCESS || !factory.value) return {UME_COMMON_ERROR_NOT_SUPPORTED};
    return factory.value(opConfig, graphHandle);
  }
  if (!backend || !backend->getOpPackageMgr()) return {UME_COMMON_ERROR_MEM_ALLOC};
  util::Return<std::shared_ptr<CpuOpPackage>> package = backend->getOpPackageMgr()->findByName(packageName);
  // The package manager's own status is passed through unchanged.
  if (package.status != UME_SUCCESS) return {package.status};
  return makeOpPkgNode(opConfig, package.value, graphHandle);
}

}  // namespace

NodeResult lookupAndCreateNode(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  // Nothing thrown while a node is built (allocation failures included)
  // crosses the node layer.
  try {
    NodeResult result = createNodeUnchecked(opConfig, graph);
    // A failure is returned as a fresh result that holds only the status, so any node that came
    // with a failing status is dropped.
    if (result.status != UME_SUCCESS) return {result.status};
    return result;
  } catch (const std::bad_alloc&) {
    return {UME_COMMON_ERROR_MEM_ALLOC};
  } catch (...) {
    // Any other exception is reported as an invalid argument.
    return {UME_GRAPH_ERROR_INVALID_ARGUMENT};
  }
}

}  // namespace ume::cpu
