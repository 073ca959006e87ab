// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/miniscript.h>

#include <limits>

namespace miniscript {

// Holds the per-node rules of miniscript: type checking, bounds on script size, opcode count,
// stack height and witness size, script writing, script decoding, and the choice between candidate
// witness stacks. Each analysis computes a node from its own parameters and its children's
// finished results, so children must be done first, and the tree is never walked here.
// SanitizeType cleans and cross-checks the raw flags that ComputeType yields. The costly_verify
// flag ties the typing to the size, opcode and script-writing code. Candidate stacks are
// reference-counted joins of elements, and the shared constant candidates use permanent storage
// that reference counting never frees.
bool IsTapscript(MsContext ms_ctx)
{
    switch (ms_ctx) {
    case MsContext::P2WSH: return false;
    case MsContext::TAPSCRIPT: return true;
    }
    Assert(false);
    return false;
}

uint32_t MaxMiniscriptSize(MsContext ms_ctx)
{
    // The tapscript limit applies to leaf scripts and the P2WSH one to witness scripts, so the
    // context must be the one the script will be spent in.
    return IsTapscript(ms_ctx) ? MAX_MINISCRIPT_SIZE_TAPSCRIPT : MAX_MINISCRIPT_SIZE_P2WSH;
}

namespace {

// The four kinds are kept apart from no_lock_mix because they merge differently: kinds of children
// are united, while no_lock_mix has to be earned again at each node.
constexpr TypeFlags LOCK_KINDS = relative_time_lock | relative_height_lock | absolute_time_lock | absolute_height_lock;
constexpr TypeFlags LOCK_PROPS = LOCK_KINDS | no_lock_mix;

/** Whether one satisfaction through both would need a time lock and a height lock of one kind. */
constexpr bool LocksConflict(TypeFlags a, TypeFlags b)
{
    // Only locks of the same family clash, because one transaction field holds either a time or a
    // height. older(144) with older(0x400001) conflicts, while older(144) with after(500000000)
    // does not, since one reads the input's sequence and the other the transaction's lock time.
    return ((a << relative_time_lock) && (b << relative_height_lock)) ||
           ((a << relative_height_lock) && (b << relative_time_lock)) ||
           ((a << absolute_time_lock) && (b << absolute_height_lock)) ||
           ((a << absolute_height_lock) && (b << absolute_time_lock));
}

/** Lock kinds of both, and no_lock_mix when both keep it and they do not conflict. */
constexpr TypeFlags CombinedLocks(TypeFlags x, TypeFlags y)
{
    // Once a child has lost no_lock_mix its parents cannot regain it. The kinds survive even then,
    // so that later combinations are still compared against them.
    return ((x | y) & LOCK_KINDS) | no_lock_mix.If((x << no_lock_mix) && (y << no_lock_mix) && !LocksConflict(x, y));
}

/** Lock kinds of both, and no_lock_mix when both keep it (alternatives never combine their locks). */
constexpr TypeFlags AlternativeLocks(TypeFlags x, TypeFlags y)
{
    return ((x | y) & LOCK_KINDS) | no_lock_mix.If((x << no_lock_mix) && (y << no_lock_mix));
}

/** Bytes of the shortest push of a number. */
size_t PushSize(int64_t n)
{
    // The numbers -1 to 16 have opcodes of their own. Others take a length byte plus the script
    // number: 17 gives 1 + 1 = 2, and 144 gives 1 + 2 = 3 because its top bit would otherwise read
    // as a sign.
    if (n >= -1 && n <= 16) return 1;
    const size_t len = ScriptNumber::ToBytes(n).size();
    return len + 1; // every number needs at most 9 bytes, so one length byte suffices
}

} // namespace

// First checks that the node's shape fits its fragment, then derives its properties from those of
// its children. In the rules, `a << b` tests that a has all properties of b, and If keeps a
// property only when its condition holds. A failed rule for B, V, K or W just leaves that letter
// out, and SanitizeType later turns such a result into the empty type.
TypeFlags ComputeType(Fragment fragment, TypeFlags x, TypeFlags y, TypeFlags z, std::span<const TypeFlags> sub_types,
                      uint32_t k, size_t data_size, size_t n_subs, size_t n_keys, MsContext ms_ctx)
{
    // Shape of the node.
    switch (fragment) {
    case Fragment::SHA256:
    case Fragment::HASH256: CHECK_NONFATAL(data_size == 32); break;
    case Fragment::RIPEMD160:
    case Fragment::HASH160: CHECK_NONFATAL(data_size == 20); break;
    default: CHECK_NONFATAL(data_size == 0); break;
    }
    switch (fragment) {
    case Fragment::OLDER:
    // With k below 2^31 the script number fits in 4 bytes, which is the longest that ParseOpNumber
    // reads back.
    case Fragment::AFTER: CHECK_NONFATAL(k >= 1 && k < 0x80000000UL); break;
    case Fragment::MULTI:
    case Fragment::MULTI_A: CHECK_NONFATAL(k >= 1 && k <= n_keys); break;
    case Fragment::THRESH: CHECK_NONFATAL(k >= 1 && k <= n_subs); break;
    default: CHECK_NONFATAL(k == 0); break;
    }
    switch (fragment) {
    case Fragment::AND_V:
    case Fragment::AND_B:
    case Fragment::OR_B:
    case Fragment::OR_C:
    case Fragment::OR_D:
    case Fragment::OR_I: CHECK_NONFATAL(n_subs == 2); break;
    case Fragment::ANDOR: CHECK_NONFATAL(n_subs == 3); break;
    case Fragment::WRAP_A:
    case Fragment::WRAP_S:
    case Fragment::WRAP_C:
    case Fragment::WRAP_D:
    case Fragment::WRAP_V:
    case Fragment::WRAP_J:
    case Fragment::WRAP_N: CHECK_NONFATAL(n_subs == 1); break;
    // No exact child count is needed: k >= 1 and k <= n_subs above already rule out an empty
    // threshold.
    case Fragment::THRESH: break;
    default: CHECK_NONFATAL(n_subs == 0); break;
    }
    switch (fragment) {
    case Fragment::PK_K:
    case Fragment::PK_H: CHECK_NONFATAL(n_keys == 1); break;
    // The two multisig forms exclude each other by context: OP_CHECKMULTISIG is disabled in
    // tapscript, and OP_CHECKSIGADD exists only there.
    case Fragment::MULTI:
        CHECK_NONFATAL(n_keys >= 1 && n_keys <= MAX_PUBKEYS_PER_MULTISIG);
        CHECK_NONFATAL(!IsTapscript(ms_ctx));
        break;
    case Fragment::MULTI_A:
        CHECK_NONFATAL(n_keys >= 1 && n_keys <= MAX_PUBKEYS_PER_MULTI_A);
        CHECK_NONFATAL(IsTapscript(ms_ctx));
        break;
    default: CHECK_NONFATAL(n_keys == 0); break;
    }

    switch (fragment) {
    case Fragment::ZERO: return "Bzudesm"_mst | costly_verify | no_lock_mix;
    case Fragment::ONE: return "Bzufm"_mst | costly_verify | no_lock_mix;
    case Fragment::PK_K: return "Kondusem"_mst | costly_verify | no_lock_mix;
    // Unlike PK_K this has no "o", since it consumes two elements, the key and the signature.
    case Fragment::PK_H: return "Kndusem"_mst | costly_verify | no_lock_mix;
    case Fragment::OLDER:
        // Bit 22 of a relative lock selects time units, so 144 is a height lock and 0x400090 a
        // time lock.
        return "Bzfm"_mst | costly_verify | no_lock_mix |
               ((k & 0x400000) ? relative_time_lock : relative_height_lock);
    case Fragment::AFTER:
        // Lock times below 500000000 are block heights, and from that value on they are
        // timestamps.
        return "Bzfm"_mst | costly_verify | no_lock_mix | (k >= 500000000 ? absolute_time_lock : absolute_height_lock);
    case Fragment::SHA256:
    case Fragment::HASH256:
    case Fragment::RIPEMD160:
    // There is no "e", because any wrong 32-byte value dissatisfies the node and a third party can
    // swap one for another. costly_verify is absent since the script ends in OP_EQUAL, which has a
    // VERIFY form.
    case Fragment::HASH160: return "Bondum"_mst | no_lock_mix;
    case Fragment::MULTI: return "Bnduesm"_mst | no_lock_mix;
    // "n" is missing here but present for MULTI: the top element belongs to one fixed key and is
    // empty when that key does not sign.
    case Fragment::MULTI_A: return "Bduesm"_mst | no_lock_mix;
    case Fragment::WRAP_A:
        // The script ends in OP_FROMALTSTACK, which cannot absorb a VERIFY, so costly_verify is
        // set whatever the child has.
        return "W"_mst.If(x << "B"_mst) | (x & ("udfems"_mst | LOCK_PROPS)) | costly_verify;
    case Fragment::WRAP_S:
        // The child must take exactly one element ("o"), since OP_SWAP brings just one up from
        // below the result already on the stack. The child's last opcode stays last, so its
        // costly_verify is inherited.
        return "W"_mst.If(x << "Bo"_mst) | (x & ("udfems"_mst | costly_verify | LOCK_PROPS));
    case Fragment::WRAP_C:
        // OP_CHECKSIG leaves exactly 0 or 1 and needs a signature to succeed, which is where "u"
        // and "s" come from, whatever the child had.
        return "B"_mst.If(x << "K"_mst) | (x & ("ondfem"_mst | LOCK_PROPS)) | "us"_mst;
    case Fragment::WRAP_D:
        // The value left behind is the caller's own OP_IF argument. Only tapscript consensus
        // forces that argument to be exactly 1, so "u" is granted there alone.
        return "B"_mst.If(x << "Vz"_mst) | "o"_mst.If(x << "z"_mst) | "e"_mst.If(x << "f"_mst) |
               (x & ("ms"_mst | LOCK_PROPS)) | "u"_mst.If(IsTapscript(ms_ctx)) | "nd"_mst | costly_verify;
    case Fragment::WRAP_V:
        return "V"_mst.If(x << "B"_mst) | (x & ("zonms"_mst | LOCK_PROPS)) | "f"_mst | costly_verify;
    case Fragment::WRAP_J:
        // The child must have "n": a zero-length top element skips the child, so a satisfaction
        // starting with an empty element would be taken for a dissatisfaction.
        return "B"_mst.If(x << "Bn"_mst) | "e"_mst.If(x << "f"_mst) | (x & ("oums"_mst | LOCK_PROPS)) | "nd"_mst |
               costly_verify;
    case Fragment::WRAP_N:
        return (x & ("Bzondfems"_mst | LOCK_PROPS)) | "u"_mst | costly_verify;
    case Fragment::AND_V:
        // The base type, "u" and costly_verify come from y because y ends the script. "o" needs
        // one child that takes one element and another that takes none, and the unions test just
        // that because "z" and "o" exclude each other.
        return (y & "BVK"_mst).If(x << "V"_mst) |
               "n"_mst.If((x << "n"_mst) || ((x << "z"_mst) && (y << "n"_mst))) |
               "o"_mst.If(((x | y) << "o"_mst) && ((x | y) << "z"_mst)) | (x & y & "dmz"_mst) | ((x | y) & "s"_mst) |
               "f"_mst.If((y << "f"_mst) || (x << "s"_mst)) | (y & ("u"_mst | costly_verify)) | CombinedLocks(x, y);
    case Fragment::AND_B:
        // "e" needs both children to have "s" as well: otherwise a third party could satisfy one
        // child without a signature and dissatisfy the other, giving a second way to fail.
        return "B"_mst.If((x << "B"_mst) && (y << "W"_mst)) |
               "n"_mst.If((x << "n"_mst) || ((x << "z"_mst) && (y << "n"_mst))) |
               "o"_mst.If(((x | y) << "o"_mst) && ((x | y) << "z"_mst)) | "e"_mst.If((x & y) << "es"_mst) |
               (x & y & "dzm"_mst) |
               "f"_mst.If(((x & y) << "f"_mst) || (x << "sf"_mst) || (y << "sf"_mst)) | ((x | y) & "s"_mst) |
               "u"_mst | costly_verify | CombinedLocks(x, y);
    // The or_ fragments call their second child Z; it arrives here as y.
    case Fragment::OR_B:
        // Both branches always run, so both children need "d". For "m" each must have a unique
        // dissatisfaction and at least one must need a signature, or the spender's choice of
        // branch could be replaced.
        return "B"_mst.If((x << "Bd"_mst) && (y << "Wd"_mst)) |
               "o"_mst.If(((x | y) << "o"_mst) && ((x | y) << "z"_mst)) |
               "m"_mst.If(((x & y) << "em"_mst) && ((x | y) << "s"_mst)) | (x & y & "zse"_mst) | "du"_mst |
               costly_verify | AlternativeLocks(x, y);
    case Fragment::OR_C:
        return "V"_mst.If((y << "V"_mst) && (x << "Bdu"_mst)) | "o"_mst.If((x << "o"_mst) && (y << "z"_mst)) |
               "m"_mst.If(((x & y) << "m"_mst) && (x << "e"_mst) && ((x | y) << "s"_mst)) | (x & y & "zs"_mst) |
               "f"_mst | costly_verify | AlternativeLocks(x, y);
    case Fragment::OR_D:
        // x must be "u" as well as "d", because OP_IFDUP keeps its result as the result of the
        // whole node when x succeeds.
        return "B"_mst.If((y << "B"_mst) && (x << "Bdu"_mst)) | "o"_mst.If((x << "o"_mst) && (y << "z"_mst)) |
               "m"_mst.If(((x & y) << "m"_mst) && (x << "e"_mst) && ((x | y) << "s"_mst)) | (x & y & "zs"_mst) |
               (y & "ufde"_mst) | costly_verify | AlternativeLocks(x, y);
    case Fragment::OR_I:
        // Either branch may run, so the base type and "u", "f" and "s" must hold for both. "e"
        // needs one branch with "e" and the other with "f", so that only one way to fail is left
        // without a signature.
        return (x & y & "VBKufs"_mst) | "o"_mst.If((x & y) << "z"_mst) |
               "e"_mst.If(((x | y) << "e"_mst) && ((x | y) << "f"_mst)) |
               "m"_mst.If(((x & y) << "m"_mst) && ((x | y) << "s"_mst)) | ((x | y) & "d"_mst) | costly_verify |
               AlternativeLocks(x, y);
    case Fragment::ANDOR: {
        // y and z are alternatives that follow x, so a stack use they share counts once. "o" then
        // means x takes one element and both branches none, or the reverse.
        const TypeFlags s_union = x | (y & z);
        return (y & z & "BKV"_mst).If(x << "Bdu"_mst) | (x & y & z & "z"_mst) |
               "o"_mst.If((s_union << "o"_mst) && (s_union << "z"_mst)) | (y & z & "u"_mst) |
               "f"_mst.If((z << "f"_mst) && ((x << "s"_mst) || (y << "f"_mst))) | (z & "d"_mst) |
               "e"_mst.If((z << "e"_mst) && ((x << "s"_mst) || (y << "f"_mst))) |
               "m"_mst.If(((x & y & z) << "m"_mst) && (x << "e"_mst) && ((x | y | z) << "s"_mst)) |
               "s"_mst.If((z << "s"_mst) && ((x | y) << "s"_mst)) | costly_verify | ((x | y | z) & LOCK_KINDS) |
               no_lock_mix.If(((x & y & z) << no_lock_mix) && !LocksConflict(x, y));
    }
    case Fragment::THRESH: {
        bool all_e = true;
        bool all_m = true;
        uint32_t args = 0;
        uint32_t num_s = 0;
        TypeFlags acc = no_lock_mix;
        for (size_t i = 0; i < sub_types.size(); ++i) {
            const TypeFlags t = sub_types[i];
            // The first child leaves the running sum and each later one must work beneath it,
            // hence B first and W after. "d" lets a child be left unsatisfied, and "u" makes the
            // sum count satisfied children.
            if (!(t << (i == 0 ? "Bdu"_mst : "Wdu"_mst))) return {};
            if (!(t << "e"_mst)) all_e = false;
            if (!(t << "m"_mst)) all_m = false;
            if (t << "s"_mst) num_s += 1;
            // Adds up consumed elements, with 2 standing for "two or more". Only totals of 0 and 1
            // matter below.
            args += (t << "z"_mst) ? 0 : (t << "o"_mst) ? 1 : 2;
            // With k = 1 a satisfaction uses a single child, so mixed units are harmless. From k =
            // 2 on, two conflicting children could be needed together.
            acc = ((acc | t) & LOCK_KINDS) |
                  no_lock_mix.If((acc << no_lock_mix) && (t << no_lock_mix) && (k <= 1 || !LocksConflict(acc, t)));
        }
        const size_t n = sub_types.size();
        // "s" holds when fewer than k children lack a signature, and "m" allows up to k such
        // children. For 2 of 3, "s" needs two children with "s" and "m" needs one, together with
        // "e" and "m" on all of them.
        return "Bdu"_mst | "z"_mst.If(args == 0) | "o"_mst.If(args == 1) | "e"_mst.If(all_e && num_s == n) |
               "m"_mst.If(all_e && all_m && num_s + k >= n) | "s"_mst.If(num_s + k >= n + 1) | acc;
    }
    }
    Assert(false);
    return {};
}

TypeFlags SanitizeType(TypeFlags e)
{
    // Each test yields 0 or 1, so the sum counts base types. None means the node is ill-typed, and
    // all its other properties are dropped so that no parent can build on them.
    const int num_types = (e << "K"_mst) + (e << "V"_mst) + (e << "B"_mst) + (e << "W"_mst);
    if (num_types == 0) return {};
    CHECK_NONFATAL(num_types == 1);
    // The remaining checks are rules between properties that ComputeType must respect, such as "z"
    // excluding "o" and "e" requiring "d". One failing points to an inconsistent typing rule and
    // not to a bad script.
    CHECK_NONFATAL(!(e << "z"_mst) || !(e << "o"_mst));
    CHECK_NONFATAL(!(e << "n"_mst) || !(e << "z"_mst));
    CHECK_NONFATAL(!(e << "n"_mst) || !(e << "W"_mst));
    CHECK_NONFATAL(!(e << "V"_mst) || !(e << "d"_mst));
    CHECK_NONFATAL(!(e << "K"_mst) || (e << "u"_mst));
    CHECK_NONFATAL(!(e << "V"_mst) || !(e << "u"_mst));
    CHECK_NONFATAL(!(e << "e"_mst) || !(e << "f"_mst));
    CHECK_NONFATAL(!(e << "e"_mst) || (e << "d"_mst));
    CHECK_NONFATAL(!(e << "V"_mst) || !(e << "e"_mst));
    CHECK_NONFATAL(!(e << "d"_mst) || !(e << "f"_mst));
    CHECK_NONFATAL(!(e << "V"_mst) || (e << "f"_mst));
    CHECK_NONFATAL(!(e << "K"_mst) || (e << "s"_mst));
    CHECK_NONFATAL(!(e << "z"_mst) || (e << "m"_mst));
    return e;
}

// Adds the bytes the node itself writes to subsize, the total of its children. The numbers must
// match what AppendScriptPiece and MakeLastOpVerify produce, so a change in either place needs one
// in the other.
size_t ComputeScriptSize(Fragment fragment, TypeFlags sub0_type, size_t subsize, uint32_t k, size_t n_subs,
                         size_t n_keys, MsContext ms_ctx)
{
    switch (fragment) {
    case Fragment::ZERO:
    case Fragment::ONE: return 1;
    case Fragment::PK_K: return IsTapscript(ms_ctx) ? 33 : 34;
    case Fragment::PK_H: return 3 + 21;
    case Fragment::OLDER:
    case Fragment::AFTER: return 1 + PushSize(k);
    case Fragment::SHA256:
    // Four opcodes, two bytes to push the number 32, and a 33-byte push of the hash make 39.
    case Fragment::HASH256: return 4 + 2 + 33;
    case Fragment::RIPEMD160:
    case Fragment::HASH160: return 4 + 2 + 21;
    case Fragment::WRAP_A:
    case Fragment::OR_C: return subsize + 2;
    case Fragment::WRAP_S:
    case Fragment::WRAP_C:
    case Fragment::WRAP_N:
    case Fragment::AND_B:
    case Fragment::OR_B: return subsize + 1;
    case Fragment::WRAP_D:
    case Fragment::OR_D:
    case Fragment::OR_I:
    case Fragment::ANDOR: return subsize + 3;
    // A child whose last opcode has a VERIFY form is rewritten in place and grows by nothing.
    // Otherwise OP_VERIFY is one more byte.
    case Fragment::WRAP_V: return subsize + ((sub0_type << costly_verify) ? 1 : 0);
    case Fragment::WRAP_J: return subsize + 4;
    case Fragment::AND_V: return subsize;
    // n children need n - 1 OP_ADD and one OP_EQUAL, which is n bytes beside the push of k.
    case Fragment::THRESH: return subsize + n_subs + PushSize(k);
    case Fragment::MULTI:
        // For 2 of 3 this is 1 + 1 + 1 + 102 = 105 bytes, each key being a 33-byte push with its
        // length byte.
        return 1 + PushSize(static_cast<int64_t>(n_keys)) + PushSize(k) + 34 * n_keys;
    // Each key costs its length byte, 32 bytes and one signature opcode, and a final comparison
    // follows k: 2 of 3 takes 102 + 1 + 1 = 104 bytes.
    case Fragment::MULTI_A: return (1 + 32 + 1) * n_keys + PushSize(k) + 1;
    }
    Assert(false);
    return 0;
}

namespace internal {

namespace {

// Named stack effects of single opcodes and opcode groups.
constexpr StackEffect SE_PUSH = StackEffect::Of(-1, 0);
// The first number is how much higher the stack stands before the step than after it, the second
// how far its peak lies above the final height. A push starts one lower and peaks at its end,
// hence -1 and 0, while OP_EQUALVERIFY removes two, hence 2 and 2.
constexpr StackEffect SE_EMPTY = StackEffect::Of(0, 0);
constexpr StackEffect SE_HASH = StackEffect::Of(0, 0);
constexpr StackEffect SE_NOP = StackEffect::Of(0, 0);
constexpr StackEffect SE_ZERO_NOT_EQUAL = StackEffect::Of(0, 0);
constexpr StackEffect SE_IF = StackEffect::Of(1, 1);
constexpr StackEffect SE_BINARY_OP = StackEffect::Of(1, 1);
constexpr StackEffect SE_EQUAL = StackEffect::Of(1, 1);
constexpr StackEffect SE_CHECKSIG = StackEffect::Of(1, 1);
constexpr StackEffect SE_VERIFY = StackEffect::Of(1, 1);
constexpr StackEffect SE_EQUALVERIFY = StackEffect::Of(2, 2);
constexpr StackEffect SE_DUP = StackEffect::Of(-1, 0);
constexpr StackEffect SE_SIZE = StackEffect::Of(-1, 0);
// OP_IFDUP copies only a true value, so its effect depends on the branch: a copy on success,
// nothing on failure.
constexpr StackEffect SE_IFDUP_TRUE = StackEffect::Of(-1, 0);
constexpr StackEffect SE_IFDUP_FALSE = StackEffect::Of(0, 0);

/** The table of a threshold over counts: entry j is the bound for exactly j satisfied children. */
std::vector<CountBound> ThreshCountTable(std::span<const ChildSummary> subs,
                                         CountBound (*sat)(const ChildSummary&), CountBound (*dsat)(const ChildSummary&))
{
    // Updated in place from the top entry down, so that entry j - 1 still holds the previous round.
    std::vector<CountBound> table{CountBound::Of(0)};
    table.reserve(subs.size() + 1);
    for (const ChildSummary& c : subs) {
        const CountBound s = sat(c);
        const CountBound d = dsat(c);
        // The new last entry means every child so far is satisfied. Take three keys with sizes 73
        // satisfied and 1 not: after two children the table is 2, 74, 146, and the third makes it
        // 3, 75, 147, 219, so 2 of 3 needs 147.
        table.push_back(table.back() + s);
        for (size_t j = table.size() - 2; j >= 1; --j) table[j] = (table[j] + d) | (table[j - 1] + s);
        // Entry 0 has only one source and must change last, because entry 1 was computed from its
        // previous value.
        table[0] = table[0] + d;
    }
    return table;
}

} // namespace

// The first value counts opcodes present in the script whether run or not, so both branches of a
// conditional are added. The other two are the further operations charged in a satisfaction or
// dissatisfaction, and are invalid where none exists. Only MULTI contributes such extra
// operations.
OpCounts ComputeOpCounts(Fragment fragment, uint32_t k, size_t n_keys, std::span<const ChildSummary> subs)
{
    const CountBound none = CountBound::Invalid();
    const CountBound zero = CountBound::Of(0);
    auto x = [&]() -> const OpCounts& { return subs[0].op_counts; };
    auto y = [&]() -> const OpCounts& { return subs[1].op_counts; };
    auto z = [&]() -> const OpCounts& { return subs[2].op_counts; };
    switch (fragment) {
    case Fragment::ZERO: return {0, none, zero};
    case Fragment::ONE: return {0, zero, none};
    case Fragment::PK_K: return {0, zero, zero};
    case Fragment::PK_H: return {3, zero, zero};
    case Fragment::OLDER:
    case Fragment::AFTER: return {1, zero, none};
    case Fragment::SHA256:
    case Fragment::HASH256:
    case Fragment::RIPEMD160:
    case Fragment::HASH160: return {4, zero, none};
    case Fragment::WRAP_A: return {x().count + 2, x().satisfying, x().dissatisfying};
    case Fragment::WRAP_S:
    case Fragment::WRAP_C:
    case Fragment::WRAP_N: return {x().count + 1, x().satisfying, x().dissatisfying};
    case Fragment::WRAP_D: return {x().count + 3, x().satisfying, zero};
    case Fragment::WRAP_V:
        return {x().count + ((subs[0].type << costly_verify) ? 1U : 0U), x().satisfying, none};
    case Fragment::WRAP_J: return {x().count + 4, x().satisfying, zero};
    case Fragment::AND_V: return {x().count + y().count, x().satisfying + y().satisfying, none};
    case Fragment::AND_B:
        return {1 + x().count + y().count, x().satisfying + y().satisfying, x().dissatisfying + y().dissatisfying};
    case Fragment::OR_B:
        return {1 + x().count + y().count,
                (x().satisfying + y().dissatisfying) | (y().satisfying + x().dissatisfying),
                x().dissatisfying + y().dissatisfying};
    case Fragment::OR_C:
        return {2 + x().count + y().count, x().satisfying | (y().satisfying + x().dissatisfying), none};
    case Fragment::OR_D:
        return {3 + x().count + y().count, x().satisfying | (y().satisfying + x().dissatisfying),
                x().dissatisfying + y().dissatisfying};
    case Fragment::OR_I:
        return {3 + x().count + y().count, x().satisfying | y().satisfying, x().dissatisfying | y().dissatisfying};
    case Fragment::ANDOR:
        // All three children add to the static count although only two run, while the dynamic part
        // pairs x satisfied with y, and x dissatisfied with z.
        return {3 + x().count + y().count + z().count,
                (y().satisfying + x().satisfying) | (x().dissatisfying + z().satisfying),
                x().dissatisfying + z().dissatisfying};
    case Fragment::THRESH: {
        uint32_t count = 0;
        for (const ChildSummary& c : subs) count += c.op_counts.count + 1;
        const std::vector<CountBound> sats = ThreshCountTable(
            subs, [](const ChildSummary& c) { return c.op_counts.satisfying; },
            [](const ChildSummary& c) { return c.op_counts.dissatisfying; });
        // The table has one entry more than there are children, so k equal to the number of
        // children is still in range.
        Assert(k < sats.size());
        return {count, sats[k], sats[0]};
    }
    case Fragment::MULTI: {
        // OP_CHECKMULTISIG is charged one operation per listed key, however many signatures are
        // given, so both outcomes cost n on top of the opcode itself.
        const CountBound n = CountBound::Of(static_cast<uint32_t>(n_keys));
        return {1, n, n};
    }
    case Fragment::MULTI_A: return {static_cast<uint32_t>(n_keys) + 1, zero, zero};
    }
    Assert(false);
    return {};
}

// Sums follow execution order, because the peak depends on what is already on the stack, and `|`
// joins alternative paths. An outcome that cannot occur is invalid.
StackSizes ComputeStackSizes(Fragment fragment, uint32_t k, size_t n_keys, std::span<const ChildSummary> subs)
{
    const StackEffect none = StackEffect::Invalid();
    auto x = [&]() -> const StackSizes& { return subs[0].stack_sizes; };
    auto y = [&]() -> const StackSizes& { return subs[1].stack_sizes; };
    auto z = [&]() -> const StackSizes& { return subs[2].stack_sizes; };
    switch (fragment) {
    case Fragment::ZERO: return {none, SE_PUSH};
    case Fragment::ONE: return {SE_PUSH, none};
    case Fragment::PK_K: return {SE_PUSH, SE_PUSH};
    case Fragment::PK_H: {
        // Both outcomes run the same opcodes. The key ends up back on the stack for the
        // OP_CHECKSIG that WRAP_C adds, which is where success and failure part.
        const StackEffect e = SE_DUP + SE_HASH + SE_PUSH + SE_EQUALVERIFY;
        return {e, e};
    }
    case Fragment::OLDER:
    case Fragment::AFTER: return {SE_PUSH + SE_NOP, none};
    case Fragment::SHA256:
    case Fragment::HASH256:
    case Fragment::RIPEMD160:
    case Fragment::HASH160:
        return {SE_SIZE + SE_PUSH + SE_EQUALVERIFY + SE_HASH + SE_PUSH + SE_EQUAL, none};
    case Fragment::WRAP_A:
    case Fragment::WRAP_S:
    case Fragment::WRAP_N: return x();
    case Fragment::WRAP_C: return {x().satisfying + SE_CHECKSIG, x().dissatisfying + SE_CHECKSIG};
    // In the dissatisfied case the child is skipped, so only the copy and its removal by OP_IF
    // count.
    case Fragment::WRAP_D: return {SE_DUP + SE_IF + x().satisfying, SE_DUP + SE_IF};
    case Fragment::WRAP_V: return {x().satisfying + SE_VERIFY, none};
    case Fragment::WRAP_J:
        return {SE_SIZE + SE_ZERO_NOT_EQUAL + SE_IF + x().satisfying, SE_SIZE + SE_ZERO_NOT_EQUAL + SE_IF};
    case Fragment::AND_V: return {x().satisfying + y().satisfying, none};
    case Fragment::AND_B:
        return {x().satisfying + y().satisfying + SE_BINARY_OP, x().dissatisfying + y().dissatisfying + SE_BINARY_OP};
    case Fragment::OR_B:
        return {((x().satisfying + y().dissatisfying) | (x().dissatisfying + y().satisfying)) + SE_BINARY_OP,
                x().dissatisfying + y().dissatisfying + SE_BINARY_OP};
    case Fragment::OR_C:
        return {(x().satisfying + SE_IF) | (x().dissatisfying + SE_IF + y().satisfying), none};
    case Fragment::OR_D:
        // When x succeeds, OP_IF removes the copy and the original stays as the result. When it
        // fails there is no copy, the zero is removed and y supplies the result.
        return {(x().satisfying + SE_IFDUP_TRUE + SE_IF) | (x().dissatisfying + SE_IFDUP_FALSE + SE_IF + y().satisfying),
                x().dissatisfying + SE_IFDUP_FALSE + SE_IF + y().dissatisfying};
    case Fragment::OR_I:
        return {SE_IF + (x().satisfying | y().satisfying), SE_IF + (x().dissatisfying | y().dissatisfying)};
    case Fragment::ANDOR:
        return {(x().satisfying + SE_IF + y().satisfying) | (x().dissatisfying + SE_IF + z().satisfying),
                x().dissatisfying + SE_IF + z().dissatisfying};
    case Fragment::THRESH: {
        // Updated in place from the top entry down, as the count tables.
        std::vector<StackEffect> sats{SE_EMPTY};
        sats.reserve(subs.size() + 1);
        for (size_t i = 0; i < subs.size(); ++i) {
            const StackSizes& c = subs[i].stack_sizes;
            // The first child's result is the running sum itself, and only later children are
            // followed by an OP_ADD that takes two values and leaves one.
            const StackEffect add = i == 0 ? SE_EMPTY : SE_BINARY_OP;
            sats.push_back(sats.back() + c.satisfying + add);
            for (size_t j = sats.size() - 2; j >= 1; --j) {
                sats[j] = ((sats[j] + c.dissatisfying) | (sats[j - 1] + c.satisfying)) + add;
            }
            sats[0] = sats[0] + c.dissatisfying + add;
        }
        Assert(k < sats.size());
        return {sats[k] + SE_PUSH + SE_EQUAL, sats[0] + SE_PUSH + SE_EQUAL};
    }
    case Fragment::MULTI: {
        const int32_t n = static_cast<int32_t>(n_keys);
        const int32_t kk = static_cast<int32_t>(k);
        // For 2 of 3 the stack starts with a dummy and 2 signatures, peaks at 8 once k, three keys
        // and n are pushed, and ends with 1. That is a drop of 2 and a peak 7 above the end.
        const StackEffect e = StackEffect::Of(kk, kk + n + 2);
        return {e, e};
    }
    case Fragment::MULTI_A: {
        const int32_t n = static_cast<int32_t>(n_keys);
        // The n signatures lie on the stack from the start and each key is pushed and used in
        // turn, so the peak is n + 1 with a single result left. For n = 3 that gives 2 and 3.
        const StackEffect e = StackEffect::Of(n - 1, n);
        return {e, e};
    }
    }
    Assert(false);
    return {};
}

// Counts serialized witness bytes, each element with its one-byte length, so an empty element
// costs 1 and the element 0x01 costs 2. The script itself is not included.
WitnessSizes ComputeWitnessSizes(Fragment fragment, uint32_t k, size_t n_keys, MsContext ms_ctx,
                                 std::span<const ChildSummary> subs)
{
    const CountBound none = CountBound::Invalid();
    // Signatures are taken at their largest, hash-type byte included: 65 bytes for Schnorr and 72
    // for ECDSA.
    const uint32_t sig_size = IsTapscript(ms_ctx) ? 1 + 65 : 1 + 72;
    const uint32_t pubkey_size = IsTapscript(ms_ctx) ? 1 + 32 : 1 + 33;
    const CountBound sig = CountBound::Of(sig_size);
    const CountBound pk = CountBound::Of(pubkey_size);
    auto c = [](uint32_t n) { return CountBound::Of(n); };
    auto x = [&]() -> const WitnessSizes& { return subs[0].witness_sizes; };
    auto y = [&]() -> const WitnessSizes& { return subs[1].witness_sizes; };
    auto z = [&]() -> const WitnessSizes& { return subs[2].witness_sizes; };
    switch (fragment) {
    case Fragment::ZERO: return {none, c(0)};
    case Fragment::ONE:
    case Fragment::OLDER:
    case Fragment::AFTER: return {c(0), none};
    case Fragment::PK_K: return {sig, c(1)};
    case Fragment::PK_H: return {sig + pk, c(1) + pk};
    case Fragment::SHA256:
    case Fragment::HASH256:
    case Fragment::RIPEMD160:
    case Fragment::HASH160: return {c(1 + 32), none};
    case Fragment::WRAP_A:
    case Fragment::WRAP_S:
    case Fragment::WRAP_C:
    case Fragment::WRAP_N: return x();
    case Fragment::WRAP_D: return {c(2) + x().satisfying, c(1)};
    case Fragment::WRAP_V: return {x().satisfying, none};
    // OP_SIZE only looks at the child's own top element, so satisfying adds nothing, unlike
    // WRAP_D, which needs a separate selector.
    case Fragment::WRAP_J: return {x().satisfying, c(1)};
    case Fragment::AND_V: return {x().satisfying + y().satisfying, none};
    case Fragment::AND_B: return {x().satisfying + y().satisfying, x().dissatisfying + y().dissatisfying};
    case Fragment::OR_B:
        return {(x().dissatisfying + y().satisfying) | (x().satisfying + y().dissatisfying),
                x().dissatisfying + y().dissatisfying};
    case Fragment::OR_C: return {x().satisfying | (x().dissatisfying + y().satisfying), none};
    case Fragment::OR_D:
        return {x().satisfying | (x().dissatisfying + y().satisfying), x().dissatisfying + y().dissatisfying};
    case Fragment::OR_I:
        // The first branch is selected by 0x01 (2 bytes) and the second by an empty element (1
        // byte).
        return {(x().satisfying + c(2)) | (y().satisfying + c(1)), (x().dissatisfying + c(2)) | (y().dissatisfying + c(1))};
    case Fragment::ANDOR:
        return {(x().satisfying + y().satisfying) | (x().dissatisfying + z().satisfying),
                x().dissatisfying + z().dissatisfying};
    case Fragment::THRESH: {
        const std::vector<CountBound> sats = ThreshCountTable(
            subs, [](const ChildSummary& s) { return s.witness_sizes.satisfying; },
            [](const ChildSummary& s) { return s.witness_sizes.dissatisfying; });
        Assert(k < sats.size());
        return {sats[k], sats[0]};
    }
    // The extra byte is the empty dummy element that OP_CHECKMULTISIG consumes. 2 of 3 needs 2 *
    // 73 + 1 = 147 bytes, and failing needs k empty signatures and the dummy, 3 bytes.
    case Fragment::MULTI: return {c(k * sig_size + 1), c(k + 1)};
    case Fragment::MULTI_A: {
        const uint32_t n = static_cast<uint32_t>(n_keys);
        // Each key has its own element, empty for those not signing: 2 of 3 takes 2 * 66 + 1 = 133
        // bytes, and failing takes 3.
        return {c(k * sig_size + n - k), c(n)};
    }
    }
    Assert(false);
    return {};
}

// Writes what belongs to a node after `visit` of its children have been written: 0 means before
// the first child, n_subs after the last. The caller must make the visits in order and write the
// children in between.
void AppendScriptPiece(CScript& script, Fragment fragment, uint32_t k, size_t n_subs, size_t visit)
{
    switch (fragment) {
    case Fragment::ZERO: script << OP_0; return;
    case Fragment::ONE: script << OP_1; return;
    case Fragment::OLDER:
        script.PushInteger(k);
        script << OP_CHECKSEQUENCEVERIFY;
        return;
    case Fragment::AFTER:
        script.PushInteger(k);
        script << OP_CHECKLOCKTIMEVERIFY;
        return;
    case Fragment::WRAP_A: script << (visit == 0 ? OP_TOALTSTACK : OP_FROMALTSTACK); return;
    case Fragment::WRAP_S:
        if (visit == 0) script << OP_SWAP;
        return;
    case Fragment::WRAP_C:
        if (visit == 1) script << OP_CHECKSIG;
        return;
    case Fragment::WRAP_D:
        if (visit == 0) {
            script << OP_DUP << OP_IF;
        } else {
            script << OP_ENDIF;
        }
        return;
    case Fragment::WRAP_V:
        if (visit == 1) script << OP_VERIFY;
        return;
    case Fragment::WRAP_J:
        if (visit == 0) {
            script << OP_SIZE << OP_0NOTEQUAL << OP_IF;
        } else {
            script << OP_ENDIF;
        }
        return;
    case Fragment::WRAP_N:
        if (visit == 1) script << OP_0NOTEQUAL;
        return;
    case Fragment::AND_V: return;
    case Fragment::AND_B:
        if (visit == 2) script << OP_BOOLAND;
        return;
    case Fragment::OR_B:
        if (visit == 2) script << OP_BOOLOR;
        return;
    case Fragment::OR_C:
        if (visit == 1) script << OP_NOTIF;
        if (visit == 2) script << OP_ENDIF;
        return;
    case Fragment::OR_D:
        if (visit == 1) script << OP_IFDUP << OP_NOTIF;
        if (visit == 2) script << OP_ENDIF;
        return;
    case Fragment::OR_I:
        script << (visit == 0 ? OP_IF : visit == 1 ? OP_ELSE : OP_ENDIF);
        return;
    case Fragment::ANDOR:
        // The part between OP_NOTIF and OP_ELSE runs when the first child fails, so the third
        // child must be written there and the second after OP_ELSE.
        if (visit == 1) script << OP_NOTIF;
        if (visit == 2) script << OP_ELSE;
        if (visit == 3) script << OP_ENDIF;
        return;
    case Fragment::THRESH:
        // Starts at the second child, as one value has nothing to be added to. With a single child
        // the first visit is also the last, and only the comparison is written.
        if (visit >= 2) script << OP_ADD;
        if (visit == n_subs) {
            script.PushInteger(k);
            script << OP_EQUAL;
        }
        return;
    case Fragment::PK_K:
    case Fragment::PK_H:
    case Fragment::SHA256:
    case Fragment::HASH256:
    case Fragment::RIPEMD160:
    case Fragment::HASH160:
    case Fragment::MULTI:
    case Fragment::MULTI_A:
        // Written by the encoder itself: they need the key context.
        break;
    }
    Assert(false);
}

// Replaces the last byte, which is sound only if it is an opcode and not the tail of a push. The
// caller must therefore use it just for children without costly_verify.
void MakeLastOpVerify(CScript& script)
{
    Assert(!script.empty());
    unsigned char& last = script.back();
    switch (last) {
    case OP_CHECKSIG: last = OP_CHECKSIGVERIFY; return;
    case OP_CHECKMULTISIG: last = OP_CHECKMULTISIGVERIFY; return;
    case OP_EQUAL: last = OP_EQUALVERIFY; return;
    case OP_NUMEQUAL: last = OP_NUMEQUALVERIFY; return;
    default: break;
    }
    // Well-typed nodes without costly_verify all end in one of those opcodes. An ill-typed node
    // (which the text parser may return) lacks the property too: its script stays as it is.
}

} // namespace internal

// Splits a script into opcodes with their push data, last one first, and breaks combined VERIFY
// opcodes in two so that a reader meets one form only. Unreadable scripts, non-minimal pushes and
// pairs that should have been combined yield nullopt, so two spellings of one script cannot both
// decode.
std::optional<std::vector<Opcode>> DecomposeScriptOps(const CScript& script)
{
    std::vector<Opcode> out;
    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator end = script.end();
    while (pc != end) {
        ScriptOpcode opcode;
        std::vector<unsigned char> push_data;
        if (!ReadScriptOp(pc, end, opcode, &push_data)) return std::nullopt;
        // Small-number opcodes get their value as data, OP_3 becoming the byte 3, so that
        // ParseOpNumber handles them like ordinary pushes.
        if (opcode >= OP_1 && opcode <= OP_16) {
            out.emplace_back(opcode, std::vector<unsigned char>{static_cast<unsigned char>(opcode - OP_1 + 1)});
            continue;
        }
        if (opcode >= 1 && opcode <= OP_PUSHDATA4 && !IsMinimalPush(push_data, opcode)) return std::nullopt;
        switch (opcode) {
        case OP_CHECKSIGVERIFY:
            out.emplace_back(OP_CHECKSIG, std::vector<unsigned char>{});
            out.emplace_back(OP_VERIFY, std::vector<unsigned char>{});
            continue;
        case OP_CHECKMULTISIGVERIFY:
            out.emplace_back(OP_CHECKMULTISIG, std::vector<unsigned char>{});
            out.emplace_back(OP_VERIFY, std::vector<unsigned char>{});
            continue;
        case OP_EQUALVERIFY:
            out.emplace_back(OP_EQUAL, std::vector<unsigned char>{});
            out.emplace_back(OP_VERIFY, std::vector<unsigned char>{});
            continue;
        case OP_NUMEQUALVERIFY:
            out.emplace_back(OP_NUMEQUAL, std::vector<unsigned char>{});
            out.emplace_back(OP_VERIFY, std::vector<unsigned char>{});
            continue;
        case OP_CHECKSIG:
        case OP_CHECKMULTISIG:
        case OP_EQUAL:
        case OP_NUMEQUAL:
            // Such a pair must be written in its combined VERIFY form.
            if (pc != end && *pc == OP_VERIFY) return std::nullopt;
            break;
        default: break;
        }
        out.emplace_back(opcode, std::move(push_data));
    }
    // After the reversal OP_VERIFY comes before the check it was split from, matching a reading
    // from the end of the script.
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<int64_t> ParseOpNumber(const Opcode& in)
{
    // Zero is pushed as empty data and must be handled before the next test, which uses empty data
    // to reject opcodes that carry no number.
    if (in.first == OP_0) return 0;
    if (in.second.empty()) return std::nullopt;
    if (in.first >= 1 && in.first <= OP_PUSHDATA4 && !IsMinimalPush(in.second, in.first)) return std::nullopt;
    try {
        // Numbers over 4 bytes or with superfluous bytes make the constructor throw, and that
        // becomes nullopt. Negative numbers pass, so callers have to check the range themselves.
        return ScriptNumber(in.second, /*require_minimal=*/true, /*max_size=*/4).GetInt64();
    } catch (const scriptnum_error&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Candidate stacks

CandidateStack& CandidateStack::SetAvailability(Availability avail)
{
    available = avail;
    // An unavailable candidate carries no elements and no marks, and its size is the maximum so
    // that it can never look cheap. Code that adds sizes must test availability first, or the sum
    // would wrap.
    if (avail == Availability::NO) {
        stack.clear();
        size = std::numeric_limits<uint64_t>::max();
        has_sig = false;
        malleable = false;
        non_canon = false;
    }
    return *this;
}

ElementList::ElementList(std::vector<unsigned char> elem) : m_rep{new Rep{}}
{
    m_rep->count = 1;
    m_rep->top = m_rep;
    m_rep->elem = std::move(elem);
}

// Permanent elements are skipped by reference counting in Release and live as long as the program,
// which suits the shared constants below.
ElementList ElementList::Permanent(std::vector<unsigned char> elem)
{
    ElementList out{std::move(elem)};
    out.m_rep->permanent = true;
    return out;
}

// Builds a node over both lists instead of copying elements, so joining takes constant time
// however long they are. An empty side returns the other list itself, and thus a join node always
// has two non-empty parts.
ElementList ElementList::Join(const ElementList& a, const ElementList& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    ElementList out;
    out.m_rep = new Rep{};
    out.m_rep->count = a.m_rep->count + b.m_rep->count;
    out.m_rep->top = b.m_rep->top;
    out.m_rep->left = a.m_rep;
    out.m_rep->right = b.m_rep;
    // The new node holds its own references, since a and b keep theirs and may be destroyed first.
    Retain(a.m_rep);
    Retain(b.m_rep);
    return out;
}

void ElementList::Release(Rep* rep)
{
    // Released joins are chained through their own storage, so freeing needs neither recursion
    // nor allocation.
    Rep* dead = nullptr;
    auto drop = [&dead](Rep* r) {
        if (r && !r->permanent && --r->refs == 0) {
            r->next_dead = dead;
            dead = r;
        }
    };
    drop(rep);
    while (dead) {
        Rep* r = dead;
        // The link and both children must be read before the delete. Dropping the children
        // afterwards may put them on the same chain, and leaves have null children, which drop
        // ignores.
        dead = r->next_dead;
        Rep* left = r->left;
        Rep* right = r->right;
        delete r;
        drop(left);
        drop(right);
    }
}

// Walks the joins with an explicit stack, so deeply nested lists cannot exhaust the call stack.
// The result runs from the bottom stack element to the top one.
std::vector<std::vector<unsigned char>> ElementList::ToVector() const
{
    std::vector<std::vector<unsigned char>> out;
    out.reserve(size());
    std::vector<const Rep*> pending;
    if (m_rep) pending.push_back(m_rep);
    while (!pending.empty()) {
        const Rep* rep = pending.back();
        pending.pop_back();
        if (rep->left) {
            // Right is pushed first so that the left part comes out first.
            pending.push_back(rep->right);
            pending.push_back(rep->left);
        } else {
            out.push_back(rep->elem);
        }
    }
    return out;
}

namespace {

/** The availability, marks and size of a + b, without its elements. */
CandidateStack ConcatMeta(const CandidateStack& a, const CandidateStack& b)
{
    CandidateStack out;
    // Returning here also keeps the maximum size of an unavailable part out of the addition below.
    if (a.available == Availability::NO || b.available == Availability::NO) {
        out.SetAvailability(Availability::NO);
        return out;
    }
    out.available = a.available == Availability::MAYBE || b.available == Availability::MAYBE ? Availability::MAYBE
                                                                                             : Availability::YES;
    out.has_sig = a.has_sig || b.has_sig;
    out.malleable = a.malleable || b.malleable;
    out.non_canon = a.non_canon || b.non_canon;
    out.size = a.size + b.size;
    return out;
}

/**
 * The choice between two candidates: true when the first is taken. When neither carries a
 * signature both are marked malleable, whichever is taken.
 */
bool FirstWins(CandidateStack& a, CandidateStack& b)
{
    // With both unavailable the second is taken, which makes no difference as neither has content.
    if (a.available == Availability::NO) return false;
    if (b.available == Availability::NO) return true;
    // When just one candidate lacks a signature it must be taken, even if it is larger: a third
    // party could build it anyway and put it in place of the signed one.
    if (a.has_sig && !b.has_sig) return false;
    if (b.has_sig && !a.has_sig) return true;
    if (!a.has_sig && !b.has_sig) {
        // Without a signature a third party may pick either.
        a.malleable = true;
        b.malleable = true;
    } else {
        // Both need a signature here, so the one that cannot be altered by others is preferred
        // before sizes are looked at.
        if (b.malleable && !a.malleable) return true;
        if (a.malleable && !b.malleable) return false;
    }
    if (a.available == Availability::YES && b.available == Availability::YES) return a.size <= b.size;
    // Among candidates that are only possible the larger wins, so the reported size does not fall
    // below either. A certain candidate beats a possible one, as the last line decides.
    if (a.available == Availability::MAYBE && b.available == Availability::MAYBE) return a.size >= b.size;
    return a.available == Availability::YES;
}

} // namespace

CandidateStack Concat(CandidateStack a, CandidateStack b)
{
    CandidateStack out = ConcatMeta(a, b);
    if (out.available != Availability::NO) out.stack = ElementList::Join(a.stack, b.stack);
    return out;
}

CandidateStack Choose(CandidateStack a, CandidateStack b)
{
    // The parameters are copies, so marking them malleable in FirstWins reaches the returned
    // candidate without touching the caller's.
    return FirstWins(a, b) ? std::move(a) : std::move(b);
}

// Gives the same result as Choose over two Concat calls, but decides on the marks and sizes alone
// and joins elements only for the winner.
CandidateStack ChooseConcat(const CandidateStack& a1, const CandidateStack& b1, const CandidateStack& a2,
                            const CandidateStack& b2)
{
    CandidateStack first = ConcatMeta(a1, b1);
    CandidateStack second = ConcatMeta(a2, b2);
    if (FirstWins(first, second)) {
        if (first.available != Availability::NO) first.stack = ElementList::Join(a1.stack, b1.stack);
        return first;
    }
    if (second.available != Availability::NO) second.stack = ElementList::Join(a2.stack, b2.stack);
    return second;
}

namespace {

CandidateStack MakeUnavailable()
{
    CandidateStack s;
    s.SetAvailability(Availability::NO);
    return s;
}

CandidateStack MakeZero32()
{
    CandidateStack s{CandidateStack::Permanent(std::vector<unsigned char>(32, 0))};
    // Any other 32-byte value that is not the preimage would fail the hash check just as well, so
    // this dissatisfaction can be replaced by a third party.
    s.SetMalleable();
    return s;
}

// Every thread's satisfactions copy and join these; their element lists are permanent, so no
// copy writes to storage another thread reads.
const CandidateStack g_nothing{};
const CandidateStack g_unavailable{MakeUnavailable()};
const CandidateStack g_elem_zero{CandidateStack::Permanent(std::vector<unsigned char>{})};
const CandidateStack g_elem_one{CandidateStack::Permanent(std::vector<unsigned char>{0x01})};
const CandidateStack g_elem_zero32{MakeZero32()};

} // namespace

const CandidateStack& NOTHING() { return g_nothing; }
const CandidateStack& UNAVAILABLE() { return g_unavailable; }
const CandidateStack& ELEM_ZERO() { return g_elem_zero; }
const CandidateStack& ELEM_ONE() { return g_elem_one; }
const CandidateStack& ELEM_ZERO32() { return g_elem_zero32; }

// Compares a finished result with what the node's type promises. Properties about an outcome bind
// only if that outcome is available, except "d", which promises that a dissatisfaction exists.
void CheckSatisfactionAgainstType(TypeFlags type, const SatisfactionResult& ret)
{
    const CandidateStack& dsat = ret.dissatisfaction;
    const CandidateStack& sat = ret.satisfaction;
    const bool dsat_avail = dsat.available != Availability::NO;
    const bool sat_avail = sat.available != Availability::NO;
    if (type << "z"_mst) {
        CHECK_NONFATAL(!dsat_avail || dsat.stack.empty());
        CHECK_NONFATAL(!sat_avail || sat.stack.empty());
    }
    if (type << "o"_mst) {
        CHECK_NONFATAL(!dsat_avail || dsat.stack.size() == 1);
        CHECK_NONFATAL(!sat_avail || sat.stack.size() == 1);
    }
    if (type << "n"_mst) {
        CHECK_NONFATAL(!sat_avail || !sat.stack.empty());
        CHECK_NONFATAL(!dsat_avail || !dsat.stack.empty());
        // The last entry is the top of the stack, and "n" promises it is not empty when
        // satisfying. WRAP_J relies on this to tell the two outcomes apart.
        CHECK_NONFATAL(!sat_avail || !sat.stack.back().empty());
    }
    if (type << "d"_mst) {
        CHECK_NONFATAL(dsat_avail);
        CHECK_NONFATAL(!dsat.has_sig);
        CHECK_NONFATAL(dsat.malleable || !dsat.non_canon);
    }
    if (type << "f"_mst) {
        // "f" does not rule out every dissatisfaction, only those made without a signature.
        CHECK_NONFATAL(!dsat_avail || dsat.has_sig);
    }
    if (type << "s"_mst) {
        CHECK_NONFATAL(!sat_avail || sat.has_sig);
    }
    if (type << "em"_mst) {
        CHECK_NONFATAL(dsat_avail);
        CHECK_NONFATAL(!dsat.malleable);
    }
    if (type << "m"_mst) {
        CHECK_NONFATAL(!sat_avail || !sat.malleable);
    }
    // Applies to every type: a non-canonical satisfaction must also be marked malleable.
    CHECK_NONFATAL(!sat_avail || sat.malleable || !sat.non_canon);
}

} // namespace miniscript
