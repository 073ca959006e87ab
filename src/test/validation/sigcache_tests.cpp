// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/sigcache.h>

#include <kernel/chainstatemanager_opts.h>
#include <key.h>
#include <script/sigchecker.h>
#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

/** Exposes the caching checker's verification of an already computed signature hash. */
class TestCachingChecker : public CachingTransactionSignatureChecker
{
public:
    using CachingTransactionSignatureChecker::CachingTransactionSignatureChecker;
    using CachingTransactionSignatureChecker::VerifyEcdsaSig;
};

struct SignedHash {
    EllipticCurveContext ecc;
    CKey key;
    CPubKey pubkey;
    uint256 hash{uint256::FromByte(0x5a)};
    std::vector<unsigned char> sig;
    CTransaction tx{CMutableTransaction{}};
    PrecomputedTransactionData txdata;

    SignedHash()
    {
        key.FillWithRandomSecret(/*compressed=*/true);
        pubkey = key.DerivePublicKey();
        EXPECT_TRUE(key.SignEcdsa(hash, sig));
    }
    TestCachingChecker Checker(SignatureCache& cache, bool store) const
    {
        return TestCachingChecker{&tx, 0, 0, store, cache, txdata};
    }
};

/** An entry whose eight candidate slots, in a table of `size` slots, are all `slot`. */
uint256 EntryOnlyAt(uint32_t slot, uint32_t size)
{
    // The smallest word w with (w * size) >> 32 == slot.
    const uint64_t word = ((uint64_t{slot} << 32) + size - 1) / size;
    uint256 entry;
    for (int i = 0; i < 8; ++i) WriteLE32(entry.data() + 4 * i, static_cast<uint32_t>(word));
    return entry;
}

} // namespace

TEST(SignatureCacheSizingTests, SlotsAndLogLine)
{
    struct Case {
        uint64_t budget;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{
             {0, "Using 0 MiB out of 0 MiB requested for signature cache, able to store 2 elements"},
             {63, "Using 0 MiB out of 0 MiB requested for signature cache, able to store 2 elements"},
             {100, "Using 0 MiB out of 0 MiB requested for signature cache, able to store 3 elements"},
             {16 << 20, "Using 16 MiB out of 16 MiB requested for signature cache, able to store 524288 elements"},
             {(3 << 20) + 31, "Using 3 MiB out of 3 MiB requested for signature cache, able to store 98304 elements"},
         }) {
        LogCapture capture;
        SignatureCache cache{c.budget};
        EXPECT_TRUE(capture.Contains(c.line)) << c.line;
    }
}

TEST(SignatureCacheSizingTests, BudgetFromOption)
{
    constexpr uint64_t CAP{uint64_t{1} << 37};
    const std::pair<int64_t, uint64_t> table[]{
        {-5, 0},
        {0, 0},
        {1, 524'288},
        {32, 16 << 20},
        {262'143, uint64_t{262'143} << 19},
        {262'144, CAP}, // 2^18 MiB split in two is exactly the cap
        {262'145, CAP},
        {int64_t{1} << 45, CAP}, // n * 2^19 would leave 64 bits
        {std::numeric_limits<int64_t>::max(), CAP},
    };
    for (const auto& [mib, bytes] : table) EXPECT_EQ(SignatureCacheBudgetFromOption(mib), bytes) << mib;
    EXPECT_EQ(MAX_SIGNATURE_CACHE_BYTES, CAP);
    EXPECT_EQ(kernel::DEFAULT_SIGNATURE_CACHE_BYTES, SignatureCacheBudgetFromOption(32));
}

TEST(SignatureCacheTests, StoringHitKeepsTheEntry)
{
    const SignedHash s;
    SignatureCache cache{1 << 16}; // 2048 slots
    const auto store = s.Checker(cache, /*store=*/true);
    uint256 entry;
    cache.ComputeEntryEcdsa(entry, s.hash, s.sig, s.pubkey);

    EXPECT_TRUE(store.VerifyEcdsaSig(s.sig, s.pubkey, s.hash));
    EXPECT_TRUE(cache.Lookup(entry, false));
    EXPECT_TRUE(store.VerifyEcdsaSig(s.sig, s.pubkey, s.hash));

    // An empty table put the entry in its first candidate slot. A newcomer that can only live
    // there pushes it on to another of its candidates: the entry was not marked reusable.
    const uint32_t slot = static_cast<uint32_t>((uint64_t{ReadLE32(entry.data())} * 2048) >> 32);
    cache.Insert(EntryOnlyAt(slot, 2048));
    EXPECT_TRUE(cache.Lookup(entry, false));
}

TEST(SignatureCacheTests, NonStoringHitFreesTheSlot)
{
    const SignedHash s;
    SignatureCache cache{1 << 16};
    const auto store = s.Checker(cache, /*store=*/true);
    const auto no_store = s.Checker(cache, /*store=*/false);
    uint256 entry;
    cache.ComputeEntryEcdsa(entry, s.hash, s.sig, s.pubkey);

    EXPECT_TRUE(store.VerifyEcdsaSig(s.sig, s.pubkey, s.hash));
    EXPECT_TRUE(no_store.VerifyEcdsaSig(s.sig, s.pubkey, s.hash));
    // Still there until something needs the slot.
    EXPECT_TRUE(cache.Lookup(entry, false));

    const uint32_t slot = static_cast<uint32_t>((uint64_t{ReadLE32(entry.data())} * 2048) >> 32);
    const uint256 newcomer = EntryOnlyAt(slot, 2048);
    cache.Insert(newcomer);
    EXPECT_TRUE(cache.Lookup(newcomer, false));
    EXPECT_FALSE(cache.Lookup(entry, false));

    // A miss is verified again and, without storing, not remembered.
    EXPECT_TRUE(no_store.VerifyEcdsaSig(s.sig, s.pubkey, s.hash));
    EXPECT_FALSE(cache.Lookup(entry, false));
}

TEST(SignatureCacheTests, InvalidSignaturesAreNeverCached)
{
    const SignedHash s;
    SignatureCache cache{0}; // two slots still work
    const auto store = s.Checker(cache, /*store=*/true);
    std::vector<unsigned char> bad = s.sig;
    bad[bad.size() - 3] ^= 1;
    uint256 bad_entry;
    cache.ComputeEntryEcdsa(bad_entry, s.hash, bad, s.pubkey);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(store.VerifyEcdsaSig(bad, s.pubkey, s.hash));
        EXPECT_FALSE(cache.Lookup(bad_entry, false));
    }
    EXPECT_TRUE(store.VerifyEcdsaSig(s.sig, s.pubkey, s.hash));
    uint256 good_entry;
    cache.ComputeEntryEcdsa(good_entry, s.hash, s.sig, s.pubkey);
    EXPECT_TRUE(cache.Lookup(good_entry, false));
}

TEST(SignatureCacheTests, EcdsaAndSchnorrEntriesOfTheSameBytesDiffer)
{
    SignatureCache cache{1 << 10};
    const uint256 hash{uint256::FromByte(9)};
    // ECDSA writes hash, 33 key bytes, signature; Schnorr writes hash, 32 key bytes, signature.
    // Shift one byte from the key into the signature so that both write the same 32 + 33 + 9 bytes.
    std::vector<unsigned char> key_bytes(33);
    key_bytes[0] = 0x02;
    for (size_t i = 1; i < key_bytes.size(); ++i) key_bytes[i] = static_cast<unsigned char>(i);
    const std::vector<unsigned char> ecdsa_sig{1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<unsigned char> schnorr_sig{key_bytes.back()};
    schnorr_sig.insert(schnorr_sig.end(), ecdsa_sig.begin(), ecdsa_sig.end());

    uint256 ecdsa, schnorr;
    cache.ComputeEntryEcdsa(ecdsa, hash, ecdsa_sig, CPubKey{key_bytes});
    cache.ComputeEntrySchnorr(schnorr, hash, schnorr_sig,
                              XOnlyPublicKey{std::span<const unsigned char, 32>{key_bytes.data(), 32}});
    EXPECT_NE(ecdsa, schnorr);
}

TEST(SignatureCacheTests, ParallelCheckersShareTheCache)
{
    const SignedHash s;
    SignatureCache cache{1 << 12};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const auto checker = s.Checker(cache, /*store=*/t % 2 == 0);
            for (int i = 0; i < 200; ++i) EXPECT_TRUE(checker.VerifyEcdsaSig(s.sig, s.pubkey, s.hash));
        });
    }
    for (std::thread& thread : threads) thread.join();
}
