// RapidJSON's documents, buffers, writers, pointers and schema validators
// with an allocator that throws std::bad_alloc when the heap refuses.
// RapidJSON's own allocator hands a null block back and its callers write
// through it (a value's string, a stack's growth); thrown instead, the
// failure unwinds to the entry's boundary and becomes a status. Every JSON
// reader and writer of the tools uses these types.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <new>

namespace ume::json {

class CheckedAllocator {
public:
  static const bool kNeedFree = true;

  void* Malloc(size_t size) {
    if (size == 0) return nullptr;  // RapidJSON's convention for an empty block
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }

  // A failed growth leaves the original block to its owner.
  void* Realloc(void* original, size_t, size_t newSize) {
    if (newSize == 0) {
      std::free(original);
      return nullptr;
    }
    void* block = std::realloc(original, newSize);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }

  static void Free(void* block) { std::free(block); }
};

using Encoding = rapidjson::UTF8<>;
using PoolAllocator = rapidjson::MemoryPoolAllocator<CheckedAllocator>;
using Value = rapidjson::GenericValue<Encoding, PoolAllocator>;
using Document = rapidjson::GenericDocument<Encoding, PoolAllocator, CheckedAllocator>;
using StringBuffer = rapidjson::GenericStringBuffer<Encoding, CheckedAllocator>;
using Pointer = rapidjson::GenericPointer<Value, CheckedAllocator>;
// A schema document takes its schemas from a pool the caller owns: RapidJSON
// frees them only in the document's destructor, which a constructor that
// throws part way never reaches, while the pool gives every block back.
using SchemaDocument = rapidjson::GenericSchemaDocument<Value, PoolAllocator>;
using SchemaValidator =
    rapidjson::GenericSchemaValidator<SchemaDocument, rapidjson::BaseReaderHandler<Encoding>, CheckedAllocator>;
template <typename OutputStream>
using Writer = rapidjson::Writer<OutputStream, Encoding, Encoding, CheckedAllocator>;
template <typename OutputStream>
using PrettyWriter = rapidjson::PrettyWriter<OutputStream, Encoding, Encoding, CheckedAllocator>;

}  // namespace ume::json
