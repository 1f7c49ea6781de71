/*
 * Builds the float and fixed-point check maps by running every op family's table function with the
 * wanted row kind. Each table enters its own rows into one shared map.
 */
#include "CPU/opsupport/CheckMaps.hpp"

#include "CPU/opsupport/SupportTables.hpp"

namespace ume::cpu {

namespace {

// Every support table, one per op family.
using EnterRowsFn = void (*)(core::OpValidatorMap&, opsupport::RowKind);
constexpr EnterRowsFn kSupportTables[] = {
    &opsupport::enterConvPoolDenseActivationRows, &opsupport::enterElementWiseMathQuantizationRows,
    &opsupport::enterTensorManipulationRows,      &opsupport::enterReductionNormalizationRecurrentRows,
    &opsupport::enterDetectionRoiImageRows,
};

std::unique_ptr<core::OpValidatorMap> createCheckMap(opsupport::RowKind kind) {
  auto map = std::make_unique<core::OpValidatorMap>();
  // The tables run in array order, each adding the rows of its op types for the given kind.
  for (EnterRowsFn enterRows : kSupportTables) enterRows(*map, kind);
  return map;
}

}  // namespace

std::unique_ptr<core::OpValidatorMap> createFloatCheckMap() { return createCheckMap(opsupport::RowKind::Float); }

std::unique_ptr<core::OpValidatorMap> createQuantizedCheckMap() {
  return createCheckMap(opsupport::RowKind::Quantized);
}

}  // namespace ume::cpu
