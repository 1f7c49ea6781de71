/*
 * Tests FlatBufferReaderUtil, which takes a shared chunk of flatbuffer bytes, checks it in
 * verifyBuffer, and then hands out the log header and the messages one at a time through getHeader
 * and getNextMessage. A chunk must pass verifyBuffer before anything is read from it. A refused
 * chunk logs a corruption message and yields no messages. Only the first chunk's header is
 * reported, and the test calls releaseChunk before verifying a following chunk. The fixture
 * captures the utility's log lines so the tests can look for them with logged.
 */
#include "FlatBufferReaderUtil.hpp"

#include <gtest/gtest.h>

#include "support/ReaderTestSupport.hpp"

namespace ume::profiling {
namespace {

using namespace test;
namespace fb = flatbuffers;

// The smallest ProfileLog buffer: root offset 8, a 4-byte vtable at 4 and
// an empty table at 8.
const std::vector<uint8_t> kEmptyLog = {8, 0, 0, 0, 4, 0, 4, 0, 4, 0, 0, 0};

// The utility takes its chunk as a shared pointer to const bytes; this wraps a byte vector into
// one.
ChunkBuffer shared(std::vector<uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// The chunk without its size word.
std::vector<uint8_t> body(const LogHeader* hdr, const std::vector<LogMessage>& messages) {
  // buildLogChunk puts a 4-byte size word before the flatbuffer; verifyBuffer is given the
  // flatbuffer alone, so the first four bytes are dropped.
  std::vector<uint8_t> chunk = buildLogChunk(hdr, messages);
  return {chunk.begin() + 4, chunk.end()};
}

// A message whose vtable lacks one of its two required tables.
std::vector<uint8_t> messageMissing(fb::voffset_t missingField) {
  // The message table is built field by field so that either required table can be left out of its
  // vtable.
  fb::FlatBufferBuilder builder;
  const auto timestamp = log::CreateProfileLogTimestamp(builder, 5, 0);
  const auto timing = log::CreateProfileLogTiming(builder, 1, 2);
  const auto start = builder.StartTable();
  if (missingField != log::ProfileLogMessage::VT_TIMESTAMP)
    builder.AddOffset(log::ProfileLogMessage::VT_TIMESTAMP, timestamp);
  if (missingField != log::ProfileLogMessage::VT_TIMING) builder.AddOffset(log::ProfileLogMessage::VT_TIMING, timing);
  // The value 6 differs from the default 0, so AddElement writes it into the table.
  builder.AddElement<int8_t>(log::ProfileLogMessage::VT_METHOD_TYPE, 6, 0);
  const fb::Offset<log::ProfileLogMessage> message(builder.EndTable(start));
  // A header offset of 0 leaves the header out; the single message goes in a one-element vector.
  builder.Finish(log::CreateProfileLog(builder, 0, builder.CreateVector(&message, 1)));
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

class FlatBufferReaderUtilTest : public ReaderLogCapture {};

TEST_F(FlatBufferReaderUtilTest, RefusedBuffers) {
  // Each variant changes one byte of the root offset, the little-endian 32-bit word at the start:
  // byte 3 set to 0x80 sets the top bit, byte 0 set to 0 gives offset 0, and 12 points at the end
  // of the 12-byte buffer.
  std::vector<uint8_t> topBit = kEmptyLog;
  topBit[3] = 0x80;
  std::vector<uint8_t> zeroRoot = kEmptyLog;
  zeroRoot[0] = 0;
  std::vector<uint8_t> rootOutside = kEmptyLog;
  rootOutside[0] = 12;
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"11 bytes", {kEmptyLog.begin(), kEmptyLog.end() - 1}},
      {"root offset 0", zeroRoot},
      {"root offset with the top bit", topBit},
      {"root offset past the end", rootOutside},
      {"message without timing", messageMissing(log::ProfileLogMessage::VT_TIMING)},
      {"message without timestamp", messageMissing(log::ProfileLogMessage::VT_TIMESTAMP)},
      {"truncated valid log",
       [] {
         auto b = body(nullptr, {message(LogStep::INIT, 1, 2, 3)});
         // Cuts the tail off a valid log, so that the log no longer fits in the bytes left.
         b.resize(b.size() - 8);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    // The log lines are cleared for each case so that logged() finds only this case's message.
    lines().clear();
    // A fresh utility for each case, so no chunk accepted earlier can answer getNextMessage.
    FlatBufferReaderUtil util;
    EXPECT_FALSE(util.verifyBuffer(shared(c.bytes))) << c.label;
    EXPECT_TRUE(logged("Corrupted flatbuffer binary stream")) << c.label;
    // After a refused buffer there is nothing to iterate.
    EXPECT_EQ(util.getNextMessage(), nullptr) << c.label;
  }
}

TEST_F(FlatBufferReaderUtilTest, TwelveByteEmptyLogHasNoHeaderAndNoMessages) {
  FlatBufferReaderUtil util;
  // The 12-byte log verifies: an empty root table has neither a header nor messages.
  ASSERT_TRUE(util.verifyBuffer(shared(kEmptyLog)));
  EXPECT_EQ(util.getHeader(), nullptr);
  EXPECT_EQ(util.getNextMessage(), nullptr);
  // The end of the messages is logged with the count handed out, here none.
  EXPECT_TRUE(logged("profiling::FlatBufferReaderUtil no more messages! (Message Counter: 0)"));
}

TEST_F(FlatBufferReaderUtilTest, MessagesInOrderThenNone) {
  FlatBufferReaderUtil util;
  const ChunkBuffer chunk = shared(body(nullptr, {message(LogStep::INIT, 1, 0, 5), message(LogStep::DEINIT, 2, 0, 7)}));
  ASSERT_TRUE(util.verifyBuffer(chunk));
  const auto* first = util.getNextMessage();
  const auto* second = util.getNextMessage();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->timestamp()->time(), 1u);
  EXPECT_EQ(second->method_type(), log::ProfileLogMethodType::DEINIT);
  // A third call finds no message; the logged counter reports the two that were returned.
  EXPECT_EQ(util.getNextMessage(), nullptr);
  EXPECT_TRUE(logged("profiling::FlatBufferReaderUtil no more messages! (Message Counter: 2)"));
}

TEST_F(FlatBufferReaderUtilTest, FirstHeaderIsTheLogsHeader) {
  const LogHeader first = header("first", "b1");
  const LogHeader second = header("second", "b2");
  const ChunkBuffer one = shared(body(&first, {}));
  const ChunkBuffer two = shared(body(&second, {}));
  FlatBufferReaderUtil util;
  ASSERT_TRUE(util.verifyBuffer(one));
  ASSERT_NE(util.getHeader(), nullptr);
  // netrun_version holds the first string that header() was given.
  EXPECT_EQ(util.getHeader()->netrun_version()->str(), "first");
  // The first chunk is released before the next one is verified.
  util.releaseChunk();
  ASSERT_TRUE(util.verifyBuffer(two));
  EXPECT_EQ(util.getHeader(), nullptr) << "a later chunk's header is ignored";
}

}  // namespace
}  // namespace ume::profiling
