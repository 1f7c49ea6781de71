#include "DSP/src/DspContext.hpp"

#include <atomic>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspRegistries.hpp"

namespace ume::dsp {

namespace {
std::atomic<uint32_t> g_contextCounter{0};
}  // namespace

DspContext::~DspContext() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_graphs.clear();
  m_contextTensors.clear();
}

uint32_t DspContext::assignContextId() {
  m_contextId = ++g_contextCounter;
  return 0;
}

uint32_t DspContext::addGraph(IDspGraph* graph) {
  const std::string name = graph->getName();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_graphs.count(name) != 0) {
    UME_DSP_LOGE("unable to find graph with name %s in context %u\n", name.c_str(), m_contextId);
    return 0xFFFFFFFF;
  }
  m_graphs.emplace(name, std::unique_ptr<IDspGraph>(graph));
  m_graphCount = m_graphs.size();
  UME_DSP_LOGI("graph %s has been added to context %u\n", name.c_str(), m_contextId);
  return 0;
}

IDspGraph* DspContext::getGraphByName(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_graphs.find(name);
  return it == m_graphs.end() ? nullptr : it->second.get();
}

void DspContext::removeGraph(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_graphs.erase(name);
  m_graphCount = m_graphs.size();
}

uint32_t DspContext::addContextTensor(IDspTensor* tensor) {
  const uint32_t id = tensor->getId();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_contextTensors.count(id) != 0) {
    UME_DSP_LOGE("tensor with id %llu already exist in context %u\n", static_cast<unsigned long long>(id),
                 m_contextId);
    return 0xFFFFFFFF;
  }
  m_contextTensors.emplace(id, std::unique_ptr<IDspTensor>(tensor));
  m_contextTensorCount = m_contextTensors.size();
  UME_DSP_LOGI("tensor id %llu has been added to context %u\n", static_cast<unsigned long long>(id), m_contextId);
  return 0;
}

IDspTensor* DspContext::getContextTensor(uint32_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_contextTensors.find(id);
  return it == m_contextTensors.end() ? nullptr : it->second.get();
}

std::vector<ContextConfigEntry> DspContext::getCustomConfig() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_customConfig;
}

uint32_t DspContext::updateCustomConfig(std::vector<ContextConfigEntry> entries) {
  if (entries.empty()) {
    UME_DSP_LOGE("Fail to updateCustomConfig to context %u\n", m_contextId);
    return 0xFFFFFFFF;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_customConfig = std::move(entries);
  return 0;
}

uint64_t registerDspContext(const std::shared_ptr<DspContext>& context) { return contextRegistry().insert(context); }

void unregisterDspContext(uint64_t handle) { contextRegistry().erase(handle); }

std::shared_ptr<DspContext> lookupDspContext(uint64_t handle) { return contextRegistry().lookup(handle); }

}  // namespace ume::dsp
