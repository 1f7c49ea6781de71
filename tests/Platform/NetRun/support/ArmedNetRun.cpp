#include "support/ArmedNetRun.hpp"

#include <sstream>

#include "Platform/NetRun/NetRun.hpp"
#include "support/AllocationFailure.hpp"

namespace ume::test {

ArmedNetRunResult runNetRunArmed(const std::vector<std::string>& args, const std::function<void()>& arm) {
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The streams get their room before the failures start: a message the
  // runner writes must not be the allocation that fails.
  std::ostringstream out, err;
  out << "reserve" << std::string(1024, ' ');
  err << "reserve" << std::string(1024, ' ');
  out.str({});
  err.str({});
  arm();
  ArmedNetRunResult result;
  result.status = ::ume::tools::netrun::netRunMain(static_cast<int>(argv.size()), argv.data(), out, err);
  result.allocations = ::ume::testing::disarmAllocationFailure();
  result.err = err.str();
  return result;
}

}  // namespace ume::test
