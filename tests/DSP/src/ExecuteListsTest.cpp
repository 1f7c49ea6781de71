// The execute lists: layout, the data copied into the slots before a run,
// and the outputs and pairs read back after it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "DSP/src/DspTensor.hpp"
#include "DSP/src/ExecuteLists.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"
#include "Platform/DspSkel/FlatDataRecords.hpp"
#include "api/UmeCommon.h"

namespace ume::dsp {
namespace {

// Makes a raw-memory F32 tensor with the given direction type, id and dims and no quantization or
// data; callers own it and hold it in a unique_ptr.
IDspTensor* makeTensor(uint32_t type, uint32_t id, std::vector<uint32_t> dims) {
  return createDspTensor(type, id, 0, UME_DATATYPE_FLOAT_32, 0, 0, 0, nullptr, 0, dims.data(),
                         static_cast<uint32_t>(dims.size()), UME_TENSORMEMTYPE_RAW);
}

// One four-float tensor gives 16 data bytes and a 72-byte record in a 256-byte list; an empty list
// is 128 bytes, and that offset is where this list's data area starts.
TEST(ExecuteListsTest, OneTensorOfFourFloats) {
  std::unique_ptr<IDspTensor> tensor(makeTensor(kDspTensorAppWrite, 7, {4}));
  const std::vector<DspExecuteTensor> list = buildExecuteTensors({tensor.get()});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dataSize, 16u);
  EXPECT_EQ(executeTensorRecordBytes(list[0]), 72u);
  ASSERT_EQ(getExecuteDataSize(list), 256u);
  EXPECT_EQ(getExecuteDataSize({}), 128u) << "an empty list";
  test::RecordBuffer buffer(256);
  ASSERT_TRUE(writeExecuteData(buffer.data(), 256, list));
  EXPECT_EQ(buffer.u32(12), 128u) << "the data area starts at 128";
  const std::vector<dspskel::ExecuteTensor> decoded = dspskel::decodeExecuteList(buffer.view());
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].id, 7u);
  EXPECT_EQ(decoded[0].dims, std::vector<uint32_t>{4});
  EXPECT_EQ(decoded[0].slotOffset, 128u) << "the input data lands at offset 128";
  EXPECT_EQ(decoded[0].slotSize, 16u);
  // A buffer one byte short of getExecuteDataSize is refused.
  EXPECT_FALSE(writeExecuteData(buffer.data(), 255, list)) << "a short buffer is refused";
}

// Copies go only within each tensor's slot in both directions; a copy that would exceed its slot
// returns 3.
TEST(ExecuteListsTest, SlotsBoundTheCopiesBothWays) {
  std::unique_ptr<IDspTensor> in(makeTensor(kDspTensorAppWrite, 1, {4}));
  std::unique_ptr<IDspTensor> outA(makeTensor(kDspTensorAppRead, 2, {2}));
  std::unique_ptr<IDspTensor> outB(makeTensor(kDspTensorAppRead, 3, {2}));
  const ScaleOffsetPair pair{0.5f, 7};
  outB->setScaleOffsets(&pair, 1);
  std::vector<DspExecuteTensor> inputs = buildExecuteTensors({in.get()});
  std::vector<DspExecuteTensor> outputs = buildExecuteTensors({outA.get(), outB.get()});
  test::RecordBuffer inputList(getExecuteDataSize(inputs)), outputList(getExecuteDataSize(outputs));
  ASSERT_TRUE(writeExecuteData(inputList.data(), inputList.size(), inputs));
  ASSERT_TRUE(writeExecuteData(outputList.data(), outputList.size(), outputs));
  const uint32_t slot = 128;  // the data area of a one-record list

  // An 8-byte source fills only the first 8 bytes of the 16-byte slot, leaving the 0x77 fill
  // behind; a 20-byte source is refused.
  std::vector<uint8_t> small(8, 0x11), large(20, 0x22);
  std::memset(inputList.bytes() + slot, 0x77, 16);
  inputs[0].data = small.data();
  inputs[0].dataSize = 8;
  ASSERT_EQ(copyExecuteData(inputList.data(), inputs, outputList.data(), outputs), 0u);
  EXPECT_EQ(inputList.bytes()[slot + 7], 0x11);
  EXPECT_EQ(inputList.bytes()[slot + 8], 0x77) << "the rest of the slot keeps its bytes";
  inputs[0].data = large.data();
  inputs[0].dataSize = 20;
  EXPECT_EQ(copyExecuteData(inputList.data(), inputs, outputList.data(), outputs), 3u) << "larger than its slot";

  // The skeleton's answer: output B's bytes and a new pair.
  const dspskel::ByteView view = outputList.view();
  const auto decoded = dspskel::decodeExecuteList(view);
  ASSERT_EQ(decoded.size(), 2u);
  // Writes output B's slot bytes and pair field the way a skeleton reply would.
  std::memset(outputList.bytes() + decoded[1].slotOffset, 0x5A, 8);
  const ScaleOffsetPair answered{0.25f, 9};
  std::memcpy(outputList.bytes() + decoded[1].pairsOffset, &answered, 8);
  std::vector<uint8_t> a(8, 0), b(8, 0);
  outputs[0].memKind = UME_TENSORMEMTYPE_MEMHANDLE;  // nothing copied for it
  outputs[0].data = a.data();
  outputs[0].dataSize = 8;
  outputs[1].data = b.data();
  outputs[1].dataSize = 8;
  // The memhandle output is left untouched, while the raw output takes its slot bytes and its pair
  // is replaced by the answered one.
  ASSERT_EQ(readGraphOutputs(outputList.data(), outputs), 0u);
  EXPECT_EQ(a, std::vector<uint8_t>(8, 0));
  EXPECT_EQ(b, std::vector<uint8_t>(8, 0x5A)) << "read from its own record and slot";
  EXPECT_EQ(outputs[1].scaleOffsets[0].scale, 0.25f);
  EXPECT_EQ(outputs[1].scaleOffsets[0].offset, 9);
  // A 12-byte destination is larger than output B's 8-byte slot, so reading back fails with 3.
  std::vector<uint8_t> tooLarge(12, 0);
  outputs[1].data = tooLarge.data();
  outputs[1].dataSize = 12;
  EXPECT_EQ(readGraphOutputs(outputList.data(), outputs), 3u);
}

}  // namespace
}  // namespace ume::dsp
