// The one place where an exception thrown inside a library stops. Every
// exported C entry (an interface-table slot, a plug-in's create/destroy, a
// stub's loader) runs its body through runAtBoundary, so a failed
// allocation or any other throw becomes the entry's own failure answer
// instead of std::terminate in the application. The body must leave its
// objects as they were when it throws; the boundary only turns the throw
// into an answer.
#pragma once

#include <new>
#include <type_traits>

#include "api/UmeError.h"

namespace ume {

// What an entry that threw answers, by its return type: a status entry
// UME_COMMON_ERROR_MEM_ALLOC for a failed allocation and
// UME_COMMON_ERROR_GENERAL for anything else, a plug-in's bool false, a
// created object null. An entry with another answer passes its own policy
// (a struct with static memory() and other()).
template <typename R>
struct BoundaryAnswer {
  static_assert(std::is_same_v<R, Ume_ErrorHandle_t>, "give this entry's failure answer as a policy");
  static R memory() noexcept { return UME_COMMON_ERROR_MEM_ALLOC; }
  static R other() noexcept { return UME_COMMON_ERROR_GENERAL; }
};
template <>
struct BoundaryAnswer<bool> {
  static bool memory() noexcept { return false; }
  static bool other() noexcept { return false; }
};
template <typename T>
struct BoundaryAnswer<T*> {
  static T* memory() noexcept { return nullptr; }
  static T* other() noexcept { return nullptr; }
};
template <>
struct BoundaryAnswer<void> {
  static void memory() noexcept {}
  static void other() noexcept {}
};

template <typename Answer = void, typename Body>
auto runAtBoundary(Body&& body) noexcept -> decltype(body()) {
  using R = decltype(body());
  using A = std::conditional_t<std::is_void_v<Answer>, BoundaryAnswer<R>, Answer>;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return A::memory();
  } catch (...) {
    return A::other();
  }
}

// AtBoundary<&f>::call has f's signature and runs f at the boundary.
template <auto Entry, typename Answer = void, typename Fn = decltype(Entry)>
struct AtBoundary;
template <auto Entry, typename Answer, typename R, typename... Args>
struct AtBoundary<Entry, Answer, R (*)(Args...)> {
  static R call(Args... args) noexcept {
    return runAtBoundary<Answer>([&]() -> R { return Entry(args...); });
  }
};

}  // namespace ume
