// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/zmq/zmq_test_util.h>

#include <stdexcept>

std::string HexOf(const std::string& bytes)
{
    static constexpr char digits[]{"0123456789abcdef"};
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string ZmqMessage::body_hex() const { return HexOf(frames.at(1)); }

uint32_t ZmqMessage::sequence() const
{
    const std::string& s{frames.at(2)};
    if (s.size() != 4) throw std::runtime_error("sequence frame is not 4 bytes");
    uint32_t v{0};
    for (int i{3}; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[i]);
    return v;
}

ZmqSubscriber::ZmqSubscriber(const std::string& address)
    : m_context{zmq_ctx_new()}, m_socket{zmq_socket(m_context, ZMQ_SUB)}
{
    const int unlimited{0};
    zmq_setsockopt(m_socket, ZMQ_RCVHWM, &unlimited, sizeof(unlimited));
    zmq_setsockopt(m_socket, ZMQ_SUBSCRIBE, "", 0);
    if (zmq_connect(m_socket, address.c_str()) != 0) throw std::runtime_error("cannot connect to " + address);
}

ZmqSubscriber::~ZmqSubscriber()
{
    const int linger{0};
    zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_close(m_socket);
    zmq_ctx_term(m_context);
}

std::optional<ZmqMessage> ZmqSubscriber::Receive(int timeout_ms)
{
    zmq_setsockopt(m_socket, ZMQ_RCVTIMEO, &timeout_ms, sizeof(timeout_ms));
    ZmqMessage message;
    int more{1};
    while (more) {
        zmq_msg_t part;
        zmq_msg_init(&part);
        if (zmq_msg_recv(&part, m_socket, 0) == -1) {
            zmq_msg_close(&part);
            if (message.frames.empty()) return std::nullopt;
            throw std::runtime_error("message ended early");
        }
        message.frames.emplace_back(static_cast<const char*>(zmq_msg_data(&part)), zmq_msg_size(&part));
        more = zmq_msg_more(&part);
        zmq_msg_close(&part);
    }
    return message;
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// libzmq is not instrumented: its I/O threads take over message buffers through lock-free queues
// that ThreadSanitizer cannot see, so the library's own calls (its copies, its frees) are left out of
// the detector, as the project's suppressions file does, also for a run without that file. No report
// is suppressed by the library's name: a race of the program's own code with libzmq's frames on one
// of its stacks is still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so.5\n";
}
#endif
#endif
