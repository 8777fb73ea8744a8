/*
 * Tests the one-shot channel: channel<T>() yields a sender and a receiver. A send succeeds at most
 * once, and only while the receiver exists. receive() blocks until a value arrives, or fails with
 * kClosedText once the sender is dropped or reassigned unsent, or after the value has been taken.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "runtime/oneshot.hpp"

namespace jorvel::runtime::oneshot {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, ValueSentBeforeReceiveArrives) {
  auto [tx, rx] = channel<std::string>();
  ASSERT_TRUE(tx.send("/home/a").ok());
  auto got = rx.receive();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "/home/a");
}

TEST(Oneshot, ReceiveWaitsForASendFromAnotherThread) {
  auto [tx, rx] = channel<std::optional<std::string>>();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    (void)tx.send(std::nullopt);
  });
  auto got = rx.receive();
  sender.join();
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());  // "nothing" is a value, not a closed channel
}

TEST(Oneshot, SenderDroppedUnsentClosesTheChannel) {
  auto [tx, rx] = channel<int>();
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    // Moving into a local that ends with the lambda drops the sender without sending.
    auto gone = std::move(tx);
  });
  auto got = rx.receive();
  dropper.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "receiving on a closed channel");
}

TEST(Oneshot, SenderAssignedOverClosesItsOldChannel) {
  auto [tx1, rx1] = channel<int>();
  auto [tx2, rx2] = channel<int>();
  // Move-assigning over tx1 drops its first channel, so rx1 sees it closed while rx2 receives the
  // value sent through tx1.
  tx1 = std::move(tx2);
  EXPECT_EQ(rx1.receive().error(), kClosedText);
  ASSERT_TRUE(tx1.send(7).ok());
  EXPECT_EQ(*rx2.receive(), 7);
}

TEST(Oneshot, SendToAGoneReceiverFailsQuietly) {
  auto [tx, rx] = channel<std::string>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("x").ok());
}

TEST(Oneshot, SenderIsUsedUpBySending) {
  auto [tx, rx] = channel<int>();
  ASSERT_TRUE(tx.send(1).ok());
  EXPECT_FALSE(tx.send(2).ok());
  EXPECT_EQ(*rx.receive(), 1);
  EXPECT_EQ(rx.receive().error(), kClosedText);  // the receiver is used up too
}

TEST(Oneshot, RacingSendAndReceiveAlwaysDeliver) {
  // Repeating 200 rounds varies whether send or receive comes first on the two threads.
  for (int round = 0; round < 200; ++round) {
    auto [tx, rx] = channel<int>();
    std::thread sender([tx = std::move(tx), round]() mutable { (void)tx.send(round); });
    auto got = rx.receive();
    sender.join();
    ASSERT_TRUE(got.ok()) << "round " << round;
    ASSERT_EQ(*got, round);
  }
}

}  // namespace
}  // namespace jorvel::runtime::oneshot
