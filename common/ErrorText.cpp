/*
 * Turns a status code into a fixed message: a constant table pairs each code with text that begins
 * with the code's own name, findErrorText scans it by the status's low 16 bits, and
 * errorGetMessage wraps that scan as the entry the backends install in their errorGetMessage slot.
 * errorTextTable hands out the same rows to callers that walk them all. Nothing is written after
 * static initialization, so every call only reads constant data.
 */
#include "common/ErrorText.hpp"

#include <iterator>

#include "api/UmeError.h"

namespace ume {

namespace {

// Each row's text is the code's name, a colon and the message, joined by string-literal
// concatenation: UME_ROW(UME_MEM_ERROR_MAPPING, "Failed to map the memory") yields
// "UME_MEM_ERROR_MAPPING: Failed to map the memory". The name comes from # on the macro argument,
// which is not expanded first, so the spelling stays the symbolic name even when the code is
// itself a macro. This keeps rows sharing a message, such as the several "Invalid function
// argument", distinguishable.
#define UME_ROW(code, message) \
  { code, #code ": " message }

// Row order matters only for duplicates: the lookup returns the first row whose code matches, so a
// code listed twice always gets its earlier text. UME_SUCCESS is written without the macro and
// carries just its name. The array has static storage, so pointers to its texts stay valid for the
// life of the program.
const ErrorTextRow kRows[] = {
    {UME_SUCCESS, "UME_SUCCESS"},
    UME_ROW(UME_COMMON_ERROR_NOT_SUPPORTED, "API or feature is not supported by implementation."),
    UME_ROW(UME_COMMON_ERROR_MEM_ALLOC, "Memory allocation related error."),
    UME_ROW(UME_COMMON_ERROR_SYSTEM, "System error."),
    UME_ROW(UME_COMMON_ERROR_INVALID_ARGUMENT, "Invalid function argument"),
    UME_ROW(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED, "Illegal operation or sequence of operations"),
    UME_ROW(UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED, "Attempt to use UME API on an unsupported platform"),
    UME_ROW(UME_COMMON_ERROR_SYSTEM_COMMUNICATION, "Communication error with the system or a remote processor"),
    UME_ROW(UME_COMMON_ERROR_INCOMPATIBLE_BINARIES, "Loaded libraries are of incompatible versions"),
    UME_ROW(UME_COMMON_ERROR_LOADING_BINARIES, "Failed to load a dependent library"),
    UME_ROW(UME_COMMON_ERROR_RESOURCE_UNAVAILABLE, "A required resource is unavailable"),
    UME_ROW(UME_COMMON_ERROR_GENERAL, "General error, which has not been identified as any other error type."),
    UME_ROW(UME_PROPERTY_ERROR_UNKNOWN_KEY, "Backend did not recognize the property key."),
    UME_ROW(UME_OP_PACKAGE_ERROR_LIBRARY_ALREADY_INITIALIZED, "Op package library is already initialized"),
    UME_ROW(UME_OP_PACKAGE_ERROR_LIBRARY_NOT_INITIALIZED, "Op package library is not initialized"),
    UME_ROW(UME_OP_PACKAGE_ERROR_INVALID_HANDLE, "Invalid op package handle"),
    UME_ROW(UME_OP_PACKAGE_ERROR_INVALID_INFRASTRUCTURE,
            "Invalid infrastructure object used in initializing op package"),
    UME_ROW(UME_OP_PACKAGE_ERROR_INVALID_INFO, "Invalid op package info object used in initializing op package"),
    UME_ROW(UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE, "Op configuration failed validation"),
    UME_ROW(UME_OP_PACKAGE_ERROR_INVALID_ARGUMENT, "Invalid function argument"),
    UME_ROW(UME_BACKEND_ERROR_CANNOT_INITIALIZE, "Backend failed to initialize"),
    UME_ROW(UME_BACKEND_ERROR_TERMINATE_FAILED, "Failed to terminate backend"),
    UME_ROW(UME_BACKEND_ERROR_NOT_SUPPORTED, "Backend does not support requested functionality"),
    UME_ROW(UME_BACKEND_ERROR_INVALID_ARGUMENT, "Invalid function argument"),
    UME_ROW(UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND, "Could not find specified op package"),
    UME_ROW(UME_BACKEND_ERROR_OP_PACKAGE_IF_PROVIDER_NOT_FOUND,
            "Could not load interface provider from op package library"),
    UME_ROW(UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED, "Failed to register op package"),
    UME_ROW(UME_BACKEND_ERROR_OP_PACKAGE_UNSUPPORTED_VERSION,
            "Backend does not support the op config's interface version"),
    UME_ROW(UME_BACKEND_ERROR_OP_PACKAGE_DUPLICATE,
            "Op package with the same name and operations is already registered"),
    UME_ROW(UME_BACKEND_ERROR_INCONSISTENT_CONFIG, "Inconsistent backend configuration"),
    UME_ROW(UME_BACKEND_ERROR_INVALID_HANDLE, "Invalid backend handle"),
    UME_ROW(UME_BACKEND_ERROR_INVALID_CONFIG, "Invalid config"),
    UME_ROW(UME_CONTEXT_ERROR_INVALID_ARGUMENT, "An argument to UME context API is deemed invalid by a backend"),
    UME_ROW(UME_CONTEXT_ERROR_CTX_DOES_NOT_EXIST, "The context does not exist"),
    UME_ROW(UME_CONTEXT_ERROR_INVALID_HANDLE, "Invalid/NULL UME context handle"),
    UME_ROW(UME_CONTEXT_ERROR_NOT_FINALIZED, "Attempt to use a context whose graphs are not finalized"),
    UME_ROW(UME_CONTEXT_ERROR_BINARY_VERSION, "Context binary version is not supported"),
    UME_ROW(UME_CONTEXT_ERROR_CREATE_FROM_BINARY, "Failed to create a context from a binary"),
    UME_ROW(UME_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED, "Failed to get the size of the context binary"),
    UME_ROW(UME_CONTEXT_ERROR_GET_BINARY_FAILED, "Failed to get the context binary"),
    UME_ROW(UME_CONTEXT_ERROR_BINARY_CONFIGURATION, "Invalid configuration of the context binary"),
    UME_ROW(UME_CONTEXT_ERROR_SET_PROFILE, "Failed to set the profile of the context"),
    UME_ROW(UME_CONTEXT_ERROR_INVALID_CONFIG, "Invalid context config"),
    UME_ROW(UME_CONTEXT_ERROR_BINARY_SUBOPTIMAL, "The context binary is suboptimal for this platform"),
    UME_ROW(UME_GRAPH_ERROR_INVALID_ARGUMENT, "An argument to UME API is deemed invalid by a backend"),
    UME_ROW(UME_GRAPH_ERROR_INVALID_HANDLE, "Invalid graph handle"),
    UME_ROW(UME_GRAPH_ERROR_GRAPH_DOES_NOT_EXIST, "No graph with specified info is registered in the backend"),
    UME_ROW(UME_GRAPH_ERROR_INVALID_NAME, "Invalid or duplicate graph name"),
    UME_ROW(UME_GRAPH_ERROR_INVALID_TENSOR, "Invalid or NULL UME tensor"),
    UME_ROW(UME_GRAPH_ERROR_INVALID_OP_CONFIG, "Some elements in the op config data are invalid"),
    UME_ROW(UME_GRAPH_ERROR_SET_PROFILE, "Failed to set the profile of the graph"),
    UME_ROW(UME_GRAPH_ERROR_UNCONNECTED_NODE, "Node added before its dependent node(s)"),
    UME_ROW(UME_GRAPH_ERROR_CREATE_FAILED, "Graph creation failed"),
    UME_ROW(UME_GRAPH_ERROR_OPTIMIZATION_FAILED, "Graph optimization failed"),
    UME_ROW(UME_GRAPH_ERROR_FINALIZE_FAILED, "Graph finalize failed"),
    UME_ROW(UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED, "Attempt to execute graph before finalizing it"),
    UME_ROW(UME_GRAPH_ERROR_GRAPH_FINALIZED, "Attempt to modify graph after finalizing it"),
    UME_ROW(UME_GRAPH_ERROR_EXECUTION_ASYNC_FIFO_FULL, "Asynchronous execution queue is full"),
    UME_ROW(UME_GRAPH_ERROR_SIGNAL_IN_USE, "Signal is already in use by another call"),
    UME_ROW(UME_GRAPH_ERROR_ABORTED, "Graph call was aborted"),
    UME_ROW(UME_GRAPH_ERROR_PROFILE_IN_USE, "Profile is already in use by another graph"),
    UME_ROW(UME_GRAPH_ERROR_TIMED_OUT, "Graph call timed out"),
    UME_ROW(UME_GRAPH_ERROR_SUBGRAPH, "Operation is not permitted on a subgraph"),
    UME_ROW(UME_GRAPH_ERROR_DISABLED, "Graph is disabled"),
    UME_ROW(UME_TENSOR_ERROR_INVALID_HANDLE, "Invalid context/graph handle in creating tensor."),
    UME_ROW(UME_TENSOR_ERROR_DOES_NOT_EXIST, "Tensor does not exist."),
    UME_ROW(UME_TENSOR_ERROR_ALREADY_EXISTS, "Tensor already exists."),
    UME_ROW(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM, "Invalid tensor param."),
    UME_ROW(UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM, "This tensor param is currently unsupported."),
    UME_ROW(UME_TENSOR_ERROR_NAME_HASH_COLLISION, "Tensor name collides with an existing tensor name."),
    UME_ROW(UME_MEM_ERROR_INVALID_ARGUMENT, "Invalid function argument"),
    UME_ROW(UME_MEM_ERROR_INVALID_HANDLE, "Invalid memory handle"),
    UME_ROW(UME_MEM_ERROR_ALREADY_REGISTERED, "Memory is already registered"),
    UME_ROW(UME_MEM_ERROR_MAPPING, "Failed to map the memory"),
    UME_ROW(UME_MEM_ERROR_INVALID_SHAPE, "Invalid memory shape"),
    UME_ROW(UME_MEM_ERROR_UNSUPPORTED_MEMTYPE, "Memory type is not supported"),
    UME_ROW(UME_SIGNAL_ERROR_SIGNAL_IN_USE, "Signal is already in use"),
    UME_ROW(UME_SIGNAL_ERROR_SIGNAL_IDLE, "Signal is idle"),
    UME_ROW(UME_SIGNAL_ERROR_INVALID_ARGUMENT, "Invalid function argument"),
    UME_ROW(UME_SIGNAL_ERROR_INVALID_HANDLE, "Invalid signal handle"),
    UME_ROW(UME_SIGNAL_ERROR_TIMEOUT, "Signal timed out"),
    UME_ROW(UME_SIGNAL_ERROR_INCOMPATIBLE_SIGNAL_TYPE, "Signal type is incompatible with the call"),
    UME_ROW(UME_ERROR_INVALID_ARGUMENT, "Invalid function argument"),
    UME_ROW(UME_ERROR_INVALID_ERROR_HANDLE, "Unrecognized or invalid error handle"),
    UME_ROW(UME_LOG_ERROR_INITIALIZATION, "Logging initialization failed"),
    UME_ROW(UME_LOG_ERROR_INVALID_ARGUMENT, "Invalid argument passed"),
    UME_ROW(UME_LOG_ERROR_INVALID_HANDLE, "Invalid log handle passed"),
    UME_ROW(UME_PROFILE_ERROR_INVALID_HANDLE, "Invalid/NULL UME profile handle"),
    UME_ROW(UME_PROFILE_ERROR_HANDLE_IN_USE, "Profile handle is in use"),
    UME_ROW(UME_PROFILE_ERROR_INCOMPATIBLE_EVENT, "Event is incompatible with API"),
    UME_ROW(UME_DEVICE_ERROR_INVALID_HANDLE, "Invalid device handle"),
    UME_ROW(UME_DEVICE_ERROR_INVALID_CONFIG, "Invalid device config"),
    UME_ROW(UME_DEVICE_ERROR_HARDWARE_UNAVAILABLE, "Hardware is unavailable"),
    UME_ROW(UME_DEVICE_ERROR_ASSOCIATED_TO_CONTEXT, "Device is associated to a context"),
};

#undef UME_ROW

// Pins the row count: adding or removing a row stops the build until this number changes too, and
// it is the count errorTextTable reports.
static_assert(std::size(kRows) == 94, "the status table has 94 rows");

}  // namespace

// Gives the whole table and, when rows is non-null, its length of 94; a null rows is allowed and
// only the pointer comes back. The rows live in static storage and are read in place, not freed.
const ErrorTextRow* errorTextTable(size_t* rows) {
  if (rows != nullptr) *rows = std::size(kRows);
  return kRows;
}

const char* findErrorText(Ume_ErrorHandle_t status) {
  // Only the low 16 bits take part and any bits above them are dropped, so a status of 0x00010002
  // is looked up as 0x0002, the same row as the bare code.
  const uint16_t code = static_cast<uint16_t>(status & 0xFFFFu);
  // A linear scan over the 94 rows; the first matching row wins.
  for (const ErrorTextRow& row : kRows) {
    if (row.code == code) return row.text;
  }
  // Null tells the caller the code has no row in the table.
  return nullptr;
}

Ume_ErrorHandle_t errorGetMessage(Ume_ErrorHandle_t errorHandle, const char** errorMessage) {
  // A null out-pointer is refused with UME_ERROR_INVALID_ARGUMENT before anything is written, and
  // the status itself is then never looked up.
  if (errorMessage == nullptr) return UME_ERROR_INVALID_ARGUMENT;
  *errorMessage = findErrorText(errorHandle);
  // Once the out-pointer is non-null it is always written: a known code gets static text and
  // UME_SUCCESS, so UME_SUCCESS itself yields "UME_SUCCESS"; an unknown code sets it to null and
  // returns UME_ERROR_INVALID_ERROR_HANDLE, so callers check the return before printing the text.
  return *errorMessage != nullptr ? UME_SUCCESS : UME_ERROR_INVALID_ERROR_HANDLE;
}

}  // namespace ume
