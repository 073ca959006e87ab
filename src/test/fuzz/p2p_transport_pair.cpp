// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Two transports of one connection (v1 with v1, v2 with v2, a v2 responder with a v1 initiator)
// exchanging messages chosen by the input through random chunking and partial writes: every
// message delivered equals the one sent, in order, and none is lost.

#include <chainparams.h>
#include <key.h>
#include <net_transport.h>
#include <random.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>

namespace {
struct Side {
    std::unique_ptr<Transport> t;
    std::deque<CSerializedNetMsg> queue;
    std::deque<std::pair<std::string, std::vector<uint8_t>>> expected; // what the other side must receive
};

std::unique_ptr<Transport> Make(int kind, bool initiating, uint8_t seed)
{
    if (kind == 0) return std::make_unique<V1Transport>(initiating ? 1 : 2);
    unsigned char secret[32]{};
    secret[0] = 1;
    secret[31] = seed | 1;
    CKey key;
    key.Set(std::span<const unsigned char>{secret}, true);
    std::array<std::byte, 32> ent{};
    ent[0] = std::byte{seed};
    return std::make_unique<V2Transport>(initiating ? 1 : 2, initiating, key, ent, std::vector<uint8_t>(seed % 64, seed));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool init = [] {
        SelectChainParams(ChainKind::REGTEST);
        return true;
    }();
    static EllipticCurveContext context;
    (void)init;
    if (size < 3) return 0;
    // 0: v1 with v1; 1: v2 with v2; 2: a v1 initiator against a v2 responder.
    const int pairing = data[0] % 3;
    FastRandomContext rng{/*deterministic=*/true};
    for (unsigned i = 0; i < data[1]; ++i) (void)rng.RandomU64();
    std::span<const uint8_t> in{data + 3, size - 3};

    Side a, b;
    a.t = Make(pairing == 1 ? 1 : 0, true, data[1]);
    b.t = Make(pairing == 0 ? 0 : 1, false, data[2]);
    Side* sides[2]{&a, &b};
    bool a_queued{false}, b_queued{false};

    static const std::string TYPES[]{"version", "verack", "ping", "inv", "tx", "block", "abcdefghijkl", "x", "addrv2"};
    while (!in.empty()) {
        const uint8_t op = in[0];
        in = in.subspan(1);
        Side& from = *sides[op & 1];
        Side& to = *sides[(op & 1) ^ 1];
        switch ((op >> 1) % 3) {
        case 0: { // queue a message
            CSerializedNetMsg msg;
            msg.m_type = TYPES[(op >> 3) % std::size(TYPES)];
            // A plaintext node always opens with "version"; that is what the v2 responder detects.
            bool& first = (op & 1) ? b_queued : a_queued;
            if (!first && pairing == 2) msg.m_type = "version";
            first = true;
            msg.data.resize(rng.RandomBelow(op & 0x80 ? 70000 : 200));
            rng.FillRandom(std::span{msg.data});
            from.expected.emplace_back(msg.m_type, msg.data);
            from.queue.push_back(std::move(msg));
            break;
        }
        case 1: { // hand the next queued message to the transport
            if (!from.queue.empty() && from.t->SetMessageToSend(from.queue.front())) from.queue.pop_front();
            break;
        }
        case 2: { // move some bytes across
            const auto [bytes, more, type] = from.t->GetBytesToSend(!from.queue.empty());
            if (bytes.empty()) break;
            const size_t n = 1 + rng.RandomBelow(bytes.size());
            const std::vector<uint8_t> chunk(bytes.begin(), bytes.begin() + n);
            from.t->MarkBytesSent(n);
            std::span<const uint8_t> span{chunk};
            while (!span.empty()) {
                const bool ok = to.t->ReceivedBytes(span);
                assert(ok);
                if (to.t->ReceivedMessageComplete()) {
                    bool reject{false};
                    CNetMessage msg = to.t->GetReceivedMessage(std::chrono::microseconds{0}, reject);
                    assert(!reject);
                    assert(!from.expected.empty());
                    assert(msg.m_type == from.expected.front().first);
                    const auto& payload = from.expected.front().second;
                    assert(msg.m_recv.size() == payload.size());
                    assert(payload.empty() || std::memcmp(msg.m_recv.data(), payload.data(), payload.size()) == 0);
                    from.expected.pop_front();
                }
            }
            break;
        }
        }
    }
    return 0;
}
