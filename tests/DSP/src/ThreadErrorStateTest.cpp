/*
 * Checks that thread keys hash a thread id's four bytes and that ThreadErrorState hands over one
 * message per registration. Storing and taking are both refused until the calling thread
 * registers. A successful take hands the message over and ends the registration. A registration
 * made on one thread is not seen from another.
 */
#include "DSP/src/ThreadErrorState.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace ume::dsp {
namespace {

TEST(ThreadErrorStateTest, ThreadKeysAreFnv1aOfTheFourIdBytes) {
  // FNV-1a 64 of four zero bytes, and of 01 00 00 00 (low byte first).
  EXPECT_EQ(threadKeyOf(0), 0x4d25767f9dce13f5ull);
  EXPECT_EQ(threadKeyOf(1), 0xad2aca7747985764ull);
  // Reversing the byte order changes the key, so the bytes are hashed in a fixed order.
  EXPECT_NE(threadKeyOf(0x01000000), threadKeyOf(1));
  EXPECT_EQ(currentThreadKey(), currentThreadKey());
}

TEST(ThreadErrorStateTest, OneMessageIsHandedOverThenTheThreadIsUnregistered) {
  ThreadErrorState state;
  char text[kErrorMessageBytes] = "op 'conv' refused by the skeleton";
  char out[kErrorMessageBytes] = {};
  EXPECT_EQ(state.isRegistered(), 0u);
  // Before registerThread, both storing and taking answer kErrorReportingNotRequested.
  EXPECT_EQ(state.storeMessage(text), kErrorReportingNotRequested);
  EXPECT_EQ(state.takeMessage(out), kErrorReportingNotRequested);

  ASSERT_EQ(state.registerThread(), kErrorStateOk);
  EXPECT_EQ(state.isRegistered(), 1u);
  EXPECT_EQ(state.takeMessage(out), kErrorMessageRefused);  // nothing pending
  EXPECT_EQ(state.takeMessage(nullptr), kErrorNullBuffer);
  ASSERT_EQ(state.storeMessage(text), kErrorStateOk);
  ASSERT_EQ(state.takeMessage(out), kErrorStateOk);
  // The whole kErrorMessageBytes buffer is compared, including the zero bytes after the text.
  EXPECT_EQ(std::memcmp(out, text, kErrorMessageBytes), 0);

  // The successful take ended the registration, so a fresh store is refused again.
  EXPECT_EQ(state.isRegistered(), 0u);
  EXPECT_EQ(state.storeMessage(text), kErrorReportingNotRequested);
}

TEST(ThreadErrorStateTest, RegistrationBelongsToTheThreadThatMadeIt) {
  ThreadErrorState state;
  ASSERT_EQ(state.registerThread(), kErrorStateOk);
  uint32_t otherRegistered = 99;
  uint32_t otherStore = 0;
  std::thread other([&] {
    char text[kErrorMessageBytes] = "other";
    // These run on the new thread, which sees no registration even though the main thread made
    // one.
    otherRegistered = state.isRegistered();
    otherStore = state.storeMessage(text);
  });
  other.join();
  EXPECT_EQ(otherRegistered, 0u);
  EXPECT_EQ(otherStore, kErrorReportingNotRequested);
  EXPECT_EQ(state.isRegistered(), 1u);
}

}  // namespace
}  // namespace ume::dsp
