// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_P2P_TRANSPORT_TEST_UTIL_H
#define VESSARO_TEST_P2P_TRANSPORT_TEST_UTIL_H

// Plaintext messages framed by hand (message start, padded type, size, first 4 bytes of the double
// SHA-256) and a loop that feeds bytes to a transport and collects what it delivers.

#include <chainparams.h>
#include <crypto/sha256.h>
#include <logging.h>
#include <net_transport.h>

#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline std::vector<uint8_t> V1Checksum(std::span<const uint8_t> payload)
{
    unsigned char h[32];
    Sha256Hasher{}.Write(payload.data(), payload.size()).Finalize(h);
    Sha256Hasher{}.Write(h, 32).Finalize(h);
    return {h, h + 4};
}

/** One framed message; `type_field` is the raw 12-byte field (shorter texts are zero-padded). */
inline std::vector<uint8_t> V1Frame(const std::string& type_field, std::span<const uint8_t> payload,
                                    std::optional<uint32_t> size = {}, std::optional<std::vector<uint8_t>> checksum = {},
                                    MessageStartBytes magic = CurrentChainParams().MessageStart())
{
    std::vector<uint8_t> out(magic.begin(), magic.end());
    std::string field = type_field;
    field.resize(12, '\0');
    out.insert(out.end(), field.begin(), field.end());
    const uint32_t n = size.value_or(static_cast<uint32_t>(payload.size()));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    const auto sum = checksum.value_or(V1Checksum(payload));
    out.insert(out.end(), sum.begin(), sum.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

/** A message a transport delivered. */
struct ReceivedMessage {
    std::string type;
    std::vector<uint8_t> payload;
    bool rejected;
    uint32_t raw_size;
};

/**
 * Feeds bytes in chunks whose sizes `next_chunk` chooses, collecting every complete message; false
 * when the transport reports a broken stream.
 */
inline bool FeedTransport(Transport& t, std::span<const uint8_t> bytes, std::vector<ReceivedMessage>& out,
                          const std::function<size_t(size_t left)>& next_chunk)
{
    while (!bytes.empty()) {
        const size_t n = std::min(bytes.size(), next_chunk(bytes.size()));
        std::span<const uint8_t> part = bytes.first(n);
        while (!part.empty()) {
            if (!t.ReceivedBytes(part)) return false;
            if (t.ReceivedMessageComplete()) {
                bool reject{false};
                CNetMessage msg = t.GetReceivedMessage(std::chrono::microseconds{7}, reject);
                std::vector<uint8_t> payload(msg.m_recv.size());
                if (!payload.empty()) std::memcpy(payload.data(), msg.m_recv.data(), payload.size());
                out.push_back({msg.m_type, payload, reject, msg.m_raw_message_size});
            }
        }
        bytes = bytes.subspan(n);
    }
    return true;
}

/** Net debug lines are logged while the object lives (tests read them with LogCapture). */
class NetDebugLogging
{
public:
    NetDebugLogging()
    {
        GlobalLogger().EnableCategory(VXLog::LogFlags::NET);
        GlobalLogger().SetCategoryLogLevel(VXLog::LogFlags::NET, VXLog::Level::Debug);
    }
    ~NetDebugLogging() { GlobalLogger().DisableCategory(VXLog::LogFlags::NET); }
    NetDebugLogging(const NetDebugLogging&) = delete;
    NetDebugLogging& operator=(const NetDebugLogging&) = delete;
};

#endif // VESSARO_TEST_P2P_TRANSPORT_TEST_UTIL_H
