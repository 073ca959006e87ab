// Cost of the peer transports against their bare primitives, measured in the same iterations:
// v1 framing and unframing of 1 MiB against one double SHA-256 of it, v2 sealing and opening
// against the bare rekeying AEAD, and a whole v2 handshake against one ElligatorSwift encoding
// plus one shared secret. The counter "ratio" is primitive time / transport time.

#include <bip324.h>
#include <chainparams.h>
#include <crypto/chacha20poly1305.h>
#include <hash.h>
#include <key.h>
#include <net_transport.h>

#include "bench_compare.h"
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

using bench::MIB;

struct Setup {
    Setup() { SelectChainParams(ChainKind::MAIN); }
};

Setup& Once()
{
    static Setup setup;
    return setup;
}

/** Moves everything the sender has to the receiver; returns the number of messages delivered. */
size_t Pump(Transport& from, Transport& to)
{
    size_t delivered{0};
    while (true) {
        const auto [bytes, more, type] = from.GetBytesToSend(false);
        if (bytes.empty()) break;
        std::span<const uint8_t> span{bytes};
        const size_t n = span.size();
        while (!span.empty()) {
            if (!to.ReceivedBytes(span)) return delivered;
            if (to.ReceivedMessageComplete()) {
                bool reject;
                benchmark::DoNotOptimize(to.GetReceivedMessage(std::chrono::microseconds{0}, reject));
                ++delivered;
            }
        }
        from.MarkBytesSent(n);
    }
    return delivered;
}

void V1Frame_1MiB_vs_DoubleSha256(benchmark::State& state)
{
    Once();
    // Held for this benchmark only: the library allows one context at a time in the process.
    const EllipticCurveContext context;
    const auto payload = bench::PatternInput(MIB);
    V1Transport sender{0};
    std::vector<unsigned char> data = payload;
    bench::CompareWithReference(
        state, MIB,
        [&] {
            CSerializedNetMsg msg;
            msg.m_type = "block";
            msg.data.swap(data);
            sender.SetMessageToSend(msg);
            const auto [header, more, type] = sender.GetBytesToSend(false);
            sender.MarkBytesSent(header.size());
            const auto [body, more2, type2] = sender.GetBytesToSend(false);
            benchmark::DoNotOptimize(body.data());
            // Take the payload back for the next round instead of timing a 1 MiB copy.
            data.assign(body.begin(), body.end());
            sender.MarkBytesSent(body.size());
        },
        [&] {
            HashWriter h;
            h.write(std::as_bytes(std::span{payload}));
            benchmark::DoNotOptimize(h.DoubleHash());
        });
}
BENCHMARK(V1Frame_1MiB_vs_DoubleSha256)->Unit(benchmark::kMillisecond);

void V1Unframe_1MiB_vs_DoubleSha256(benchmark::State& state)
{
    Once();
    // Held for this benchmark only: the library allows one context at a time in the process.
    const EllipticCurveContext context;
    const auto payload = bench::PatternInput(MIB);
    V1Transport sender{0}, receiver{1};
    CSerializedNetMsg msg;
    msg.m_type = "block";
    msg.data = payload;
    sender.SetMessageToSend(msg);
    std::vector<uint8_t> wire;
    while (true) {
        const auto [bytes, more, type] = sender.GetBytesToSend(false);
        if (bytes.empty()) break;
        wire.insert(wire.end(), bytes.begin(), bytes.end());
        sender.MarkBytesSent(bytes.size());
    }
    bench::CompareWithReference(
        state, MIB,
        [&] {
            std::span<const uint8_t> span{wire};
            while (!span.empty()) receiver.ReceivedBytes(span);
            bool reject;
            benchmark::DoNotOptimize(receiver.GetReceivedMessage(std::chrono::microseconds{0}, reject));
        },
        [&] {
            HashWriter h;
            h.write(std::as_bytes(std::span{payload}));
            benchmark::DoNotOptimize(h.DoubleHash());
        });
}
BENCHMARK(V1Unframe_1MiB_vs_DoubleSha256)->Unit(benchmark::kMillisecond);

void V2SealOpen_1MiB_vs_RekeyingAead(benchmark::State& state)
{
    Once();
    // Held for this benchmark only: the library allows one context at a time in the process.
    const EllipticCurveContext context;
    const auto payload = bench::PatternInput(MIB);
    const CKey ka = CreateRandomPrivateKey();
    const CKey kb = CreateRandomPrivateKey();
    const std::array<std::byte, 32> ent{};
    V2PacketCipher a{ka, ent}, b{kb, ent};
    a.Start(b.GetOurPubKey(), true);
    b.Start(a.GetOurPubKey(), false);
    std::vector<std::byte> packet(MIB + V2PacketCipher::EXPANSION), contents(MIB);
    std::array<std::byte, 32> key{};
    RekeyingChaCha20Poly1305 enc{key, 224}, dec{key, 224};
    std::vector<std::byte> cipher(MIB + 16), plain(MIB);
    const auto in = std::as_bytes(std::span{payload});
    bench::CompareWithReference(
        state, MIB,
        [&] {
            a.SealPacket(in, {}, false, packet);
            const uint32_t len = b.OpenLength(std::span{packet}.first(3));
            bool ignore;
            benchmark::DoNotOptimize(b.OpenPacket(std::span{packet}.subspan(3), {}, ignore, std::span{contents}.first(len)));
        },
        [&] {
            enc.Encrypt(in, {}, {}, cipher);
            benchmark::DoNotOptimize(dec.Decrypt(cipher, {}, plain, {}));
        });
}
BENCHMARK(V2SealOpen_1MiB_vs_RekeyingAead)->Unit(benchmark::kMillisecond);

void V2Handshake_vs_EllSwiftAndEcdh(benchmark::State& state)
{
    Once();
    // Held for this benchmark only: the library allows one context at a time in the process.
    const EllipticCurveContext context;
    const CKey k1 = CreateRandomPrivateKey();
    const CKey k2 = CreateRandomPrivateKey();
    std::array<std::byte, 32> ent{};
    bench::CompareWithReference(
        state, 1,
        [&] {
            V2Transport a{0, true, k1, ent, {}};
            V2Transport b{1, false, k2, ent, {}};
            Pump(a, b);
            Pump(b, a);
            Pump(a, b);
            benchmark::DoNotOptimize(a.GetInfo());
        },
        [&] {
            const EllSwiftPublicKey ours = k1.CreateEllSwiftPublicKey(ent);
            benchmark::DoNotOptimize(k1.ComputeEllSwiftSharedSecret(ours, ours, true));
        },
        // Both ends of a handshake each encode a key and compute the secret: "ratio2" compares the
        // handshake pair above with that work on both ends.
        [&] {
            const EllSwiftPublicKey one = k1.CreateEllSwiftPublicKey(ent);
            const EllSwiftPublicKey two = k2.CreateEllSwiftPublicKey(ent);
            benchmark::DoNotOptimize(k1.ComputeEllSwiftSharedSecret(two, one, true));
            benchmark::DoNotOptimize(k2.ComputeEllSwiftSharedSecret(one, two, false));
        });
}
BENCHMARK(V2Handshake_vs_EllSwiftAndEcdh);

} // namespace
