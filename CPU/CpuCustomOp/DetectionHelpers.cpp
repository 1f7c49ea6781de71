/*
 * Keeps a bounded pool of the highest-scoring (box, class) pairs in a min-heap and hands them out
 * best first through a stack. A per-pair byte marks pairs that are in the heap or already handed
 * out. When the caller rescans, only pairs that were evicted can enter again. The caller must call
 * reset before each batch, then repeat offer for every pair of a scan, drain, and hasNext/next
 * until the stack is empty. Also resizes outputs from a list of dimensions.
 */
#include "CPU/CpuCustomOp/DetectionHelpers.hpp"

namespace tflite::ops::custom::detection {

namespace {

// Min-heap order: the lowest score on top.
bool higherScore(const Candidate& a, const Candidate& b) { return a.score > b.score; }

}  // namespace

void CandidatePool::reset(size_t capacity, size_t numBoxes, size_t numClasses) {
  // Capacity and class count are raised to 1, so the heap always takes at least one pair and the
  // mark index stays box * numClasses + cls.
  m_capacity = std::max<size_t>(capacity, 1);
  m_numClasses = std::max<size_t>(numClasses, 1);
  m_heap.clear();
  m_heap.reserve(m_capacity);
  m_stack.clear();
  m_queued.assign(numBoxes * m_numClasses, 0);
}

void CandidatePool::offer(float score, int32_t cls, int32_t box) {
  uint8_t& mark = queued(box, cls);
  if (mark != 0) return;
  if (m_heap.size() < m_capacity) {
    m_heap.push_back({score, cls, box});
    std::push_heap(m_heap.begin(), m_heap.end(), higherScore);
    mark = 1;
    return;
  }
  // A full heap admits only a strictly higher score than its lowest one: ties keep the earlier
  // pair and NaN never enters.
  if (!(score > m_heap.front().score)) return;
  std::pop_heap(m_heap.begin(), m_heap.end(), higherScore);
  // The evicted pair loses its mark, so a later scan can offer it again.
  queued(m_heap.back().box, m_heap.back().cls) = 0;
  m_heap.back() = {score, cls, box};
  std::push_heap(m_heap.begin(), m_heap.end(), higherScore);
  mark = 1;
}

bool CandidatePool::drain() {
  if (m_heap.empty()) return false;
  // Taking the lowest first leaves the highest on top of the stack.
  while (!m_heap.empty()) {
    std::pop_heap(m_heap.begin(), m_heap.end(), higherScore);
    // Drained pairs keep their marks, so rescans never return them.
    m_stack.push_back(m_heap.back());
    m_heap.pop_back();
  }
  return true;
}

Candidate CandidatePool::next() {
  // Precondition: hasNext().
  const Candidate top = m_stack.back();
  m_stack.pop_back();
  return top;
}

TfLiteStatus resizeOutput(TfLiteContext* context, TfLiteTensor* tensor, std::initializer_list<int> dims) {
  TfLiteIntArray* shape = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
  if (shape == nullptr) return kTfLiteError;
  int i = 0;
  for (int d : dims) shape->data[i++] = d;
  return context->ResizeTensor(context, tensor, shape);
}

}  // namespace tflite::ops::custom::detection
