// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_ZMQ_ZMQ_TEST_UTIL_H
#define VESSARO_TEST_ZMQ_ZMQ_TEST_UTIL_H

#include <test/lib/wait_until.h>

#include <zmq.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** One multipart message as a subscriber sees it. */
struct ZmqMessage {
    std::vector<std::string> frames;

    const std::string& topic() const { return frames.at(0); }
    std::string body_hex() const;
    //! The third frame read as a 32-bit little-endian number.
    uint32_t sequence() const;
};

/** A real SUB socket, subscribed to every topic, that never limits what it queues. */
class ZmqSubscriber
{
public:
    explicit ZmqSubscriber(const std::string& address);
    ~ZmqSubscriber();
    ZmqSubscriber(const ZmqSubscriber&) = delete;
    ZmqSubscriber& operator=(const ZmqSubscriber&) = delete;

    //! The next message, or nothing when none arrives within the time.
    std::optional<ZmqMessage> Receive(int timeout_ms = WAIT_MS);

    //! How long a message that is on its way is waited for.
    static constexpr int WAIT_MS{static_cast<int>(std::chrono::milliseconds{test::EVENT_DEADLINE}.count())};

private:
    void* m_context;
    void* m_socket;
};

std::string HexOf(const std::string& bytes);

#endif // VESSARO_TEST_ZMQ_ZMQ_TEST_UTIL_H
