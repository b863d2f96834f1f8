/*
 * Checks how the two channel kinds behave when values cross threads and when one end disappears.
 * An end is destroyed by moving it into a local inside an inner block, or by resetting the sender
 * pointer, so the drop is complete before the next expectation runs. A closed channel and a
 * timed-out wait both show up as an empty optional.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "audio/audio_command.h"
#include "audio/reply_channel.h"

namespace selvane {
namespace {

using namespace std::chrono_literals;

TEST(ReplyChannel, DeliversOneValueAcrossThreads) {
  auto [tx, rx] = make_reply_channel<std::string>();
  std::thread t([tx = std::move(tx)]() mutable {
    // The delay makes it likely that recv is already waiting when the value is sent.
    std::this_thread::sleep_for(10ms);
    tx.send("hello");
  });
  EXPECT_EQ(rx.recv(), "hello");
  t.join();
}

TEST(ReplyChannel, DroppedSenderClosesTheChannel) {
  auto [tx, rx] = make_reply_channel<int>();
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(ReplyChannel, SendAfterReceiverIsGoneIsDropped) {
  auto [tx, rx] = make_reply_channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(ReplyChannel, ReceiveForTimesOutWithNothing) {
  auto [tx, rx] = make_reply_channel<int>();
  EXPECT_EQ(rx.recv_for(5ms), std::nullopt);
  // A receive that timed out must leave the channel usable, so a later value still gets through.
  tx.send(7);
  EXPECT_EQ(rx.recv_for(5ms), 7);
}

TEST(AudioChannel, ReceiverDrainsQueuedCommandsThenEnds) {
  auto channel = make_audio_channel();
  EXPECT_TRUE(channel.sender->send(AudioCommand::Start{}));
  EXPECT_TRUE(channel.sender->send(AudioCommand::SetDevice{"x"}));
  // Both commands are still queued here; closing must not discard them.
  channel.sender.reset();
  auto first = channel.receiver.recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<AudioCommand::Start>(first->body));
  auto second = channel.receiver.recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<AudioCommand::SetDevice>(second->body).name, "x");
  EXPECT_FALSE(channel.receiver.recv());
}

TEST(AudioChannel, SendToAGoneThreadFailsAndClosesTheReply) {
  auto channel = make_audio_channel();
  { auto gone = std::move(channel.receiver); }
  auto stop = request_stop(*channel.sender);
  EXPECT_FALSE(stop.sent);
  EXPECT_FALSE(stop.reply.recv().has_value());  // closed: recv returns at once
}

}  // namespace
}  // namespace selvane
