// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <core_write.h>

#include <addresstype.h>
#include <coins.h>
#include <crypto/hex_base.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/descriptor.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <script/solver.h>
#include <serialize.h>
#include <streams.h>
#include <tinyformat.h>
#include <uint256.h>
#include <undo.h>
#include <util/check.h>

#include <cstdlib>

// Turns amounts, fee rates, scripts and whole transactions into text and JSON. TxToUniv drives
// most of it: it walks the inputs and outputs, hands output scripts to OutputScriptToJSON and
// appends the serialized hex from EncodeTransactionHex. Scripts have two text forms: ScriptToAsm
// is for reading and loses detail, while FormatScriptText keeps the exact bytes for
// ParseScriptText. The JSON writers add keys to an object the caller owns. The only state shared
// here is this constant table, which ScriptToAsm reaches through SighashTypeName.
const std::map<unsigned char, std::string> SighashNameTable{
    {0x01, "ALL"},
    {0x02, "NONE"},
    {0x03, "SINGLE"},
    {0x21, "ALL|UNIFIED"},
    {0x22, "NONE|UNIFIED"},
    {0x23, "SINGLE|UNIFIED"},
    {0x81, "ALL|ANYONECANPAY"},
    {0x82, "NONE|ANYONECANPAY"},
    {0x83, "SINGLE|ANYONECANPAY"},
    {0xa1, "ALL|ANYONECANPAY|UNIFIED"},
    {0xa2, "NONE|ANYONECANPAY|UNIFIED"},
    {0xa3, "SINGLE|ANYONECANPAY|UNIFIED"},
};

// The number is built as text, so no digits are lost to floating point. The sign is printed apart
// from the quotient because a small negative amount has quotient 0: -1 gives 0 and 1, written
// "-0.00000001".
UniValue AmountToJSONValue(CAmount amount)
{
    // Quotient and remainder first: negating the most negative amount itself would overflow.
    const bool negative{amount < 0};
    // Division truncates toward zero, so for a negative amount neither part is positive and both
    // are negated below.
    int64_t quotient{amount / COIN};
    int64_t remainder{amount % COIN};
    if (negative) {
        quotient = -quotient;
        remainder = -remainder;
    }
    return UniValue(UniValue::VNUM, tinyformat::formatString("%s%d.%08d", negative ? "-" : "", quotient, remainder));
}

UniValue FeeRateToJSONValue(const CFeeRate& rate)
{
    const CAmount per_k{rate.GetFeePerK()};
    // The stored rate is per 1000 bytes, so the last three digits become the decimals: 1234 prints
    // as "1.234" and 5 as "0.005".
    return UniValue(UniValue::VNUM, tinyformat::formatString("%d.%03d", per_k / 1000, std::llabs(per_k % 1000)));
}

std::string SighashTypeName(unsigned char type)
{
    const auto it = SighashNameTable.find(type);
    // Type 0 has no entry and gives "", although SighashTypeFromName knows it as "DEFAULT".
    // ScriptToAsm relies on the empty name to fall back to plain hex.
    return it == SighashNameTable.end() ? std::string{} : it->second;
}

std::string ScriptToAsm(const CScript& script, bool decode_sighash)
{
    std::string str;
    ScriptOpcode opcode;
    std::vector<unsigned char> data;
    CScript::const_iterator pc{script.begin()};
    // The empty test comes first so that script[0] is not read from an empty script.
    const bool unspendable{(!script.empty() && script[0] == OP_RETURN) || script.size() > MAX_SCRIPT_BYTES};
    while (pc < script.end()) {
        if (!str.empty()) str += " ";
        // ReadScriptOp advances `pc` past the operation and its data. A push that runs past the
        // end stops the listing, keeping the text built so far.
        if (!ReadScriptOp(pc, script.end(), opcode, &data)) {
            str += "[error]";
            return str;
        }
        if (opcode > OP_PUSHDATA4) {
            str += OpcodeName(opcode);
            continue;
        }
        if (data.size() <= 4) {
            // Short pushes print as script numbers, little-endian with a sign bit: e8 03 becomes
            // 1000 and ff becomes -127. Non-minimal forms are allowed, so 01 and 01 00 both print
            // 1 and the text cannot be turned back into exact bytes.
            str += tinyformat::formatString("%d", ScriptNumber(data, /*require_minimal=*/false, /*max_size=*/4).GetInt32());
            continue;
        }
        // A signature push names its hash type, unless the script can never be spent.
        if (decode_sighash && !unspendable &&
            CheckSignatureFormat(data, SCRIPT_VERIFY_STRICT_ENCODING | SCRIPT_VERIFY_UNIFIED_SIGHASH, nullptr)) {
            // The hash type is the last byte of the push. A signature ending in 01 prints as its
            // hex without that byte, then "[ALL]"; a type without a name falls through to the full
            // hex below.
            const std::string name{SighashTypeName(data.back())};
            if (!name.empty()) {
                str += HexStrOf(std::span<const unsigned char>{data.data(), data.size() - 1}) + "[" + name + "]";
                continue;
            }
        }
        str += HexStrOf(data);
    }
    return str;
}

// Each operation is written as a word or pair of words that ParseScriptText turns back into the
// same bytes; whatever has no such word is written as raw hex. Each branch ends its text with one
// blank.
std::string FormatScriptText(const CScript& script)
{
    std::string ret;
    CScript::const_iterator it{script.begin()};
    ScriptOpcode op;
    std::vector<unsigned char> data;
    while (it != script.end()) {
        const CScript::const_iterator start{it};
        if (!ReadScriptOp(it, script.end(), op, &data)) {
            // A push cut short cannot be split into operations, so everything from its first byte
            // to the end goes out as one raw word.
            ret += tinyformat::formatString("0x%x ", HexStrOf(std::span<const unsigned char>{&*start, static_cast<size_t>(script.end() - start)}));
            break;
        }
        if (op == OP_0) {
            ret += "0 ";
            continue;
        }
        if ((op >= OP_1 && op <= OP_16) || op == OP_1NEGATE) {
            // OP_1NEGATE is 0x4f and OP_1 is 0x51, with OP_RESERVED between them, hence the extra
            // 1: OP_1 gives 1, OP_16 gives 16 and OP_1NEGATE gives -1.
            ret += tinyformat::formatString("%i ", static_cast<int>(op) - static_cast<int>(OP_1NEGATE) - 1);
            continue;
        }
        if (op >= OP_NOP && op <= OP_NOP10) {
            std::string name{OpcodeName(op)};
            if (name.starts_with("OP_")) name = name.substr(3);
            ret += name + " ";
            continue;
        }
        const size_t op_size{static_cast<size_t>(it - start)};
        if (!data.empty()) {
            // The prefix is the opcode plus any length bytes. Writing it separately keeps the push
            // form: 80 bytes behind OP_PUSHDATA1 have op_size 82 and prefix 2, written "0x4c50"
            // and then the data.
            const size_t prefix{op_size - data.size()};
            ret += tinyformat::formatString("0x%x 0x%x ", HexStrOf(std::span<const unsigned char>{&*start, prefix}),
                                            HexStrOf(std::span<const unsigned char>{&*start + prefix, data.size()}));
            continue;
        }
        // This is left for operations without data or an accepted range above, such as
        // OP_RESERVED, opcodes beyond OP_NOP10 and an OP_PUSHDATA1 of length zero.
        ret += tinyformat::formatString("0x%x ", HexStrOf(std::span<const unsigned char>{&*start, op_size}));
    }
    if (!ret.empty()) ret.pop_back();
    return ret;
}

void OutputScriptToJSON(const CScript& script, UniValue& out, bool include_hex, bool include_address, const SigningProvider* provider)
{
    std::vector<std::vector<unsigned char>> solutions;
    const OutputScriptType type{ClassifyOutputScript(script, solutions)};

    out.pushKV("asm", ScriptToAsm(script));
    if (include_address) {
        out.pushKV("desc", InferDescriptorFromScript(script, provider ? *provider : EMPTY_SIGNING_PROVIDER)->ToString());
    }
    if (include_hex) out.pushKV("hex", HexStrOf(std::span<const unsigned char>{script.data(), script.size()}));

    OutputDestination address;
    // A PUBKEY script gets no "address" key even if a destination can be derived from it.
    if (include_address && ScriptToDestination(script, address) && type != OutputScriptType::PUBKEY) {
        out.pushKV("address", DestinationToAddress(address));
    }
    out.pushKV("type", OutputScriptTypeName(type));
}

std::string EncodeTransactionHex(const CTransaction& tx)
{
    DataStream ss;
    ss << TX_WITH_WITNESS(tx);
    return HexStrOf(std::span<const std::byte>{ss.data(), ss.size()});
}

void TxToUniv(const CTransaction& tx, const uint256& block_hash, UniValue& entry, bool include_hex, const TxUndo* txundo,
              TxVerbosity verbosity)
{
    // The check runs before anything is added, so a refused call leaves `entry` untouched.
    CHECK_NONFATAL(verbosity >= TxVerbosity::SHOW_DETAILS);

    entry.pushKV("txid", tx.GetHash().GetHex());
    entry.pushKV("hash", tx.GetWitnessTxid().GetHex());
    entry.pushKV("version", static_cast<uint64_t>(tx.version));
    const uint64_t total_size{tx.ComputeTotalSize()};
    // Bytes outside the witness count four times and witness bytes once: with 200 stripped and 300
    // total bytes, weight is 3 * 200 + 300 = 900. The virtual size rounds up, so 900 gives 225 and
    // 901 gives 226.
    const uint64_t weight{3 * GetSerializeSize(TX_NO_WITNESS(tx)) + total_size};
    entry.pushKV("size", total_size);
    entry.pushKV("vsize", (weight + 3) / 4);
    entry.pushKV("weight", weight);
    entry.pushKV("locktime", static_cast<uint64_t>(tx.nLockTime));

    UniValue vin{UniValue::VARR};
    vin.reserve(tx.vin.size());
    const bool have_undo{txundo != nullptr};
    CAmount amt_total_in{0};
    CAmount amt_total_out{0};
    for (size_t i{0}; i < tx.vin.size(); ++i) {
        const CTxIn& txin = tx.vin[i];
        UniValue in{UniValue::VOBJ};
        // A coinbase spends no earlier output, so its input shows the script as plain hex in place
        // of "txid", "vout" and "scriptSig".
        if (tx.IsCoinBase()) {
            in.pushKV("coinbase", HexStrOf(std::span<const unsigned char>{txin.scriptSig.data(), txin.scriptSig.size()}));
        } else {
            in.pushKV("txid", txin.prevout.hash.GetHex());
            in.pushKV("vout", static_cast<uint64_t>(txin.prevout.n));
            UniValue o{UniValue::VOBJ};
            o.pushKV("asm", ScriptToAsm(txin.scriptSig, /*decode_sighash=*/true));
            o.pushKV("hex", HexStrOf(std::span<const unsigned char>{txin.scriptSig.data(), txin.scriptSig.size()}));
            in.pushKV("scriptSig", o);
        }
        if (!txin.scriptWitness.IsNull()) {
            UniValue witness{UniValue::VARR};
            for (const auto& item : txin.scriptWitness.stack) witness.push_back(HexStrOf(item));
            in.pushKV("txinwitness", witness);
        }
        if (have_undo) {
            // Undo entries pair with inputs by index, so `txundo` must hold at least one per
            // input; at() throws if it is shorter.
            const Coin& prev_coin = txundo->vprevout.at(i);
            const CTxOut& prev_txout = prev_coin.out;
            amt_total_in += prev_txout.nValue;
            // Spent outputs appear only when undo data was passed as well; SHOW_PREVOUTS without
            // it shows the same as SHOW_DETAILS.
            if (verbosity == TxVerbosity::SHOW_PREVOUTS) {
                UniValue o_script_pub_key{UniValue::VOBJ};
                OutputScriptToJSON(prev_txout.scriptPubKey, o_script_pub_key, /*include_hex=*/true, /*include_address=*/true);
                UniValue p{UniValue::VOBJ};
                p.pushKV("generated", static_cast<bool>(prev_coin.fCoinBase));
                p.pushKV("height", static_cast<uint64_t>(prev_coin.nHeight));
                p.pushKV("value", AmountToJSONValue(prev_txout.nValue));
                p.pushKV("scriptPubKey", o_script_pub_key);
                in.pushKV("prevout", p);
            }
        }
        in.pushKV("sequence", static_cast<uint64_t>(txin.nSequence));
        vin.push_back(in);
    }
    entry.pushKV("vin", vin);

    UniValue vout{UniValue::VARR};
    for (size_t i{0}; i < tx.vout.size(); ++i) {
        const CTxOut& txout = tx.vout[i];
        UniValue out{UniValue::VOBJ};
        out.pushKV("value", AmountToJSONValue(txout.nValue));
        out.pushKV("n", static_cast<uint64_t>(i));
        UniValue o{UniValue::VOBJ};
        OutputScriptToJSON(txout.scriptPubKey, o, /*include_hex=*/true, /*include_address=*/true);
        out.pushKV("scriptPubKey", o);
        vout.push_back(out);
        if (have_undo) amt_total_out += txout.nValue;
    }
    entry.pushKV("vout", vout);

    if (have_undo) {
        // Inputs of 100000 and outputs of 99000 give a fee of 1000. Undo data that belongs to
        // another transaction could make this negative, which the range check refuses.
        const CAmount fee{amt_total_in - amt_total_out};
        CHECK_NONFATAL(MoneyRange(fee));
        entry.pushKV("fee", AmountToJSONValue(fee));
    }
    // A null hash means no block is known for the transaction, and the key is left out.
    if (!block_hash.IsNull()) entry.pushKV("blockhash", block_hash.GetHex());
    if (include_hex) entry.pushKV("hex", EncodeTransactionHex(tx));
}
