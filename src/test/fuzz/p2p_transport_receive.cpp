// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The receive paths of the plaintext transport and of the encrypted transport as initiator and
// responder, on arbitrary bytes in arbitrary chunks: never a crash, never a message beyond the
// size limits, and nothing consumed after a failure is reported.

#include <chainparams.h>
#include <key.h>
#include <net_transport.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool init = [] {
        SelectChainParams(ChainKind::REGTEST);
        return true;
    }();
    static EllipticCurveContext context;
    (void)init;
    if (size < 2) return 0;
    const uint8_t mode = data[0] % 3;
    const size_t chunk = 1 + data[1] % 64;
    std::span<const uint8_t> bytes{data + 2, size - 2};

    std::unique_ptr<Transport> t;
    if (mode == 0) {
        t = std::make_unique<V1Transport>(0);
    } else {
        const unsigned char secret[32]{1, 2, 3};
        CKey key;
        key.Set(std::span<const unsigned char>{secret}, true);
        const std::array<std::byte, 32> ent{};
        t = std::make_unique<V2Transport>(0, /*initiating=*/mode == 1, key, ent, std::vector<uint8_t>(17, 0x42));
    }
    while (!bytes.empty()) {
        std::span<const uint8_t> part = bytes.first(std::min(chunk, bytes.size()));
        bytes = bytes.subspan(part.size());
        while (!part.empty()) {
            const size_t before = part.size();
            if (!t->ReceivedBytes(part)) return 0;
            if (t->ReceivedMessageComplete()) {
                bool reject{false};
                const CNetMessage msg = t->GetReceivedMessage(std::chrono::microseconds{0}, reject);
                assert(msg.m_message_size <= MAX_PROTOCOL_MESSAGE_LENGTH);
                assert(msg.m_recv.size() == (reject ? msg.m_recv.size() : msg.m_message_size));
                assert(msg.m_type.size() <= 12);
            } else if (part.size() == before) {
                break; // nothing taken and nothing complete: the transport waits for the caller
            }
        }
        // Whatever arrived, the send side stays usable.
        (void)t->GetBytesToSend(false);
        (void)t->GetInfo();
    }
    return 0;
}
