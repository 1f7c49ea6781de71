// Base of the task objects that task-based kernel drivers build and hand,
// one per index, to a parallel loop.
#pragma once

namespace tflite::cpu_backend_threadpool {

class Task {
public:
  virtual ~Task() = default;
  virtual void Run() = 0;
};

}  // namespace tflite::cpu_backend_threadpool

// Kernel code names the task base by the matrix engine's name.
namespace ruy {
using Task = tflite::cpu_backend_threadpool::Task;
}  // namespace ruy
