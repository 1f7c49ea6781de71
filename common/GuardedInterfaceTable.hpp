// An interface table whose every slot runs the backend's own slot at the
// entry boundary (common/EntryBoundary.hpp). A backend fills its table as
// before and hands out guardInterfaceTable<Tag>(), so no slot, whether an
// entry function, a lambda or a not-supported answer, can let an exception
// reach the application.
#pragma once

#include "api/UmeInterface.h"
#include "common/EntryBoundary.hpp"

namespace ume {

// Tag names the backend and gives its unguarded table:
//   struct Tag { static UME_INTERFACE_VER_TYPE makeTable(); };
// built once, on first use, with thread-safe initialisation.
template <typename Tag>
const UME_INTERFACE_VER_TYPE& innerInterfaceTable() {
  static const UME_INTERFACE_VER_TYPE table = Tag::makeTable();
  return table;
}

template <typename Tag, auto Slot, typename Fn>
struct SlotAtBoundary;
template <typename Tag, auto Slot, typename R, typename... Args>
struct SlotAtBoundary<Tag, Slot, R (*)(Args...)> {
  static R call(Args... args) noexcept {
    return runAtBoundary([&]() -> R { return (innerInterfaceTable<Tag>().*Slot)(args...); });
  }
};

template <typename Tag>
UME_INTERFACE_VER_TYPE guardInterfaceTable() {
  using T = UME_INTERFACE_VER_TYPE;
  const T& inner = innerInterfaceTable<Tag>();
  T guarded{};
#define UME_GUARD_SLOT(slot) \
  guarded.slot = inner.slot ? &SlotAtBoundary<Tag, &T::slot, decltype(T::slot)>::call : nullptr
  UME_GUARD_SLOT(propertyHasCapability);
  UME_GUARD_SLOT(backendCreate);
  UME_GUARD_SLOT(backendSetConfig);
  UME_GUARD_SLOT(backendGetApiVersion);
  UME_GUARD_SLOT(backendGetBuildId);
  UME_GUARD_SLOT(backendRegisterOpPackage);
  UME_GUARD_SLOT(backendGetSupportedOperations);
  UME_GUARD_SLOT(backendValidateOpConfig);
  UME_GUARD_SLOT(backendFree);
  UME_GUARD_SLOT(contextCreate);
  UME_GUARD_SLOT(contextSetConfig);
  UME_GUARD_SLOT(contextGetBinarySize);
  UME_GUARD_SLOT(contextGetBinary);
  UME_GUARD_SLOT(contextCreateFromBinary);
  UME_GUARD_SLOT(contextFree);
  UME_GUARD_SLOT(graphCreate);
  UME_GUARD_SLOT(graphCreateSubgraph);
  UME_GUARD_SLOT(graphSetConfig);
  UME_GUARD_SLOT(graphAddNode);
  UME_GUARD_SLOT(graphFinalize);
  UME_GUARD_SLOT(graphRetrieve);
  UME_GUARD_SLOT(graphExecute);
  UME_GUARD_SLOT(graphExecuteAsync);
  UME_GUARD_SLOT(tensorCreateContextTensor);
  UME_GUARD_SLOT(tensorCreateGraphTensor);
  UME_GUARD_SLOT(logCreate);
  UME_GUARD_SLOT(logSetLevel);
  UME_GUARD_SLOT(logFree);
  UME_GUARD_SLOT(profileCreate);
  UME_GUARD_SLOT(profileSetConfig);
  UME_GUARD_SLOT(profileGetEvents);
  UME_GUARD_SLOT(profileGetSubEvents);
  UME_GUARD_SLOT(profileGetEventData);
  UME_GUARD_SLOT(profileGetExtendedEventData);
  UME_GUARD_SLOT(profileFree);
  UME_GUARD_SLOT(memRegister);
  UME_GUARD_SLOT(memDeregister);
  UME_GUARD_SLOT(deviceGetPlatformInfo);
  UME_GUARD_SLOT(deviceFreePlatformInfo);
  UME_GUARD_SLOT(deviceGetInfrastructure);
  UME_GUARD_SLOT(deviceCreate);
  UME_GUARD_SLOT(deviceSetConfig);
  UME_GUARD_SLOT(deviceGetInfo);
  UME_GUARD_SLOT(deviceFree);
  UME_GUARD_SLOT(signalCreate);
  UME_GUARD_SLOT(signalSetConfig);
  UME_GUARD_SLOT(signalTrigger);
  UME_GUARD_SLOT(signalFree);
  UME_GUARD_SLOT(errorGetMessage);
  UME_GUARD_SLOT(errorReserved1);
  UME_GUARD_SLOT(errorReserved2);
  UME_GUARD_SLOT(graphPrepareDescriptors);
  UME_GUARD_SLOT(graphReleaseDescriptors);
  UME_GUARD_SLOT(graphGetProperty);
#undef UME_GUARD_SLOT
  // The two descriptor slots share one entry: so do their guards.
  if (inner.graphReleaseDescriptors == inner.graphPrepareDescriptors) {
    guarded.graphReleaseDescriptors = guarded.graphPrepareDescriptors;
  }
  static_assert(sizeof(T) == UME_INTERFACE_NUM_SLOTS * sizeof(void*), "a table of another size lists its slots above");
  return guarded;
}

}  // namespace ume
