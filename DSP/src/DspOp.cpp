/*
 * Turns a DSP op into its flat op record and builds ops for the graph. The record size comes from
 * opRecordBytes over the input, output and parameter counts, passed through flatSizeField.
 * writeFlatData fills a 216-byte fixed part, then one 8-byte tensor id per input and output, then
 * one 88-byte entry per parameter. createDspOp fills a DspOpApi from the three lists and gives the
 * caller ownership.
 */
#include "DSP/src/DspOp.hpp"

#include <cstring>
#include <memory>
#include <new>

#include "DSP/src/DspLog.hpp"

namespace ume::dsp {

bool opRecordSizeFits(uint64_t inputs, uint64_t outputs, uint64_t params) {
  return flatSizeField(opRecordBytes(inputs, outputs, params)).has_value();
}

uint32_t DspOpApi::getFlatDataSize() const {
  // value_or(0) turns a size that overflows a u32 into 0, which writeFlatData then refuses.
  return flatSizeField(opRecordBytes(m_inputs.size(), m_outputs.size(), m_params.size())).value_or(0);
}

uint32_t DspOpApi::writeFlatData(void* buffer, uint32_t size) {
  const uint32_t expected = getFlatDataSize();
  // The caller must pass exactly the computed size; a zero size also catches an op whose record is
  // too big.
  if (size != expected || expected == 0 || buffer == nullptr) {
    UME_DSP_LOGE("incorrect buffer size\n");
    return 0xFFFFFFFF;
  }
  FlatWriter writer(buffer, size);
  writer.header(FlatDataTag::Op);
  // Only the low 32 bits of the id are written; the three names take 64-byte fields at 12, 76 and
  // 140, and the counts sit at 204, 208 and 212.
  writer.u32(8, static_cast<uint32_t>(m_id));
  writer.name(12, kOpNameFieldBytes, m_name.c_str());
  writer.name(76, kOpNameFieldBytes, m_typeName.c_str());
  writer.name(140, kOpNameFieldBytes, m_packageName.c_str());
  writer.u32(204, static_cast<uint32_t>(m_inputs.size()));
  writer.u32(208, static_cast<uint32_t>(m_outputs.size()));
  writer.u32(212, static_cast<uint32_t>(m_params.size()));
  uint32_t offset = kOpRecordFixedBytes;
  // Inputs come before outputs. With 2 inputs and 1 output, the ids land at 216, 224 and 232, and
  // the parameters start at 240.
  for (const auto* list : {&m_inputs, &m_outputs}) {
    for (const IDspTensor* tensor : *list) {
      writer.u64(offset, tensor->getId());
      offset += 8;
    }
  }
  for (const DspOpParam& param : m_params) {
    writer.u32(offset, param.paramType);
    writer.name(offset + 8, kParamNameBytes, param.name);
    // Each entry holds the type at +0, the name at +8 and the value at +72. A tensor parameter
    // with no tensor gets no value written.
    if (param.paramType == UME_PARAMTYPE_SCALAR) {
      writeScalarValue(writer, offset + 72, param.scalar);
    } else if (param.paramType == UME_PARAMTYPE_TENSOR && param.tensor != nullptr) {
      writer.u64(offset + 72, param.tensor->getId());
    }
    offset += kOpParamEntryBytes;
  }
  return writer.ok() ? 0 : 0xFFFFFFFF;
}

IDspOp* createDspOp(const std::string& name, const std::string& typeName, const std::string& packageName,
                    const std::vector<IDspTensor*>& inputs, const std::vector<IDspTensor*>& outputs,
                    const std::vector<DspOpParam>& params) {
  try {
    auto op = std::make_unique<DspOpApi>(name, typeName, packageName);
    for (IDspTensor* tensor : inputs) op->addInput(tensor);
    for (IDspTensor* tensor : outputs) op->addOutput(tensor);
    for (const DspOpParam& param : params) op->addParam(param);
    // The op is released only after every add has succeeded; if a push_back throws bad_alloc, the
    // unique_ptr frees the partial op.
    return op.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace ume::dsp
