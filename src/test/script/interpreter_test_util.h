// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_SCRIPT_INTERPRETER_TEST_UTIL_H
#define VESSARO_TEST_SCRIPT_INTERPRETER_TEST_UTIL_H

// Helpers for script tests: a small assembler for readable scripts, keys that sign through
// libsecp256k1 directly, and a checker whose messages depend only on what the interpreter hands
// it, so that expected outcomes follow from the script rules alone.

#include <script/interpreter.h>
#include <script/script.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#include <test/lib/hex.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace script_test {

using Bytes = std::vector<unsigned char>;

/**
 * Assembles a script from words: decimal numbers (PushInteger), 0x.. raw bytes inserted as they
 * stand, <hex> a push of those bytes, and opcode names with or without the OP_ prefix.
 */
inline CScript Asm(const std::string& text)
{
    static const std::map<std::string, int> names = [] {
        std::map<std::string, int> m;
        for (int op = 0x4c; op <= 0xff; ++op) {
            const std::string name = OpcodeName(static_cast<ScriptOpcode>(op));
            if (name.rfind("OP_", 0) == 0 && name != "OP_UNKNOWN") {
                m[name] = op;
                m[name.substr(3)] = op;
            }
        }
        return m;
    }();
    CScript script;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word.rfind("0x", 0) == 0) {
            const Bytes raw = HexBytes(word.substr(2));
            script.Insert(script.end(), raw.begin(), raw.end());
        } else if (word.front() == '<' && word.back() == '>') {
            script.PushData(HexBytes(word.substr(1, word.size() - 2)));
        } else if (word.find_first_not_of("-0123456789") == std::string::npos) {
            script.PushInteger(std::stoll(word));
        } else {
            const auto it = names.find(word);
            if (it == names.end()) throw std::invalid_argument("unknown opcode " + word);
            script << it->second;
        }
    }
    return script;
}

inline std::string Hex(std::span<const unsigned char> bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline const secp256k1_context* Ctx()
{
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

inline std::array<unsigned char, 32> TaggedHash(const std::string& tag, std::span<const unsigned char> msg)
{
    std::array<unsigned char, 32> out;
    if (!secp256k1_tagged_sha256(Ctx(), out.data(), reinterpret_cast<const unsigned char*>(tag.data()), tag.size(), msg.data(), msg.size())) {
        throw std::runtime_error("tagged hash");
    }
    return out;
}

/** A private key with its public forms; the secret is a fixed test value (byte `seed` repeated). */
class TestKey
{
public:
    explicit TestKey(unsigned char seed)
    {
        m_secret.fill(seed);
        secp256k1_pubkey pub;
        if (!secp256k1_ec_pubkey_create(Ctx(), &pub, m_secret.data())) throw std::runtime_error("bad test key");
        size_t len = 33;
        m_compressed.resize(33);
        secp256k1_ec_pubkey_serialize(Ctx(), m_compressed.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
        len = 65;
        m_uncompressed.resize(65);
        secp256k1_ec_pubkey_serialize(Ctx(), m_uncompressed.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
        if (!secp256k1_keypair_create(Ctx(), &m_keypair, m_secret.data())) throw std::runtime_error("bad keypair");
        secp256k1_xonly_pubkey xonly;
        m_xonly.resize(32);
        if (!secp256k1_keypair_xonly_pub(Ctx(), &xonly, nullptr, &m_keypair) ||
            !secp256k1_xonly_pubkey_serialize(Ctx(), m_xonly.data(), &xonly)) {
            throw std::runtime_error("bad x-only key");
        }
    }

    const Bytes& Compressed() const { return m_compressed; }
    const Bytes& Uncompressed() const { return m_uncompressed; }
    const Bytes& XOnly() const { return m_xonly; }

    /** DER signature (low S) over a 32-byte hash, followed by the hash-type byte. */
    Bytes SignEcdsa(std::span<const unsigned char, 32> hash, unsigned char hash_type) const
    {
        secp256k1_ecdsa_signature sig;
        if (!secp256k1_ecdsa_sign(Ctx(), &sig, hash.data(), m_secret.data(), nullptr, nullptr)) throw std::runtime_error("sign");
        Bytes der(72);
        size_t len = der.size();
        secp256k1_ecdsa_signature_serialize_der(Ctx(), der.data(), &len, &sig);
        der.resize(len);
        der.push_back(hash_type);
        return der;
    }

    /** The same signature with S replaced by n - S (a valid but high-S encoding). */
    Bytes SignEcdsaHighS(std::span<const unsigned char, 32> hash, unsigned char hash_type) const
    {
        secp256k1_ecdsa_signature sig;
        if (!secp256k1_ecdsa_sign(Ctx(), &sig, hash.data(), m_secret.data(), nullptr, nullptr)) throw std::runtime_error("sign");
        unsigned char compact[64];
        secp256k1_ecdsa_signature_serialize_compact(Ctx(), compact, &sig);
        static const unsigned char order[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                                0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
        int borrow = 0;
        for (int i = 31; i >= 0; --i) {
            int d = order[i] - compact[32 + i] - borrow;
            borrow = d < 0;
            compact[32 + i] = static_cast<unsigned char>(d + (borrow ? 256 : 0));
        }
        return Bytes(DerFromCompact(compact, hash_type));
    }

    /** BIP 340 signature over a 32-byte message, plus the hash-type byte unless it is 0. */
    Bytes SignSchnorr(std::span<const unsigned char, 32> msg, unsigned char hash_type = 0, const secp256k1_keypair* keypair = nullptr) const
    {
        Bytes sig(64);
        const unsigned char aux[32] = {};
        if (!secp256k1_schnorrsig_sign32(Ctx(), sig.data(), msg.data(), keypair ? keypair : &m_keypair, aux)) throw std::runtime_error("schnorr");
        if (hash_type != 0) sig.push_back(hash_type);
        return sig;
    }

    /**
     * The taproot output key for this internal key and an optional merkle root, with its parity,
     * and the tweaked key pair that signs for it.
     */
    Bytes TweakedOutputKey(const unsigned char* merkle_root, int& parity, secp256k1_keypair& tweaked) const
    {
        Bytes msg = m_xonly;
        if (merkle_root) msg.insert(msg.end(), merkle_root, merkle_root + 32);
        const auto tweak = TaggedHash("TapTweak", msg);
        tweaked = m_keypair;
        if (!secp256k1_keypair_xonly_tweak_add(Ctx(), &tweaked, tweak.data())) throw std::runtime_error("tweak");
        secp256k1_xonly_pubkey out;
        Bytes key(32);
        if (!secp256k1_keypair_xonly_pub(Ctx(), &out, &parity, &tweaked) || !secp256k1_xonly_pubkey_serialize(Ctx(), key.data(), &out)) {
            throw std::runtime_error("tweaked key");
        }
        return key;
    }

private:
    static Bytes DerFromCompact(const unsigned char* compact, unsigned char hash_type)
    {
        auto integer = [](const unsigned char* p) {
            Bytes v(p, p + 32);
            while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
            if (v[0] & 0x80) v.insert(v.begin(), 0);
            return v;
        };
        const Bytes r = integer(compact), s = integer(compact + 32);
        Bytes der;
        der.reserve(7 + r.size() + s.size());
        der.push_back(0x30);
        der.push_back(static_cast<unsigned char>(4 + r.size() + s.size()));
        der.push_back(0x02);
        der.push_back(static_cast<unsigned char>(r.size()));
        der.insert(der.end(), r.begin(), r.end());
        der.push_back(0x02);
        der.push_back(static_cast<unsigned char>(s.size()));
        der.insert(der.end(), s.begin(), s.end());
        der.push_back(hash_type);
        return der;
    }

    std::array<unsigned char, 32> m_secret;
    secp256k1_keypair m_keypair;
    Bytes m_compressed, m_uncompressed, m_xonly;
};

/**
 * A checker that stands in for a transaction: the ECDSA message is SHA-256 of the script code,
 * the signature version and the hash type; the Schnorr message is the "TestSighash" tagged hash of
 * the signature version, the hash type, the code-separator position and, when set, the tapleaf
 * hash. Lock times pass up to the configured limits.
 */
class TestChecker : public BaseSignatureChecker
{
public:
    static std::array<unsigned char, 32> EcdsaMessage(const CScript& script_code, SigVersion sigversion, unsigned char hash_type)
    {
        Bytes msg(script_code.begin(), script_code.end());
        msg.push_back(static_cast<unsigned char>(sigversion));
        msg.push_back(hash_type);
        return TaggedHash("TestEcdsa", msg);
    }

    static std::array<unsigned char, 32> SchnorrMessage(SigVersion sigversion, unsigned char hash_type, uint32_t codesep_pos,
                                                        const uint256* tapleaf)
    {
        Bytes msg{static_cast<unsigned char>(sigversion), hash_type};
        for (int i = 0; i < 4; ++i) msg.push_back(static_cast<unsigned char>(codesep_pos >> (8 * i)));
        if (tapleaf) msg.insert(msg.end(), tapleaf->begin(), tapleaf->end());
        return TaggedHash("TestSchnorr", msg);
    }

    bool CheckEcdsaSig(std::span<const unsigned char> sig, std::span<const unsigned char> pubkey, const CScript& script_code,
                       SigVersion sigversion, int unified) const override
    {
        ++ecdsa_calls;
        last_script_code = script_code;
        last_unified = unified;
        if (sig.empty()) return false;
        secp256k1_pubkey pub;
        if (!secp256k1_ec_pubkey_parse(Ctx(), &pub, pubkey.data(), pubkey.size())) return false;
        secp256k1_ecdsa_signature parsed;
        if (!secp256k1_ecdsa_signature_parse_der(Ctx(), &parsed, sig.data(), sig.size() - 1)) return false;
        secp256k1_ecdsa_signature_normalize(Ctx(), &parsed, &parsed);
        const auto msg = EcdsaMessage(script_code, sigversion, sig.back());
        return secp256k1_ecdsa_verify(Ctx(), &parsed, msg.data(), &pub) == 1;
    }

    bool CheckSchnorrSig(std::span<const unsigned char> sig, std::span<const unsigned char> pubkey, SigVersion sigversion,
                         ScriptExecContext& execdata, ScriptError_t* error, int unified) const override
    {
        ++schnorr_calls;
        last_unified = unified;
        last_annex_present = execdata.m_annex_init && execdata.m_annex_present;
        if (sig.size() != 64 && sig.size() != 65) {
            if (error) *error = SCRIPT_ERROR_SCHNORR_SIG_SIZE;
            return false;
        }
        const unsigned char hash_type = sig.size() == 65 ? sig[64] : 0;
        const uint32_t codesep = execdata.m_codeseparator_pos_init ? execdata.m_codeseparator_pos : 0xFFFFFFFF;
        const auto msg = SchnorrMessage(sigversion, hash_type, codesep, execdata.m_tapleaf_hash_init ? &execdata.m_tapleaf_hash : nullptr);
        secp256k1_xonly_pubkey key;
        if (!secp256k1_xonly_pubkey_parse(Ctx(), &key, pubkey.data()) ||
            !secp256k1_schnorrsig_verify(Ctx(), sig.data(), msg.data(), 32, &key)) {
            if (error) *error = SCRIPT_ERROR_SCHNORR_SIG_INVALID;
            return false;
        }
        return true;
    }

    bool CheckLockTimeValue(const ScriptNumber& n) const override { return n.GetInt64() <= lock_time_limit; }
    bool CheckSequenceValue(const ScriptNumber& n) const override { return n.GetInt64() <= sequence_limit; }

    int64_t lock_time_limit{0};
    int64_t sequence_limit{0};
    mutable int ecdsa_calls{0};
    mutable int schnorr_calls{0};
    mutable int last_unified{-1};
    mutable bool last_annex_present{false};
    mutable CScript last_script_code;
};

/** A checker that accepts every signature (for rules that do not depend on validity). */
class AcceptingChecker : public BaseSignatureChecker
{
public:
    bool CheckEcdsaSig(std::span<const unsigned char> sig, std::span<const unsigned char>, const CScript&, SigVersion, int) const override
    {
        return !sig.empty();
    }
    bool CheckSchnorrSig(std::span<const unsigned char>, std::span<const unsigned char>, SigVersion, ScriptExecContext&,
                         ScriptError_t*, int) const override
    {
        return true;
    }
};

} // namespace script_test

#endif // VESSARO_TEST_SCRIPT_INTERPRETER_TEST_UTIL_H
