// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_POLICY_POLICY_TEST_UTIL_H
#define VESSARO_TEST_POLICY_POLICY_TEST_UTIL_H

#include <coins.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/lib/hex.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace policy_test {

using Bytes = std::vector<unsigned char>;

inline CScript Script(const Bytes& bytes) { return CScript(bytes.begin(), bytes.end()); }

inline Bytes Filled(size_t size, unsigned char value = 0x11) { return Bytes(size, value); }

/** A script that only pushes `data` (shortest push form). */
inline CScript PushOnly(const Bytes& data)
{
    CScript script;
    script.PushData(data);
    return script;
}

/** A txid whose stored bytes are first, first + 1, ... */
inline Txid TxidFrom(unsigned char first)
{
    uint256 id;
    for (size_t i = 0; i < id.size(); ++i) id.begin()[i] = static_cast<unsigned char>(first + i);
    return Txid::FromUint256(id);
}

// Output scripts of every template.
inline const CScript P2WPKH{HexAs<CScript>("0014" + std::string(40, '1'))};
inline const CScript P2PKH{HexAs<CScript>("76a914" + std::string(40, '2') + "88ac")};
inline const CScript P2SH{HexAs<CScript>("a914" + std::string(40, '3') + "87")};
inline const CScript P2WSH{HexAs<CScript>("0020" + std::string(64, '4'))};
inline const CScript P2TR{HexAs<CScript>("5120" + std::string(64, '5'))};
inline const CScript ANCHOR{HexAs<CScript>("51024e73")};
inline const std::string KEY_G{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
inline const CScript BARE_PUBKEY{HexAs<CScript>("21" + KEY_G + "ac")};
inline const CScript BARE_MULTISIG_1_OF_1{HexAs<CScript>("5121" + KEY_G + "51ae")};
inline const CScript BARE_MULTISIG_1_OF_4{HexAs<CScript>("5121" + KEY_G + "21" + KEY_G + "21" + KEY_G + "21" + KEY_G + "54ae")};
inline const CScript NULL_DATA{HexAs<CScript>("6a04deadbeef")};
inline const CScript WITNESS_V2{HexAs<CScript>("5202abcd")};
inline const CScript NONSTANDARD{HexAs<CScript>("61")};

/** Builds transactions for the tables: one input spending TxidFrom(1):0 unless told otherwise. */
struct TxBuilder {
    CMutableTransaction mtx;

    TxBuilder()
    {
        mtx.version = 2;
        mtx.nLockTime = 0;
    }
    TxBuilder& Version(uint32_t v)
    {
        mtx.version = v;
        return *this;
    }
    TxBuilder& LockTime(uint32_t t)
    {
        mtx.nLockTime = t;
        return *this;
    }
    TxBuilder& Input(CScript script_sig = {}, std::vector<Bytes> witness = {}, Txid prev = TxidFrom(1), uint32_t n = 0)
    {
        mtx.vin.emplace_back(prev, n, std::move(script_sig));
        mtx.vin.back().scriptWitness.stack = std::move(witness);
        return *this;
    }
    TxBuilder& Output(CAmount value, const CScript& script)
    {
        mtx.vout.emplace_back(value, script);
        return *this;
    }
    CTransaction Build() const { return CTransaction{mtx}; }
};

/** A coins view over nothing, holding the coins the test adds. */
struct CoinsFixture {
    CCoinsView empty;
    CCoinsViewCache view{&empty};

    void Add(const Txid& txid, uint32_t n, CAmount value, const CScript& script, uint32_t height = 1)
    {
        view.AddCoin(COutPoint{txid, n}, Coin{CTxOut{value, script}, height, false}, true);
    }
};

/** Restores the process-wide policy settings a test changed. */
struct SettingsGuard {
    uint32_t max_script_size{g_max_script_size.load()};
    uint32_t bytes_per_sigop{g_bytes_per_sigop.load()};
    uint32_t weight_per_byte{g_datacarrier_weight_per_byte.load()};
    ~SettingsGuard()
    {
        SetMaxScriptSize(max_script_size);
        SetBytesPerSigOp(bytes_per_sigop);
        SetDatacarrierWeightPerByte(weight_per_byte);
    }
};

} // namespace policy_test

#endif // VESSARO_TEST_POLICY_POLICY_TEST_UTIL_H
