// The skeleton's state in one protection domain, under one mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/DspSkel/FlatDataRecords.hpp"
#include "Platform/DspSkel/GraphRunner.hpp"

namespace ume::dspskel {

struct PreparedGraph {
  GraphRecord record;
  std::vector<uint8_t> serialized;          // the graph record as received: what a context binary carries
  std::shared_ptr<IBackendRunner> backend;  // keeps the runner's backend alive
  std::unique_ptr<IGraphRunner> runner;
  std::mutex runMutex;  // the host runs one operation at a time on a graph; this keeps it so
};

struct SkelDomain {
  explicit SkelDomain(uint32_t domainId) : id(domainId) {}

  // Created on first need, in the execute mode of that moment.
  std::shared_ptr<IBackendRunner> backendRunner(std::string* message);

  const uint32_t id;
  std::mutex mutex;
  uint32_t backendInits = 0;
  BackendInitRecord initOptions{};
  uint32_t logLevel = 2;
  std::shared_ptr<IBackendRunner> backend;
  std::vector<OpPackageRecord> packages;
  std::map<uint32_t, std::vector<GraphConfigEntry>> contextConfigs;
  std::map<std::pair<uint32_t, std::string>, std::shared_ptr<PreparedGraph>> graphs;
  // The settings block last voted for each power config id (0: the
  // default perf context); a destroy record drops its id.
  std::map<uint32_t, std::vector<uint8_t>> perfContexts;
};

struct RunBuffers {
  ByteView input;
  MutableView inout;
  MutableView output;
};

// Handles one request record; returns the skeleton status and, on failure,
// the reason in message. Malformed records end in DSP_SKEL_MALFORMED_RECORD.
uint32_t handleRequest(SkelDomain& domain, const RunBuffers& buffers, std::string* message);

}  // namespace ume::dspskel
