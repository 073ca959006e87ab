// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/solver.h>

#include <pubkey.h>
#include <util/check.h>

#include <algorithm>
#include <cstddef>

namespace {

using Solutions = std::vector<std::vector<unsigned char>>;

/** Templates look at a key's length and header byte only; the curve check belongs to signature checks. */
bool IsWellFormedKey(std::span<const unsigned char> bytes)
{
    // The emptiness test comes first because the header is read from bytes[0]. A 33-byte push
    // headed 0x02 passes; the same length headed 0x04 fails, since that header announces 65 bytes.
    return !bytes.empty() && CPubKey::LengthFromHeader(bytes[0]) == bytes.size();
}

/** `<key> OP_CHECKSIG` with a direct push of a 33- or 65-byte key whose header matches its length.
 *  The matchers add what the script pays to where `solutions` is given. */
bool MatchPayToPubKey(const CScript& script, Solutions* solutions)
{
    const size_t size = script.size();
    // One byte goes to the push and one to OP_CHECKSIG: a 33-byte key makes a 35-byte script, a
    // 65-byte key one of 67. Passing this also makes the indexes below valid.
    if (size != CPubKey::SIZE + 2 && size != CPubKey::COMPRESSED_SIZE + 2) return false;
    const size_t key_len = size - 2;
    // A direct push has its length as opcode, so comparing the first byte with key_len rules out
    // the OP_PUSHDATA forms.
    if (script[0] != key_len || script[size - 1] != OP_CHECKSIG) return false;
    const std::span<const unsigned char> key{script.data() + 1, key_len};
    if (!IsWellFormedKey(key)) return false;
    if (solutions) solutions->emplace_back(key.begin(), key.end());
    return true;
}

/** OP_DUP OP_HASH160 <20 bytes> OP_EQUALVERIFY OP_CHECKSIG. */
bool MatchPayToPubKeyHash(const CScript& script, Solutions* solutions)
{
    // The size test must run first, as it makes the fixed indexes valid: three opening bytes, the
    // hash at 3 to 22, two closing opcodes.
    if (script.size() != 25 || script[0] != OP_DUP || script[1] != OP_HASH160 || script[2] != 20 ||
        script[23] != OP_EQUALVERIFY || script[24] != OP_CHECKSIG) {
        return false;
    }
    if (solutions) solutions->emplace_back(script.begin() + 3, script.begin() + 23);
    return true;
}

/** <m> <key>... <n> OP_CHECKMULTISIG with 1 <= m <= n <= 20 and exactly n keys. */
bool MatchMultisig(const CScript& script, Solutions& solutions)
{
    if (script.empty() || script.back() != OP_CHECKMULTISIG) return false;

    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator end = script.end();
    ScriptOpcode opcode;
    std::vector<unsigned char> data;
    if (!ReadScriptOp(pc, end, opcode, &data)) return false;
    const auto m = DecodeScriptNumberOp(opcode, data, 1, MAX_PUBKEYS_PER_MULTISIG);
    if (!m) return false;

    Solutions keys;
    // A failed read leaves OP_INVALIDOPCODE, which stands for no number below.
    while (ReadScriptOp(pc, end, opcode, &data) && IsWellFormedKey(data)) {
        // More keys than the largest n can never match; stop before collecting an attacker's list.
        if (keys.size() == static_cast<size_t>(MAX_PUBKEYS_PER_MULTISIG)) return false;
        keys.push_back(data);
    }
    // The loop stopped at the first operation that is not a key. That operation has to be n, so it
    // is decoded without another read. For OP_2 key key key OP_3 the loop stops at OP_3 with three
    // keys collected. Using *m as the lower bound enforces m <= n.
    const auto n = DecodeScriptNumberOp(opcode, data, *m, MAX_PUBKEYS_PER_MULTISIG);
    if (!n || keys.size() != static_cast<size_t>(*n)) return false;
    // Exactly one byte may remain, and the test at the top already showed the last byte to be
    // OP_CHECKMULTISIG.
    if (end - pc != 1) return false;

    // Written once everything has matched, so a failed attempt adds nothing to `solutions`. Both
    // counts are at most 20 and fit a byte.
    solutions.push_back({static_cast<unsigned char>(*m)});
    for (auto& key : keys) solutions.push_back(std::move(key));
    solutions.push_back({static_cast<unsigned char>(*n)});
    return true;
}

/** The template of an output script, with what it pays to added to `solutions` where given. */
OutputScriptType Classify(const CScript& script, Solutions* solutions)
{
    if (script.IsScriptHashOutput()) {
        if (solutions) solutions->emplace_back(script.begin() + 2, script.begin() + 22);
        return OutputScriptType::SCRIPTHASH;
    }

    int version;
    std::span<const unsigned char> program;
    if (script.ExtractWitnessProgram(version, program)) {
        OutputScriptType type{OutputScriptType::NONSTANDARD};
        if (version == 0 && program.size() == 20) {
            type = OutputScriptType::WITNESS_V0_KEYHASH;
        } else if (version == 0 && program.size() == 32) {
            type = OutputScriptType::WITNESS_V0_SCRIPTHASH;
        } else if (version == 1 && program.size() == 32) {
            type = OutputScriptType::WITNESS_V1_TAPROOT;
        } else if (script.IsAnchorOutput()) {
            // An anchor is itself a witness program with a non-zero version, so it has to be
            // caught before the next branch would label it WITNESS_UNKNOWN. It returns early
            // because it reports no solutions.
            return OutputScriptType::ANCHOR;
        } else if (version != 0) {
            if (solutions) solutions->push_back({static_cast<unsigned char>(version)});
            type = OutputScriptType::WITNESS_UNKNOWN;
        } else {
            // Version 0 defines 20- and 32-byte programs alone; another length, say 25, cannot be
            // spent under consensus rules and yields no solutions.
            return OutputScriptType::NONSTANDARD;
        }
        if (solutions) solutions->emplace_back(program.begin(), program.end());
        return type;
    }

    if (!script.empty() && script[0] == OP_RETURN && script.HasOnlyPushes(script.begin() + 1)) {
        return OutputScriptType::NULL_DATA;
    }

    if (MatchPayToPubKey(script, solutions)) return OutputScriptType::PUBKEY;
    if (MatchPayToPubKeyHash(script, solutions)) return OutputScriptType::PUBKEYHASH;
    // The keys are read to count them; a caller asking for the type alone drops them.
    Solutions keys;
    if (MatchMultisig(script, solutions ? *solutions : keys)) return OutputScriptType::MULTISIG;

    if (solutions) solutions->clear();
    return OutputScriptType::NONSTANDARD;
}

} // namespace

std::string OutputScriptTypeName(OutputScriptType type)
{
    switch (type) {
    case OutputScriptType::NONSTANDARD: return "nonstandard";
    case OutputScriptType::ANCHOR: return "anchor";
    case OutputScriptType::PUBKEY: return "pubkey";
    case OutputScriptType::PUBKEYHASH: return "pubkeyhash";
    case OutputScriptType::SCRIPTHASH: return "scripthash";
    case OutputScriptType::MULTISIG: return "multisig";
    case OutputScriptType::NULL_DATA: return "nulldata";
    case OutputScriptType::WITNESS_V0_SCRIPTHASH: return "witness_v0_scripthash";
    case OutputScriptType::WITNESS_V0_KEYHASH: return "witness_v0_keyhash";
    case OutputScriptType::WITNESS_V1_TAPROOT: return "witness_v1_taproot";
    case OutputScriptType::WITNESS_UNKNOWN: return "witness_unknown";
    }
    ASSERT_UNREACHABLE();
}

std::optional<int32_t> DecodeScriptNumberOp(ScriptOpcode opcode, std::span<const unsigned char> bytes, int32_t min, int32_t max)
{
    int32_t value;
    if (opcode >= OP_1 && opcode <= OP_16) {
        // OP_1 is 0x51, so subtracting 0x50 maps OP_1 to 1 and OP_16 (0x60) to 16.
        value = static_cast<int32_t>(opcode) - (OP_1 - 1);
    } else if (opcode >= 0x01 && opcode <= OP_PUSHDATA4) {
        // A number has one accepted form: 5 pushed as a byte is refused because OP_5 exists, while
        // 17 has no opcode and is taken as the push 0x01 0x11.
        if (!IsMinimalPush(bytes, opcode)) return std::nullopt;
        try {
            // The constructor throws on more than four bytes or on padding such as 0x11 0x00. An
            // odd script must end as "no number" here, since ClassifyOutputScript promises not to
            // throw.
            value = ScriptNumber(bytes, /*require_minimal=*/true, /*max_size=*/4).GetInt32();
        } catch (const scriptnum_error&) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (value < min || value > max) return std::nullopt;
    return value;
}

OutputScriptType ClassifyOutputScript(const CScript& script, Solutions& solutions)
{
    // Classify appends, so leftovers from an earlier call would otherwise precede the new entries.
    solutions.clear();
    return Classify(script, &solutions);
}

OutputScriptType ClassifyOutputScript(const CScript& script) { return Classify(script, nullptr); }

CScript BuildPayToPubKeyScript(const CPubKey& pubkey)
{
    CScript script;
    script.PushData(pubkey.bytes());
    script << OP_CHECKSIG;
    return script;
}

CScript BuildMultisigScript(int m, const std::vector<CPubKey>& keys, bool sort)
{
    std::vector<std::span<const unsigned char>> ordered;
    ordered.reserve(keys.size());
    for (const CPubKey& key : keys) ordered.push_back(key.bytes());
    if (sort) {
        // Byte order makes the script, and so its hash, independent of the order in which callers
        // list the same keys. The views are what gets sorted; `keys` itself stays as it was.
        std::sort(ordered.begin(), ordered.end(), [](std::span<const unsigned char> a, std::span<const unsigned char> b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
        });
    }

    CScript script;
    script.PushInteger(m);
    for (const auto& key : ordered) script.PushData(key);
    script.PushInteger(static_cast<int64_t>(keys.size()));
    script << OP_CHECKMULTISIG;
    return script;
}

std::optional<MultiATemplate> MatchMultiATemplate(std::span<const unsigned char> script)
{
    constexpr size_t KEY_OP_SIZE = 1 + 32 + 1; // push prefix, key, OP_CHECKSIG or OP_CHECKSIGADD
    if (script.empty() || script.front() != 0x20 || script.back() != OP_NUMEQUAL) return std::nullopt;

    MultiATemplate result;
    const unsigned char* pc = script.data();
    const unsigned char* const end = script.data() + script.size();
    // Each round takes 34 bytes. In a 2-of-2 script of 70 bytes, two rounds leave 2 bytes, the
    // threshold and OP_NUMEQUAL, too few for another round.
    while (static_cast<size_t>(end - pc) >= KEY_OP_SIZE) {
        if (pc[0] != 0x20) return std::nullopt;
        // The first signature check starts the count on the stack and the later ones add to it.
        const unsigned char expected = result.keys.empty() ? OP_CHECKSIG : OP_CHECKSIGADD;
        if (pc[33] != expected) return std::nullopt;
        result.keys.emplace_back(pc + 1, 32);
        pc += KEY_OP_SIZE;
    }
    // No keys here means the script was shorter than one key operation. The upper limit also keeps
    // the cast of the count below in range.
    if (result.keys.empty() || result.keys.size() > static_cast<size_t>(MAX_PUBKEYS_PER_MULTI_A)) return std::nullopt;

    ScriptOpcode opcode;
    std::vector<unsigned char> data;
    if (!ReadScriptOp(pc, end, opcode, &data)) return std::nullopt;
    if (end - pc != 1 || *pc != OP_NUMEQUAL) return std::nullopt;
    // The key count is the upper bound, so a threshold of 3 over two keys is refused.
    const auto k = DecodeScriptNumberOp(opcode, data, 1, static_cast<int32_t>(result.keys.size()));
    if (!k) return std::nullopt;
    result.k = *k;
    return result;
}
