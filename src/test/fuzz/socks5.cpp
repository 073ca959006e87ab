// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The SOCKS5 client against a proxy whose every reply byte, and the way the bytes trickle in, comes
// from the fuzzer.
//
// Input layout:
//   flags byte: bit 0 offer credentials, bit 1 a 256-byte host, bit 2 a 256-byte user name
//   host length byte and host bytes (unless bit 1)
//   with credentials: user length byte and bytes (unless bit 2), password length byte and bytes
//   the rest: the proxy's side. Each receive takes one control byte first: 0xFF "would block",
//   0xFE a hard error, anything else (n % 16) + 1 bytes of data at most. The end of the input is the
//   end of the connection.

#include <logging.h>
#include <netbase.h>
#include <util/sock.h>

#include <algorithm>
#include <chrono>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

class InputReader
{
public:
    explicit InputReader(std::span<const uint8_t> data) : m_data{data} {}

    bool Empty() const { return m_data.empty(); }
    uint8_t Byte()
    {
        if (m_data.empty()) return 0;
        const uint8_t b{m_data.front()};
        m_data = m_data.subspan(1);
        return b;
    }
    std::string Text(size_t len)
    {
        len = std::min(len, m_data.size());
        std::string s(reinterpret_cast<const char*>(m_data.data()), len);
        m_data = m_data.subspan(len);
        return s;
    }
    std::span<const uint8_t> Take(size_t len)
    {
        len = std::min(len, m_data.size());
        const std::span<const uint8_t> out{m_data.first(len)};
        m_data = m_data.subspan(len);
        return out;
    }

private:
    std::span<const uint8_t> m_data;
};

class FuzzedProxySock : public Sock
{
public:
    explicit FuzzedProxySock(InputReader& input) : Sock{INVALID_SOCKET}, m_input{input} {}

    ssize_t SendBytes(const void* data, size_t len, int) const override
    {
        m_sent.insert(m_sent.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
        return static_cast<ssize_t>(len);
    }
    ssize_t ReceiveBytes(void* buf, size_t len, int flags) const override
    {
        assert((flags & MSG_PEEK) == 0); // the SOCKS5 client never peeks
        if (m_input.Empty()) return 0;
        const uint8_t control{m_input.Byte()};
        if (control == 0xFF) {
            errno = EAGAIN;
            return -1;
        }
        if (control == 0xFE) {
            errno = ECONNRESET;
            return -1;
        }
        const std::span<const uint8_t> chunk{m_input.Take(std::min<size_t>(len, (control % 16) + 1))};
        if (chunk.empty()) return 0;
        std::memcpy(buf, chunk.data(), chunk.size());
        return static_cast<ssize_t>(chunk.size());
    }
    bool WaitOnSockets(std::chrono::milliseconds, EventsPerSock& events) const override
    {
        for (auto& [sock, ev] : events) ev.occurred = ev.requested;
        return true;
    }

    mutable std::vector<uint8_t> m_sent;

private:
    InputReader& m_input;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool init{[] {
        // Build the debug texts (reply names) as a node with debug logging would, but write nothing.
        GlobalLogger().EnableCategory(VXLog::NET);
        GlobalLogger().EnableCategory(VXLog::PROXY);
        GlobalLogger().StopLogging();
        return true;
    }()};
    (void)init;

    InputReader input{std::span{data, size}};
    const uint8_t flags{input.Byte()};
    const std::string host{(flags & 2) ? std::string(256, 'h') : input.Text(input.Byte())};
    ProxyCredentials creds;
    const bool with_creds{(flags & 1) != 0};
    if (with_creds) {
        creds.m_username = (flags & 4) ? std::string(256, 'u') : input.Text(input.Byte());
        creds.m_password = input.Text(input.Byte());
    }
    const uint16_t port{static_cast<uint16_t>(host.size() * 257)};

    FuzzedProxySock sock{input};
    const bool ok{Socks5(host, port, with_creds ? &creds : nullptr, sock)};

    const std::vector<uint8_t>& sent{sock.m_sent};
    if (host.size() > 255) assert(!ok && sent.empty());
    if (!sent.empty()) {
        // The method selection always comes first and offers user name and password only with credentials.
        assert(sent[0] == 0x05);
        assert(sent.size() >= 3 && sent[1] == (with_creds ? 2 : 1));
    }
    if (ok) {
        // Success means the whole connect request went out, last of all.
        const size_t request_len{7 + host.size()};
        assert(sent.size() >= request_len);
        const uint8_t* request{sent.data() + sent.size() - request_len};
        assert(request[0] == 0x05 && request[1] == 0x01 && request[2] == 0x00 && request[3] == 0x03);
        assert(request[4] == host.size());
        assert(std::memcmp(host.data(), request + 5, host.size()) == 0);
        assert(request[5 + host.size()] == (port >> 8) && request[6 + host.size()] == (port & 0xFF));
    }
    return 0;
}
