// The part of the interface table that the full backends (CPU and DSP) fill
// alike: each slot listed here takes the backend's API entry of the same name
// (both descriptor slots take graphDescriptors), the error text comes from
// the shared status table, and subgraphs and the reserved error slots answer
// UME_COMMON_ERROR_NOT_SUPPORTED. A backend fills its other slots after this.
#pragma once

#include "api/UmeInterface.h"
#include "common/ErrorText.hpp"
#include "common/NotSupported.hpp"

// `entries` is the namespace that holds the backend's API entries.
#define UME_FILL_BACKEND_SHARED_SLOTS(table, entries)                                  \
  do {                                                                                 \
    (table).propertyHasCapability = entries::propertyHasCapability;                    \
    (table).backendCreate = entries::backendCreate;                                    \
    (table).backendSetConfig = entries::backendSetConfig;                              \
    (table).backendGetApiVersion = entries::backendGetApiVersion;                      \
    (table).backendGetBuildId = entries::backendGetBuildId;                            \
    (table).backendRegisterOpPackage = entries::backendRegisterOpPackage;              \
    (table).backendGetSupportedOperations = entries::backendGetSupportedOperations;    \
    (table).backendValidateOpConfig = entries::backendValidateOpConfig;                \
    (table).backendFree = entries::backendFree;                                        \
    (table).contextCreate = entries::contextCreate;                                    \
    (table).contextGetBinarySize = entries::contextGetBinarySize;                      \
    (table).contextGetBinary = entries::contextGetBinary;                              \
    (table).contextCreateFromBinary = entries::contextCreateFromBinary;                \
    (table).contextFree = entries::contextFree;                                        \
    (table).graphCreate = entries::graphCreate;                                        \
    (table).graphCreateSubgraph = ::ume::notSupportedFor((table).graphCreateSubgraph); \
    (table).graphSetConfig = entries::graphSetConfig;                                  \
    (table).graphAddNode = entries::graphAddNode;                                      \
    (table).graphFinalize = entries::graphFinalize;                                    \
    (table).graphRetrieve = entries::graphRetrieve;                                    \
    (table).graphExecute = entries::graphExecute;                                      \
    (table).graphExecuteAsync = entries::graphExecuteAsync;                            \
    (table).tensorCreateContextTensor = entries::tensorCreateContextTensor;            \
    (table).tensorCreateGraphTensor = entries::tensorCreateGraphTensor;                \
    (table).logCreate = entries::logCreate;                                            \
    (table).logSetLevel = entries::logSetLevel;                                        \
    (table).logFree = entries::logFree;                                                \
    (table).profileCreate = entries::profileCreate;                                    \
    (table).profileSetConfig = entries::profileSetConfig;                              \
    (table).profileGetEvents = entries::profileGetEvents;                              \
    (table).profileGetSubEvents = entries::profileGetSubEvents;                        \
    (table).profileGetEventData = entries::profileGetEventData;                        \
    (table).profileFree = entries::profileFree;                                        \
    (table).errorGetMessage = ::ume::errorGetMessage;                                  \
    (table).errorReserved1 = ::ume::notSupportedFor((table).errorReserved1);           \
    (table).errorReserved2 = ::ume::notSupportedFor((table).errorReserved2);           \
    (table).graphPrepareDescriptors = entries::graphDescriptors;                       \
    (table).graphReleaseDescriptors = entries::graphDescriptors;                       \
    (table).graphGetProperty = entries::graphGetProperty;                              \
  } while (0)
