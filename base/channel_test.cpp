/*
 * Tests first-in first-out order across two senders, that the end comes only once every sender is
 * dropped and the queue is empty, that a send fails after the receiver is reset, and a round trip
 * between threads.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace orv {
namespace {

TEST(Channel, OrderAndEnds) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> tx2 = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx2.send(2));
    int v = 0;
    EXPECT_EQ(rx.try_recv(v), TryRecv::Value);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.try_recv(v), TryRecv::Empty);
    tx.reset();
    // tx2 is still attached, so the result is Empty rather than Closed.
    EXPECT_EQ(rx.try_recv(v), TryRecv::Empty); // one sender is left
    tx2.send(3);
    tx2.reset();
    EXPECT_EQ(rx.recv(), 3); // queued values outlive their senders
    EXPECT_EQ(rx.try_recv(v), TryRecv::Closed);
    EXPECT_EQ(rx.recv(), std::nullopt);

    auto [tx3, rx3] = make_channel<std::unique_ptr<int>>();
    rx3.reset();
    EXPECT_FALSE(tx3.send(std::make_unique<int>(4)));
}

TEST(Channel, ThreadsMeetThroughIt) {
    auto [tx, rx] = make_channel<int>();
    auto [back_tx, back_rx] = make_channel<int>();
    // The echo thread owns rx and back_tx. Its loop ends once every sender of rx is gone, and
    // back_tx then drops, which ends back_rx's loop.
    std::thread echo([rx = std::move(rx), back_tx = std::move(back_tx)]() mutable {
        while (auto v = rx.recv()) back_tx.send(*v * 2);
    });
    // The producer holds a copy of tx, so main's tx must also be reset before rx can close.
    std::thread producer([tx = tx]() mutable {
        for (int i = 0; i < 1000; ++i) tx.send(i);
    });
    producer.join();
    tx.reset();
    long sum = 0;
    int n = 0;
    while (auto v = back_rx.recv()) {
        sum += *v;
        ++n;
    }
    echo.join();
    EXPECT_EQ(n, 1000);
    // The sum of 2i for i below 1000 is 999 × 1000.
    EXPECT_EQ(sum, 999 * 1000);
}

} // namespace
} // namespace orv
