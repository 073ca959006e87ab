// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_MINISCRIPT_H
#define VESSARO_SCRIPT_MINISCRIPT_H

#include <script/script.h>
#include <util/check.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

/**
 * Miniscript: the structured subset of script whose every script is the encoding of a tree of
 * fragments, so that it can be typed, measured and satisfied mechanically.
 *
 * Trees are generic over the key type of their key context (a full public key inside witness
 * scripts, an x-only key inside tapscript leaves, a key index for descriptors). Everything that
 * depends on the key type goes through a context object passed by the caller:
 *
 *   decoding:     MsContext(), KeyFromBytes(bytes), KeyFromKeyHashBytes(20 bytes), KeyCompare(a, b)
 *   encoding:     KeyToBytes(key), KeyToKeyHashBytes(key)
 *   satisfaction: KeyToBytes(key), Sign(key, sig&), SatSHA256/SatHASH256/SatRIPEMD160/SatHASH160
 *                 (hash, preimage&), CheckOlder(k), CheckAfter(k)
 *
 * No pass over a tree recurses on its depth: decoding keeps an explicit step stack, whole-tree
 * passes run on the post-order driver TreeEvalMaybe, encoding keeps a frame stack, and a node frees
 * its subtree iteratively.
 */
namespace miniscript {

/** Where a script runs. */
enum class MsContext : uint32_t {
    P2WSH = 0,     //!< witness script of a witness version 0 script-hash output
    TAPSCRIPT = 1, //!< tapscript leaf
};

/** Whether the context is tapscript; an unknown context is an internal error. */
bool IsTapscript(MsContext ms_ctx);

inline constexpr uint32_t MAX_MINISCRIPT_SIZE_P2WSH = 3600;
inline constexpr uint32_t MAX_MINISCRIPT_SIZE_TAPSCRIPT = 329482;

/** Largest node script (and largest decoded script) of a context. */
uint32_t MaxMiniscriptSize(MsContext ms_ctx);

/** What a node is. The values are fixed: tables over fragments index by them. */
enum class Fragment : uint32_t {
    ZERO,      //!< OP_0
    ONE,       //!< OP_1
    PK_K,      //!< <key>
    PK_H,      //!< OP_DUP OP_HASH160 <keyhash> OP_EQUALVERIFY
    OLDER,     //!< <k> OP_CHECKSEQUENCEVERIFY
    AFTER,     //!< <k> OP_CHECKLOCKTIMEVERIFY
    SHA256,    //!< OP_SIZE <32> OP_EQUALVERIFY OP_SHA256 <hash> OP_EQUAL
    HASH256,   //!< the same with OP_HASH256
    RIPEMD160, //!< the same with OP_RIPEMD160 and a 20-byte hash
    HASH160,   //!< the same with OP_HASH160 and a 20-byte hash
    WRAP_A,    //!< OP_TOALTSTACK [X] OP_FROMALTSTACK
    WRAP_S,    //!< OP_SWAP [X]
    WRAP_C,    //!< [X] OP_CHECKSIG
    WRAP_D,    //!< OP_DUP OP_IF [X] OP_ENDIF
    WRAP_V,    //!< [X] OP_VERIFY, or X with its last opcode in VERIFY form
    WRAP_J,    //!< OP_SIZE OP_0NOTEQUAL OP_IF [X] OP_ENDIF
    WRAP_N,    //!< [X] OP_0NOTEQUAL
    AND_V,     //!< [X] [Y]
    AND_B,     //!< [X] [Y] OP_BOOLAND
    OR_B,      //!< [X] [Z] OP_BOOLOR
    OR_C,      //!< [X] OP_NOTIF [Z] OP_ENDIF
    OR_D,      //!< [X] OP_IFDUP OP_NOTIF [Z] OP_ENDIF
    OR_I,      //!< OP_IF [X] OP_ELSE [Z] OP_ENDIF
    ANDOR,     //!< [X] OP_NOTIF [Z] OP_ELSE [Y] OP_ENDIF
    THRESH,    //!< [X1] [X2] OP_ADD ... [Xn] OP_ADD <k> OP_EQUAL
    MULTI,     //!< <k> <key1> ... <keyn> <n> OP_CHECKMULTISIG
    MULTI_A,   //!< <key1> OP_CHECKSIG <key2> OP_CHECKSIGADD ... <keyn> OP_CHECKSIGADD <k> OP_NUMEQUAL
};

/** The type of a node: a set of properties of the miniscript type system. */
class TypeFlags
{
public:
    constexpr TypeFlags() = default;
    static constexpr TypeFlags FromBits(uint32_t bits) { return TypeFlags{bits}; }

    constexpr uint32_t Bits() const { return m_bits; }
    constexpr bool IsEmpty() const { return m_bits == 0; }

    constexpr TypeFlags operator|(TypeFlags o) const { return TypeFlags{m_bits | o.m_bits}; }
    constexpr TypeFlags operator&(TypeFlags o) const { return TypeFlags{m_bits & o.m_bits}; }
    constexpr TypeFlags& operator|=(TypeFlags o)
    {
        m_bits |= o.m_bits;
        return *this;
    }
    /** Whether every property of `o` is present. */
    constexpr bool operator<<(TypeFlags o) const { return (o.m_bits & ~m_bits) == 0; }
    /** This set when the condition holds, else the empty set. */
    constexpr TypeFlags If(bool cond) const { return cond ? *this : TypeFlags{}; }

    friend constexpr bool operator==(TypeFlags, TypeFlags) = default;

private:
    constexpr explicit TypeFlags(uint32_t bits) : m_bits{bits} {}
    uint32_t m_bits{0};
};

/** A set of the lettered properties, spelled by their letters: "Bdu"_mst. */
consteval TypeFlags operator""_mst(const char* c, size_t len)
{
    uint32_t bits = 0;
    for (size_t i = 0; i < len; ++i) {
        switch (c[i]) {
        case 'B': bits |= 0x1; break;
        case 'V': bits |= 0x2; break;
        case 'K': bits |= 0x4; break;
        case 'W': bits |= 0x8; break;
        case 'z': bits |= 0x10; break;
        case 'o': bits |= 0x20; break;
        case 'n': bits |= 0x40; break;
        case 'd': bits |= 0x80; break;
        case 'u': bits |= 0x100; break;
        case 'e': bits |= 0x200; break;
        case 'f': bits |= 0x400; break;
        case 's': bits |= 0x800; break;
        case 'm': bits |= 0x1000; break;
        default: throw std::logic_error("unknown type property letter");
        }
    }
    return TypeFlags::FromBits(bits);
}

/** A v: wrapper over the node needs its own OP_VERIFY. */
inline constexpr TypeFlags costly_verify = TypeFlags::FromBits(0x2000);
inline constexpr TypeFlags relative_time_lock = TypeFlags::FromBits(0x4000);
inline constexpr TypeFlags relative_height_lock = TypeFlags::FromBits(0x8000);
inline constexpr TypeFlags absolute_time_lock = TypeFlags::FromBits(0x10000);
inline constexpr TypeFlags absolute_height_lock = TypeFlags::FromBits(0x20000);
/** No satisfaction needs a time-based and a height-based lock of the same kind. */
inline constexpr TypeFlags no_lock_mix = TypeFlags::FromBits(0x40000);

/** The type a fragment has given its children's types; 0 for invalid combinations (before sanitising). */
TypeFlags ComputeType(Fragment fragment, TypeFlags x, TypeFlags y, TypeFlags z, std::span<const TypeFlags> sub_types,
                      uint32_t k, size_t data_size, size_t n_subs, size_t n_keys, MsContext ms_ctx);

/** Empty when no base type is set; otherwise checks the consistency rules and returns the type. */
TypeFlags SanitizeType(TypeFlags e);

/** Length of a node's script from its fragment and its children's summed script sizes. */
size_t ComputeScriptSize(Fragment fragment, TypeFlags sub0_type, size_t subsize, uint32_t k, size_t n_subs,
                         size_t n_keys, MsContext ms_ctx);

/** A count that may be impossible (no path of the kind exists). */
struct CountBound {
    bool valid{false};
    uint32_t number{0};

    static constexpr CountBound Of(uint32_t n) { return CountBound{true, n}; }
    static constexpr CountBound Invalid() { return CountBound{}; }

    friend constexpr CountBound operator+(CountBound a, CountBound b)
    {
        if (!a.valid || !b.valid) return Invalid();
        return Of(a.number + b.number);
    }
    friend constexpr CountBound operator|(CountBound a, CountBound b)
    {
        if (!a.valid) return b;
        if (!b.valid) return a;
        return Of(std::max(a.number, b.number));
    }
    friend constexpr bool operator==(CountBound, CountBound) = default;
};

/**
 * Stack behaviour of a set of script paths: how much higher the stack is at the start than at the
 * end (net), and how much higher it can be anywhere on the way than at the end (peak).
 */
struct StackEffect {
    bool valid{false};
    int32_t net{0};
    int32_t peak{0};

    static constexpr StackEffect Of(int32_t net, int32_t peak) { return StackEffect{true, net, peak}; }
    static constexpr StackEffect Invalid() { return StackEffect{}; }

    /** a followed by b. */
    friend constexpr StackEffect operator+(StackEffect a, StackEffect b)
    {
        if (!a.valid || !b.valid) return Invalid();
        return Of(a.net + b.net, std::max(b.peak, a.peak + b.net));
    }
    /** Either a or b. */
    friend constexpr StackEffect operator|(StackEffect a, StackEffect b)
    {
        if (!a.valid) return b;
        if (!b.valid) return a;
        return Of(std::max(a.net, b.net), std::max(a.peak, b.peak));
    }
    friend constexpr bool operator==(StackEffect, StackEffect) = default;
};

struct OpCounts {
    uint32_t count{0};          //!< non-push opcodes of the script
    CountBound satisfying;      //!< multisig keys executed on the satisfying paths
    CountBound dissatisfying;   //!< the same on the dissatisfying paths
    friend constexpr bool operator==(const OpCounts&, const OpCounts&) = default;
};

struct StackSizes {
    StackEffect satisfying;
    StackEffect dissatisfying;
    friend constexpr bool operator==(const StackSizes&, const StackSizes&) = default;
};

struct WitnessSizes {
    CountBound satisfying;    //!< largest satisfying witness, in bytes
    CountBound dissatisfying; //!< largest dissatisfying witness, in bytes
    friend constexpr bool operator==(const WitnessSizes&, const WitnessSizes&) = default;
};

namespace internal {

/** What the counting rules read of one child. */
struct ChildSummary {
    TypeFlags type;
    OpCounts op_counts;
    StackSizes stack_sizes;
    WitnessSizes witness_sizes;
};

OpCounts ComputeOpCounts(Fragment fragment, uint32_t k, size_t n_keys, std::span<const ChildSummary> subs);
StackSizes ComputeStackSizes(Fragment fragment, uint32_t k, size_t n_keys, std::span<const ChildSummary> subs);
WitnessSizes ComputeWitnessSizes(Fragment fragment, uint32_t k, size_t n_keys, MsContext ms_ctx,
                                 std::span<const ChildSummary> subs);

} // namespace internal

/** One decomposed script operation: the opcode and its push data (empty for other opcodes). */
using Opcode = std::pair<ScriptOpcode, std::vector<unsigned char>>;

/**
 * Splits a script into its operations, last operation first. OP_1..OP_16 carry their number as one
 * byte of data; the four VERIFY opcodes become their base opcode followed by OP_VERIFY. Nothing for
 * an unreadable script, a non-minimal push, or a base opcode followed by a separate OP_VERIFY.
 */
std::optional<std::vector<Opcode>> DecomposeScriptOps(const CScript& script);

/** The number an operation pushes (at most 4 bytes, minimally encoded), or nothing. */
std::optional<int64_t> ParseOpNumber(const Opcode& in);

// ---------------------------------------------------------------------------------------------
// Satisfaction stacks

enum class Availability : uint32_t {
    NO = 0,
    YES = 1,
    MAYBE = 2,
};

/**
 * An immutable sequence of witness elements, first element deepest. Copies share their storage and
 * joining two sequences takes constant time, so that the threshold and multisig tables, which join
 * every candidate with one more child, cost no more than their number of entries. Storage is
 * released iteratively: sequences joined a hundred thousand levels deep are freed without deep
 * recursion.
 */
class ElementList
{
public:
    ElementList() = default;
    /** The sequence of one element. */
    explicit ElementList(std::vector<unsigned char> elem);
    ElementList(const ElementList& other) noexcept : m_rep{other.m_rep} { Retain(m_rep); }
    ElementList(ElementList&& other) noexcept : m_rep{std::exchange(other.m_rep, nullptr)} {}
    ElementList& operator=(const ElementList& other) noexcept
    {
        Retain(other.m_rep);
        Release(std::exchange(m_rep, other.m_rep));
        return *this;
    }
    ElementList& operator=(ElementList&& other) noexcept
    {
        if (this != &other) Release(std::exchange(m_rep, std::exchange(other.m_rep, nullptr)));
        return *this;
    }
    ~ElementList() { Release(m_rep); }

    /** The elements of a, then those of b (b's on top). */
    static ElementList Join(const ElementList& a, const ElementList& b);

    size_t size() const { return m_rep ? m_rep->count : 0; }
    bool empty() const { return m_rep == nullptr; }
    /** The top (last) element; the sequence must not be empty. */
    const std::vector<unsigned char>& back() const { return m_rep->top->elem; }
    void clear() { Release(std::exchange(m_rep, nullptr)); }

    /** The elements in order, first element deepest. */
    std::vector<std::vector<unsigned char>> ToVector() const;
    /** Witness stacks are vectors of elements; a finished candidate converts into one. */
    operator std::vector<std::vector<unsigned char>>() const { return ToVector(); }

private:
    struct Rep {
        size_t refs{1};
        size_t count{0};
        const Rep* top{nullptr}; //!< the leaf holding the last element (itself for a leaf)
        std::vector<unsigned char> elem; //!< a leaf's element
        Rep* left{nullptr};              //!< a join's parts; both null for a leaf
        Rep* right{nullptr};
        Rep* next_dead{nullptr};         //!< links released joins whose parts still await release
    };
    static void Retain(Rep* rep)
    {
        if (rep) ++rep->refs;
    }
    static void Release(Rep* rep);

    Rep* m_rep{nullptr};
};

/** One candidate witness stack (a satisfaction or a dissatisfaction) of a node. */
struct CandidateStack {
    Availability available{Availability::YES};
    bool has_sig{false};
    bool malleable{false};
    bool non_canon{false};
    uint64_t size{0};   //!< serialized size: every element counts its length + 1
    ElementList stack;  //!< first element deepest

    CandidateStack() = default;
    /** A stack holding the one element. */
    explicit CandidateStack(std::vector<unsigned char> elem) : size{elem.size() + 1}, stack{std::move(elem)} {}

    CandidateStack& SetAvailability(Availability avail);
    CandidateStack& MarkHasSig()
    {
        has_sig = true;
        return *this;
    }
    CandidateStack& MarkNonCanon()
    {
        non_canon = true;
        return *this;
    }
    CandidateStack& SetMalleable(bool flag = true)
    {
        malleable = flag;
        return *this;
    }

    /** a's elements, then b's on top. */
    friend CandidateStack Concat(CandidateStack a, CandidateStack b);
    friend CandidateStack operator+(CandidateStack a, CandidateStack b) { return Concat(std::move(a), std::move(b)); }
    /** The better of two candidates, returned whole. */
    friend CandidateStack Choose(CandidateStack a, CandidateStack b);
};

CandidateStack Concat(CandidateStack a, CandidateStack b);
CandidateStack Choose(CandidateStack a, CandidateStack b);
/** Choose(a1 + b1, a2 + b2), joining the elements of the chosen one only (for the table loops). */
CandidateStack ChooseConcat(const CandidateStack& a1, const CandidateStack& b1, const CandidateStack& a2,
                            const CandidateStack& b2);

/** The constant candidate stacks. */
const CandidateStack& NOTHING();
const CandidateStack& UNAVAILABLE();
const CandidateStack& ELEM_ZERO();
const CandidateStack& ELEM_ONE();
const CandidateStack& ELEM_ZERO32();

struct SatisfactionResult {
    CandidateStack dissatisfaction;
    CandidateStack satisfaction;
};

/** Checks a node's result against the properties its type promises (non-fatal on a violation). */
void CheckSatisfactionAgainstType(TypeFlags type, const SatisfactionResult& ret);

// ---------------------------------------------------------------------------------------------
// Nodes

template <typename Key>
struct Node;

template <typename Key>
using NodeRef = std::unique_ptr<Node<Key>>;

/**
 * Post-order evaluation of a tree without recursion. `downfn(parent_state, node, child_index)`
 * gives the state handed to a child; `upfn(state, node, child_results)` gives the node's result, or
 * nothing to abandon the whole evaluation. `child_results` are the children's results in order and
 * may be moved from.
 */
template <typename Result, typename Key, typename State, typename DownFn, typename UpFn>
std::optional<Result> TreeEvalMaybe(const Node<Key>& root, State root_state, DownFn downfn, UpFn upfn)
{
    struct Frame {
        const Node<Key>* node;
        size_t expanded;
        State state;
    };
    std::vector<Frame> stack;
    std::vector<Result> results;
    stack.push_back(Frame{&root, 0, std::move(root_state)});
    while (!stack.empty()) {
        const Node<Key>& node = *stack.back().node;
        if (stack.back().expanded < node.subs.size()) {
            const size_t i = stack.back().expanded++;
            State child_state = downfn(stack.back().state, node, i);
            stack.push_back(Frame{node.subs[i].get(), 0, std::move(child_state)});
            continue;
        }
        Assert(results.size() >= node.subs.size());
        std::optional<Result> result{upfn(std::move(stack.back().state), node,
                                          std::span<Result>{results}.last(node.subs.size()))};
        if (!result) return {};
        results.erase(results.end() - static_cast<std::ptrdiff_t>(node.subs.size()), results.end());
        results.push_back(std::move(*result));
        stack.pop_back();
    }
    Assert(results.size() >= 1);
    CHECK_NONFATAL(results.size() == 1);
    return std::move(results[0]);
}

/** The driver without handed-down state: `upfn(node, child_results)`. */
template <typename Result, typename Key, typename UpFn>
std::optional<Result> TreeEvalMaybe(const Node<Key>& root, UpFn upfn)
{
    struct NoState {
    };
    return TreeEvalMaybe<Result>(
        root, NoState{}, [](const NoState&, const Node<Key>&, size_t) { return NoState{}; },
        [&upfn](NoState&&, const Node<Key>& node, std::span<Result> subs) -> std::optional<Result> {
            return upfn(node, subs);
        });
}

/** The driver for up functions that always give a result. */
template <typename Result, typename Key, typename UpFn>
Result TreeEval(const Node<Key>& root, UpFn upfn)
{
    return std::move(*TreeEvalMaybe<Result>(
        root, [&upfn](const Node<Key>& node, std::span<Result> subs) -> std::optional<Result> {
            return std::optional<Result>{upfn(node, subs)};
        }));
}

template <typename Key>
struct Node {
    const Fragment fragment;
    const uint32_t k;
    const std::vector<Key> keys;
    const std::vector<unsigned char> data;
    /** Owned exclusively; only the iterative destructor rearranges it. */
    std::vector<NodeRef<Key>> subs;
    const MsContext ms_ctx;
    const OpCounts op_counts;
    const StackSizes stack_sizes;
    const WitnessSizes witness_sizes;
    const TypeFlags type;
    const uint64_t script_size;
    /** Unknown until MarkDuplicateKeys ran over a tree containing the node. */
    mutable std::optional<bool> duplicate_keys;

    Node(MsContext ctx, Fragment frag, std::vector<NodeRef<Key>> sub = {}, std::vector<Key> key = {},
         std::vector<unsigned char> arg = {}, uint32_t val = 0)
        : fragment{frag}, k{val}, keys{std::move(key)}, data{std::move(arg)}, subs{std::move(sub)}, ms_ctx{ctx},
          op_counts{ComputeOpCounts()}, stack_sizes{ComputeStackSizes()}, witness_sizes{ComputeWitnessSizes()},
          type{ComputeNodeType()}, script_size{ComputeNodeScriptSize()}
    {
    }

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    /** Frees the subtree without recursing on its depth. */
    ~Node()
    {
        while (!subs.empty()) {
            NodeRef<Key> child = std::move(subs.back());
            subs.pop_back();
            for (NodeRef<Key>& grandchild : child->subs) subs.push_back(std::move(grandchild));
            child->subs.clear();
        }
    }

    bool IsValidNode() const { return !type.IsEmpty() && script_size <= MaxMiniscriptSize(ms_ctx); }
    bool IsValidRoot() const { return IsValidNode() && (type << "B"_mst); }

    bool WithinResourceLimits() const
    {
        if (!IsValidNode()) return false;
        const int32_t base = (type << "B"_mst) || (type << "K"_mst) || (type << "W"_mst) ? 1 : 0;
        const StackEffect& sat_stack = stack_sizes.satisfying;
        if (IsTapscript(ms_ctx)) {
            if (sat_stack.valid && int64_t{sat_stack.peak} + base > 1000) return false;
        } else {
            if (op_counts.satisfying.valid && uint64_t{op_counts.count} + op_counts.satisfying.number > 201) return false;
            if (sat_stack.valid && int64_t{sat_stack.net} + base > 100) return false;
        }
        return true;
    }

    bool IsSafeSubexpression() const
    {
        return WithinResourceLimits() && (type << "m"_mst) && (type << no_lock_mix) && duplicate_keys.has_value() &&
               !*duplicate_keys;
    }

    bool IsSafeRoot() const { return IsValidRoot() && IsSafeSubexpression() && (type << "s"_mst); }

    /** Sets duplicate_keys on every node of the tree; keys are compared with ctx.KeyCompare. */
    template <typename Ctx>
    void MarkDuplicateKeys(const Ctx& ctx) const
    {
        auto less = [&ctx](const Key& a, const Key& b) { return ctx.KeyCompare(a, b); };
        using KeySet = std::set<Key, decltype(less)>;
        // A null set stands for "this subtree has duplicates".
        using Result = std::unique_ptr<KeySet>;
        TreeEval<Result>(*this, [&](const Node& node, std::span<Result> subs) -> Result {
            if (node.duplicate_keys.has_value() && *node.duplicate_keys) return nullptr;
            for (const Result& sub : subs) {
                if (!sub) {
                    node.duplicate_keys = true;
                    return nullptr;
                }
            }
            Result keyset = std::make_unique<KeySet>(node.keys.begin(), node.keys.end(), less);
            if (keyset->size() != node.keys.size()) {
                node.duplicate_keys = true;
                return nullptr;
            }
            size_t count = node.keys.size();
            for (Result& sub : subs) {
                count += sub->size();
                if (keyset->size() < sub->size()) std::swap(keyset, sub);
                keyset->merge(*sub);
                if (keyset->size() != count) {
                    node.duplicate_keys = true;
                    return nullptr;
                }
            }
            node.duplicate_keys = false;
            return keyset;
        });
    }

    /** The first node in post-order that is not a safe subexpression, or null. */
    const Node* FindFirstUnsafeNode() const
    {
        return TreeEval<const Node*>(*this, [](const Node& node, std::span<const Node*> subs) -> const Node* {
            for (const Node* sub : subs) {
                if (sub) return sub;
            }
            return node.IsSafeSubexpression() ? nullptr : &node;
        });
    }

    /** An independent copy; its derived fields are recomputed and duplicate_keys starts unknown. */
    NodeRef<Key> CopyTree() const
    {
        return TreeEval<NodeRef<Key>>(*this, [](const Node& node, std::span<NodeRef<Key>> subs) {
            std::vector<NodeRef<Key>> children;
            children.reserve(subs.size());
            for (NodeRef<Key>& sub : subs) children.push_back(std::move(sub));
            return std::make_unique<Node>(node.ms_ctx, node.fragment, std::move(children), node.keys, node.data,
                                          node.k);
        });
    }

    /** The node's script. */
    template <typename Ctx>
    CScript ToScript(const Ctx& ctx) const;

    /** The best satisfaction and dissatisfaction of the tree, checked against every node's type. */
    template <typename Ctx>
    SatisfactionResult ProduceSatisfactions(const Ctx& ctx) const;

    /**
     * The witness that spends the tree: refused (NO, nothing) when the best satisfaction is
     * malleable or needs no signature; otherwise its elements and its availability.
     */
    template <typename Ctx>
    std::pair<Availability, std::vector<std::vector<unsigned char>>> ProduceWitness(const Ctx& ctx) const
    {
        SatisfactionResult ret = ProduceSatisfactions(ctx);
        if (ret.satisfaction.malleable || !ret.satisfaction.has_sig) return {Availability::NO, {}};
        return {ret.satisfaction.available, ret.satisfaction.stack.ToVector()};
    }

private:
    std::vector<internal::ChildSummary> Summaries() const
    {
        std::vector<internal::ChildSummary> out;
        out.reserve(subs.size());
        for (const NodeRef<Key>& sub : subs) {
            out.push_back({sub->type, sub->op_counts, sub->stack_sizes, sub->witness_sizes});
        }
        return out;
    }
    OpCounts ComputeOpCounts() const { return internal::ComputeOpCounts(fragment, k, keys.size(), Summaries()); }
    StackSizes ComputeStackSizes() const
    {
        return internal::ComputeStackSizes(fragment, k, keys.size(), Summaries());
    }
    WitnessSizes ComputeWitnessSizes() const
    {
        return internal::ComputeWitnessSizes(fragment, k, keys.size(), ms_ctx, Summaries());
    }
    TypeFlags ComputeNodeType() const
    {
        std::vector<TypeFlags> sub_types;
        if (fragment == Fragment::THRESH) {
            sub_types.reserve(subs.size());
            for (const NodeRef<Key>& sub : subs) sub_types.push_back(sub->type);
        }
        const TypeFlags x = subs.size() > 0 ? subs[0]->type : TypeFlags{};
        const TypeFlags y = subs.size() > 1 ? subs[1]->type : TypeFlags{};
        const TypeFlags z = subs.size() > 2 ? subs[2]->type : TypeFlags{};
        return SanitizeType(ComputeType(fragment, x, y, z, sub_types, k, data.size(), subs.size(), keys.size(), ms_ctx));
    }
    uint64_t ComputeNodeScriptSize() const
    {
        size_t subsize = 0;
        for (const NodeRef<Key>& sub : subs) subsize += sub->script_size;
        const TypeFlags sub0_type = subs.empty() ? TypeFlags{} : subs[0]->type;
        return ComputeScriptSize(fragment, sub0_type, subsize, k, subs.size(), keys.size(), ms_ctx);
    }
};

/** Builds a node on the heap. */
template <typename Key>
NodeRef<Key> MakeNode(MsContext ctx, Fragment frag, std::vector<NodeRef<Key>> subs = {}, std::vector<Key> keys = {},
                      std::vector<unsigned char> data = {}, uint32_t k = 0)
{
    return std::make_unique<Node<Key>>(ctx, frag, std::move(subs), std::move(keys), std::move(data), k);
}

// ---------------------------------------------------------------------------------------------
// Encoding

namespace internal {

/**
 * Appends the part of a node's script that comes before its visit'th child in script order (or,
 * for visit == number of children, after the last one).
 */
void AppendScriptPiece(CScript& script, Fragment fragment, uint32_t k, size_t n_subs, size_t visit);

/** Replaces the final opcode by its VERIFY form (for v: over a node without costly_verify). */
void MakeLastOpVerify(CScript& script);

/** Order in which the script visits the children: ANDOR writes X, Z, Y. */
inline size_t ScriptChildIndex(Fragment fragment, size_t visit)
{
    if (fragment == Fragment::ANDOR && visit > 0) return visit == 1 ? 2 : 1;
    return visit;
}

} // namespace internal

template <typename Key>
template <typename Ctx>
CScript Node<Key>::ToScript(const Ctx& ctx) const
{
    CScript script;
    struct Frame {
        const Node* node;
        size_t visit;
    };
    std::vector<Frame> stack{Frame{this, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const Node& node = *frame.node;
        const size_t visit = frame.visit;
        switch (node.fragment) {
        case Fragment::PK_K:
            script.PushData(ctx.KeyToBytes(node.keys[0]));
            break;
        case Fragment::PK_H:
            script << OP_DUP << OP_HASH160;
            script.PushData(ctx.KeyToKeyHashBytes(node.keys[0]));
            script << OP_EQUALVERIFY;
            break;
        case Fragment::SHA256:
        case Fragment::HASH256:
        case Fragment::RIPEMD160:
        case Fragment::HASH160: {
            const ScriptOpcode hash_op = node.fragment == Fragment::SHA256    ? OP_SHA256
                                         : node.fragment == Fragment::HASH256 ? OP_HASH256
                                         : node.fragment == Fragment::RIPEMD160 ? OP_RIPEMD160
                                                                                : OP_HASH160;
            script << OP_SIZE;
            script.PushInteger(32);
            script << OP_EQUALVERIFY << hash_op;
            script.PushData(node.data);
            script << OP_EQUAL;
            break;
        }
        case Fragment::MULTI:
            script.PushInteger(node.k);
            for (const Key& key : node.keys) script.PushData(ctx.KeyToBytes(key));
            script.PushInteger(static_cast<int64_t>(node.keys.size()));
            script << OP_CHECKMULTISIG;
            break;
        case Fragment::MULTI_A:
            for (size_t i = 0; i < node.keys.size(); ++i) {
                script.PushData(ctx.KeyToBytes(node.keys[i]));
                script << (i == 0 ? OP_CHECKSIG : OP_CHECKSIGADD);
            }
            script.PushInteger(node.k);
            script << OP_NUMEQUAL;
            break;
        case Fragment::WRAP_V:
            if (visit == 1 && !(node.subs[0]->type << costly_verify)) {
                internal::MakeLastOpVerify(script);
                break;
            }
            internal::AppendScriptPiece(script, node.fragment, node.k, node.subs.size(), visit);
            break;
        default:
            internal::AppendScriptPiece(script, node.fragment, node.k, node.subs.size(), visit);
            break;
        }
        if (visit < node.subs.size()) {
            ++frame.visit;
            const Node* child = node.subs[internal::ScriptChildIndex(node.fragment, visit)].get();
            stack.push_back(Frame{child, 0}); // invalidates `frame`
        } else {
            stack.pop_back();
        }
    }
    return script;
}

// ---------------------------------------------------------------------------------------------
// Decoding

/** Steps of the decoder; a step pushed last runs first. */
enum class DecodeStep {
    SINGLE,
    EXPR,
    WRAPPED_EXPR,
    EXPECT_SWAP,
    EXPECT_TOALTSTACK,
    WRAP_CHECK,
    WRAP_DUPIF,
    WRAP_VERIFY,
    WRAP_NONZERO,
    WRAP_ZERONOTEQUAL,
    TRY_AND_V,
    BUILD_AND_V,
    BUILD_AND_B,
    BUILD_ANDOR,
    BUILD_OR_B,
    BUILD_OR_C,
    BUILD_OR_D,
    THRESH_NEXT,
    BUILD_THRESH,
    AFTER_ENDIF,
    AFTER_NOTIF,
    AFTER_ELSE,
};

namespace internal {

/** Replaces the last two nodes P, C of the list by one node over [C, P] (reversed) or [P, C]. */
template <typename Key>
void CombineLastTwo(MsContext ms_ctx, Fragment fragment, std::vector<NodeRef<Key>>& nodes, bool reversed)
{
    NodeRef<Key> c = std::move(nodes.back());
    nodes.pop_back();
    NodeRef<Key> p = std::move(nodes.back());
    std::vector<NodeRef<Key>> children;
    children.reserve(2);
    if (reversed) {
        children.push_back(std::move(c));
        children.push_back(std::move(p));
    } else {
        children.push_back(std::move(p));
        children.push_back(std::move(c));
    }
    nodes.back() = MakeNode<Key>(ms_ctx, fragment, std::move(children));
}

} // namespace internal

/**
 * Decodes operations (last operation of the script first) from `in` up to `last` into a tree;
 * `in` advances past what was decoded. Nothing when they do not form a valid expression.
 */
template <typename Key, typename Ctx>
NodeRef<Key> DecodeOpsToNode(std::vector<Opcode>::const_iterator& in, std::vector<Opcode>::const_iterator last,
                             const Ctx& ctx)
{
    struct Step {
        DecodeStep step;
        int64_t n;
        int64_t k;
    };
    const MsContext ms_ctx = ctx.MsContext();
    std::vector<Step> pending{Step{DecodeStep::EXPR, -1, -1}};
    std::vector<NodeRef<Key>> built;
    auto remaining = [&]() { return static_cast<size_t>(last - in); };
    auto op = [&](size_t i) -> const Opcode& { return in[static_cast<std::ptrdiff_t>(i)]; };
    auto consume = [&](size_t m) { in += static_cast<std::ptrdiff_t>(m); };
    auto push = [&](DecodeStep s, int64_t n = -1, int64_t kk = -1) { pending.push_back(Step{s, n, kk}); };
    auto wrap_last = [&](Fragment frag) -> bool {
        if (built.empty()) return false;
        std::vector<NodeRef<Key>> children;
        children.push_back(std::move(built.back()));
        built.back() = MakeNode<Key>(ms_ctx, frag, std::move(children));
        return true;
    };
    auto expect_wrap = [&](ScriptOpcode opcode, Fragment frag) -> bool {
        if (remaining() < 1 || op(0).first != opcode || built.empty()) return false;
        consume(1);
        return wrap_last(frag);
    };

    while (!pending.empty()) {
        if (!built.empty() && !built.back()->IsValidNode()) return {};
        const Step cur = pending.back();
        pending.pop_back();
        switch (cur.step) {
        case DecodeStep::SINGLE: {
            if (remaining() == 0) return {};
            const Opcode& in0 = op(0);
            // Constants.
            if (in0.first == OP_1) {
                consume(1);
                built.push_back(MakeNode<Key>(ms_ctx, Fragment::ONE));
                break;
            }
            if (in0.first == OP_0) {
                consume(1);
                built.push_back(MakeNode<Key>(ms_ctx, Fragment::ZERO));
                break;
            }
            // Keys.
            if (in0.second.size() == 33 || in0.second.size() == 32) {
                std::optional<Key> key = ctx.KeyFromBytes(std::span<const unsigned char>{in0.second});
                if (!key) return {};
                consume(1);
                built.push_back(MakeNode<Key>(ms_ctx, Fragment::PK_K, {}, std::vector<Key>{std::move(*key)}));
                break;
            }
            if (remaining() >= 5 && in0.first == OP_VERIFY && op(1).first == OP_EQUAL && op(3).first == OP_HASH160 &&
                op(4).first == OP_DUP && op(2).second.size() == 20) {
                std::optional<Key> key = ctx.KeyFromKeyHashBytes(std::span<const unsigned char>{op(2).second});
                if (!key) return {};
                consume(5);
                built.push_back(MakeNode<Key>(ms_ctx, Fragment::PK_H, {}, std::vector<Key>{std::move(*key)}));
                break;
            }
            // Time locks.
            if (remaining() >= 2 && (in0.first == OP_CHECKSEQUENCEVERIFY || in0.first == OP_CHECKLOCKTIMEVERIFY)) {
                if (std::optional<int64_t> num = ParseOpNumber(op(1))) {
                    const bool older = in0.first == OP_CHECKSEQUENCEVERIFY;
                    consume(2);
                    if (*num < 1 || *num > 0x7FFFFFFFL) return {};
                    built.push_back(MakeNode<Key>(ms_ctx, older ? Fragment::OLDER : Fragment::AFTER, {}, {}, {},
                                                  static_cast<uint32_t>(*num)));
                    break;
                }
            }
            // Hashes.
            if (remaining() >= 7 && in0.first == OP_EQUAL && op(3).first == OP_VERIFY && op(4).first == OP_EQUAL &&
                op(6).first == OP_SIZE) {
                const std::optional<int64_t> size = ParseOpNumber(op(5));
                if (size && *size == 32) {
                    const ScriptOpcode hash_op = op(2).first;
                    const size_t len = op(1).second.size();
                    std::optional<Fragment> frag;
                    if (hash_op == OP_SHA256 && len == 32) frag = Fragment::SHA256;
                    if (hash_op == OP_RIPEMD160 && len == 20) frag = Fragment::RIPEMD160;
                    if (hash_op == OP_HASH256 && len == 32) frag = Fragment::HASH256;
                    if (hash_op == OP_HASH160 && len == 20) frag = Fragment::HASH160;
                    if (frag) {
                        std::vector<unsigned char> hash = op(1).second;
                        consume(7);
                        built.push_back(MakeNode<Key>(ms_ctx, *frag, {}, {}, std::move(hash)));
                        break;
                    }
                }
            }
            // Multisig.
            if (remaining() >= 3 && in0.first == OP_CHECKMULTISIG) {
                if (IsTapscript(ms_ctx)) return {};
                const std::optional<int64_t> n = ParseOpNumber(op(1));
                if (!n || *n < 1 || *n > MAX_PUBKEYS_PER_MULTISIG) return {};
                if (remaining() < static_cast<size_t>(*n) + 3) return {};
                std::vector<Key> keys;
                keys.reserve(static_cast<size_t>(*n));
                for (size_t i = 0; i < static_cast<size_t>(*n); ++i) {
                    if (op(2 + i).second.size() != 33) return {};
                    std::optional<Key> key = ctx.KeyFromBytes(std::span<const unsigned char>{op(2 + i).second});
                    if (!key) return {};
                    keys.push_back(std::move(*key));
                }
                const std::optional<int64_t> kk = ParseOpNumber(op(2 + static_cast<size_t>(*n)));
                if (!kk || *kk < 1 || *kk > *n) return {};
                consume(static_cast<size_t>(*n) + 3);
                std::reverse(keys.begin(), keys.end());
                built.push_back(MakeNode<Key>(ms_ctx, Fragment::MULTI, {}, std::move(keys), {},
                                              static_cast<uint32_t>(*kk)));
                break;
            }
            if (remaining() >= 4 && in0.first == OP_NUMEQUAL) {
                if (!IsTapscript(ms_ctx)) return {};
                const std::optional<int64_t> kk = ParseOpNumber(op(1));
                if (!kk || *kk < 1 || *kk > MAX_PUBKEYS_PER_MULTI_A) return {};
                if (remaining() < 2 * static_cast<size_t>(*kk) + 2) return {};
                std::vector<Key> keys;
                for (size_t pos = 2;; pos += 2) {
                    if (remaining() < pos + 2) return {};
                    const ScriptOpcode check_op = op(pos).first;
                    if (check_op != OP_CHECKSIGADD && check_op != OP_CHECKSIG) return {};
                    if (op(pos + 1).second.size() != 32) return {};
                    std::optional<Key> key = ctx.KeyFromBytes(std::span<const unsigned char>{op(pos + 1).second});
                    if (!key) return {};
                    keys.push_back(std::move(*key));
                    if (keys.size() > static_cast<size_t>(MAX_PUBKEYS_PER_MULTI_A)) return {};
                    if (check_op == OP_CHECKSIG) break;
                }
                if (keys.size() < static_cast<size_t>(*kk)) return {};
                consume(2 + 2 * keys.size());
                std::reverse(keys.begin(), keys.end());
                built.push_back(MakeNode<Key>(ms_ctx, Fragment::MULTI_A, {}, std::move(keys), {},
                                              static_cast<uint32_t>(*kk)));
                break;
            }
            // Wrappers and combinations, recognised by their last opcode.
            if (in0.first == OP_CHECKSIG) {
                consume(1);
                push(DecodeStep::WRAP_CHECK);
                push(DecodeStep::SINGLE);
                break;
            }
            if (in0.first == OP_VERIFY) {
                consume(1);
                push(DecodeStep::WRAP_VERIFY);
                push(DecodeStep::SINGLE);
                break;
            }
            if (in0.first == OP_0NOTEQUAL) {
                consume(1);
                push(DecodeStep::WRAP_ZERONOTEQUAL);
                push(DecodeStep::SINGLE);
                break;
            }
            if (remaining() >= 3 && in0.first == OP_EQUAL) {
                if (std::optional<int64_t> kk = ParseOpNumber(op(1))) {
                    if (*kk < 1) return {};
                    consume(2);
                    push(DecodeStep::THRESH_NEXT, 0, *kk);
                    break;
                }
            }
            if (in0.first == OP_ENDIF) {
                consume(1);
                push(DecodeStep::AFTER_ENDIF);
                push(DecodeStep::EXPR);
                break;
            }
            if (in0.first == OP_BOOLAND) {
                consume(1);
                push(DecodeStep::BUILD_AND_B);
                push(DecodeStep::SINGLE);
                push(DecodeStep::WRAPPED_EXPR);
                break;
            }
            if (in0.first == OP_BOOLOR) {
                consume(1);
                push(DecodeStep::BUILD_OR_B);
                push(DecodeStep::SINGLE);
                push(DecodeStep::WRAPPED_EXPR);
                break;
            }
            return {};
        }
        case DecodeStep::EXPR:
            push(DecodeStep::TRY_AND_V);
            push(DecodeStep::SINGLE);
            break;
        case DecodeStep::WRAPPED_EXPR:
            if (remaining() == 0) return {};
            if (op(0).first == OP_FROMALTSTACK) {
                consume(1);
                push(DecodeStep::EXPECT_TOALTSTACK);
            } else {
                push(DecodeStep::EXPECT_SWAP);
            }
            push(DecodeStep::EXPR);
            break;
        case DecodeStep::EXPECT_SWAP:
            if (!expect_wrap(OP_SWAP, Fragment::WRAP_S)) return {};
            break;
        case DecodeStep::EXPECT_TOALTSTACK:
            if (!expect_wrap(OP_TOALTSTACK, Fragment::WRAP_A)) return {};
            break;
        case DecodeStep::WRAP_CHECK:
            if (!wrap_last(Fragment::WRAP_C)) return {};
            break;
        case DecodeStep::WRAP_DUPIF:
            if (!wrap_last(Fragment::WRAP_D)) return {};
            break;
        case DecodeStep::WRAP_VERIFY:
            if (!wrap_last(Fragment::WRAP_V)) return {};
            break;
        case DecodeStep::WRAP_NONZERO:
            if (!wrap_last(Fragment::WRAP_J)) return {};
            break;
        case DecodeStep::WRAP_ZERONOTEQUAL:
            if (!wrap_last(Fragment::WRAP_N)) return {};
            break;
        case DecodeStep::TRY_AND_V:
            if (remaining() >= 1) {
                const ScriptOpcode next = op(0).first;
                if (next != OP_IF && next != OP_NOTIF && next != OP_ELSE && next != OP_TOALTSTACK && next != OP_SWAP) {
                    push(DecodeStep::BUILD_AND_V);
                    push(DecodeStep::EXPR);
                }
            }
            break;
        case DecodeStep::BUILD_AND_V:
        case DecodeStep::BUILD_AND_B:
        case DecodeStep::BUILD_OR_B:
        case DecodeStep::BUILD_OR_C:
        case DecodeStep::BUILD_OR_D: {
            if (built.size() < 2) return {};
            const Fragment frag = cur.step == DecodeStep::BUILD_AND_V   ? Fragment::AND_V
                                  : cur.step == DecodeStep::BUILD_AND_B ? Fragment::AND_B
                                  : cur.step == DecodeStep::BUILD_OR_B  ? Fragment::OR_B
                                  : cur.step == DecodeStep::BUILD_OR_C  ? Fragment::OR_C
                                                                        : Fragment::OR_D;
            internal::CombineLastTwo(ms_ctx, frag, built, /*reversed=*/true);
            break;
        }
        case DecodeStep::BUILD_ANDOR: {
            if (built.size() < 3) return {};
            NodeRef<Key> left = std::move(built.back());
            built.pop_back();
            NodeRef<Key> right = std::move(built.back());
            built.pop_back();
            NodeRef<Key> mid = std::move(built.back());
            std::vector<NodeRef<Key>> children;
            children.reserve(3);
            children.push_back(std::move(left));
            children.push_back(std::move(mid));
            children.push_back(std::move(right));
            built.back() = MakeNode<Key>(ms_ctx, Fragment::ANDOR, std::move(children));
            break;
        }
        case DecodeStep::THRESH_NEXT:
            if (remaining() == 0) return {};
            if (op(0).first == OP_ADD) {
                consume(1);
                push(DecodeStep::THRESH_NEXT, cur.n + 1, cur.k);
                push(DecodeStep::WRAPPED_EXPR);
            } else {
                push(DecodeStep::BUILD_THRESH, cur.n + 1, cur.k);
                push(DecodeStep::SINGLE);
            }
            break;
        case DecodeStep::BUILD_THRESH: {
            if (cur.k < 1 || cur.k > cur.n || built.size() < static_cast<size_t>(cur.n)) return {};
            std::vector<NodeRef<Key>> children;
            children.reserve(static_cast<size_t>(cur.n));
            for (int64_t i = 0; i < cur.n; ++i) {
                children.push_back(std::move(built.back()));
                built.pop_back();
            }
            built.push_back(MakeNode<Key>(ms_ctx, Fragment::THRESH, std::move(children), {}, {},
                                          static_cast<uint32_t>(cur.k)));
            break;
        }
        case DecodeStep::AFTER_ENDIF: {
            if (remaining() == 0) return {};
            const ScriptOpcode in0 = op(0).first;
            if (in0 == OP_ELSE) {
                consume(1);
                push(DecodeStep::AFTER_ELSE);
                push(DecodeStep::EXPR);
            } else if (in0 == OP_IF) {
                if (remaining() >= 2 && op(1).first == OP_DUP) {
                    consume(2);
                    push(DecodeStep::WRAP_DUPIF);
                } else if (remaining() >= 3 && op(1).first == OP_0NOTEQUAL && op(2).first == OP_SIZE) {
                    consume(3);
                    push(DecodeStep::WRAP_NONZERO);
                } else {
                    return {};
                }
            } else if (in0 == OP_NOTIF) {
                consume(1);
                push(DecodeStep::AFTER_NOTIF);
            } else {
                return {};
            }
            break;
        }
        case DecodeStep::AFTER_NOTIF:
            if (remaining() == 0) return {};
            if (op(0).first == OP_IFDUP) {
                consume(1);
                push(DecodeStep::BUILD_OR_D);
            } else {
                push(DecodeStep::BUILD_OR_C);
            }
            push(DecodeStep::SINGLE);
            break;
        case DecodeStep::AFTER_ELSE:
            if (remaining() == 0) return {};
            if (op(0).first == OP_IF) {
                consume(1);
                if (built.size() < 2) return {};
                internal::CombineLastTwo(ms_ctx, Fragment::OR_I, built, /*reversed=*/true);
            } else if (op(0).first == OP_NOTIF) {
                consume(1);
                push(DecodeStep::BUILD_ANDOR);
                push(DecodeStep::SINGLE);
            } else {
                return {};
            }
            break;
        }
    }
    if (built.size() != 1) return {};
    built[0]->MarkDuplicateKeys(ctx);
    if (!built[0]->IsValidRoot()) return {};
    return std::move(built[0]);
}

/** Decodes a script into a tree, or null when the script is not the encoding of a valid tree. */
template <typename Key, typename Ctx>
NodeRef<Key> NodeFromScript(const CScript& script, const Ctx& ctx)
{
    const MsContext ms_ctx = ctx.MsContext();
    (void)IsTapscript(ms_ctx);
    if (script.size() > MaxMiniscriptSize(ms_ctx)) return {};
    std::optional<std::vector<Opcode>> ops = DecomposeScriptOps(script);
    if (!ops) return {};
    std::vector<Opcode>::const_iterator it = ops->begin();
    NodeRef<Key> ret = DecodeOpsToNode<Key>(it, ops->cend(), ctx);
    if (!ret || it != ops->cend()) return {};
    return ret;
}

// ---------------------------------------------------------------------------------------------
// Satisfaction

namespace internal {

/** Result of a node from its children's results, by the rule of its fragment. */
template <typename Key, typename Ctx>
SatisfactionResult SatisfyNode(const Ctx& ctx, const Node<Key>& node, std::span<SatisfactionResult> subres)
{
    auto sig_stack = [&ctx](const Key& key) {
        std::vector<unsigned char> sig;
        const Availability avail = ctx.Sign(key, sig);
        CandidateStack s{std::move(sig)};
        s.MarkHasSig();
        s.SetAvailability(avail);
        return s;
    };
    auto preimage_stack = [](Availability avail, std::vector<unsigned char>&& preimage) {
        CandidateStack s{std::move(preimage)};
        s.SetAvailability(avail);
        return s;
    };
    switch (node.fragment) {
    case Fragment::ZERO:
        return {NOTHING(), UNAVAILABLE()};
    case Fragment::ONE:
        return {UNAVAILABLE(), NOTHING()};
    case Fragment::PK_K:
        return {ELEM_ZERO(), sig_stack(node.keys[0])};
    case Fragment::PK_H: {
        const CandidateStack key_elem{ctx.KeyToBytes(node.keys[0])};
        return {ELEM_ZERO() + key_elem, sig_stack(node.keys[0]) + key_elem};
    }
    case Fragment::OLDER:
        return {UNAVAILABLE(), ctx.CheckOlder(node.k) ? NOTHING() : UNAVAILABLE()};
    case Fragment::AFTER:
        return {UNAVAILABLE(), ctx.CheckAfter(node.k) ? NOTHING() : UNAVAILABLE()};
    case Fragment::SHA256: {
        std::vector<unsigned char> preimage;
        const Availability avail = ctx.SatSHA256(std::span<const unsigned char>{node.data}, preimage);
        return {ELEM_ZERO32(), preimage_stack(avail, std::move(preimage))};
    }
    case Fragment::HASH256: {
        std::vector<unsigned char> preimage;
        const Availability avail = ctx.SatHASH256(std::span<const unsigned char>{node.data}, preimage);
        return {ELEM_ZERO32(), preimage_stack(avail, std::move(preimage))};
    }
    case Fragment::RIPEMD160: {
        std::vector<unsigned char> preimage;
        const Availability avail = ctx.SatRIPEMD160(std::span<const unsigned char>{node.data}, preimage);
        return {ELEM_ZERO32(), preimage_stack(avail, std::move(preimage))};
    }
    case Fragment::HASH160: {
        std::vector<unsigned char> preimage;
        const Availability avail = ctx.SatHASH160(std::span<const unsigned char>{node.data}, preimage);
        return {ELEM_ZERO32(), preimage_stack(avail, std::move(preimage))};
    }
    case Fragment::WRAP_A:
    case Fragment::WRAP_S:
    case Fragment::WRAP_C:
    case Fragment::WRAP_N:
        return std::move(subres[0]);
    case Fragment::WRAP_D:
        return {ELEM_ZERO(), std::move(subres[0].satisfaction) + ELEM_ONE()};
    case Fragment::WRAP_V:
        return {UNAVAILABLE(), std::move(subres[0].satisfaction)};
    case Fragment::WRAP_J: {
        const CandidateStack& nx = subres[0].dissatisfaction;
        CandidateStack dsat = ELEM_ZERO();
        dsat.SetMalleable(nx.available != Availability::NO && !nx.has_sig);
        return {std::move(dsat), std::move(subres[0].satisfaction)};
    }
    case Fragment::AND_V: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& y = subres[1];
        CandidateStack dsat = std::move(y.dissatisfaction) + x.satisfaction;
        dsat.MarkNonCanon();
        return {std::move(dsat), std::move(y.satisfaction) + std::move(x.satisfaction)};
    }
    case Fragment::AND_B: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& y = subres[1];
        CandidateStack alt1 = y.satisfaction + x.dissatisfaction;
        alt1.MarkNonCanon().SetMalleable();
        CandidateStack alt2 = y.dissatisfaction + x.satisfaction;
        alt2.MarkNonCanon().SetMalleable();
        CandidateStack dsat = Choose(Choose(y.dissatisfaction + x.dissatisfaction, std::move(alt1)), std::move(alt2));
        return {std::move(dsat), std::move(y.satisfaction) + std::move(x.satisfaction)};
    }
    case Fragment::OR_B: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& z = subres[1];
        CandidateStack both = z.satisfaction + x.satisfaction;
        both.MarkNonCanon().SetMalleable();
        CandidateStack sat = Choose(Choose(z.dissatisfaction + x.satisfaction, z.satisfaction + x.dissatisfaction),
                                    std::move(both));
        return {std::move(z.dissatisfaction) + std::move(x.dissatisfaction), std::move(sat)};
    }
    case Fragment::OR_C: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& z = subres[1];
        return {UNAVAILABLE(), Choose(x.satisfaction, std::move(z.satisfaction) + x.dissatisfaction)};
    }
    case Fragment::OR_D: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& z = subres[1];
        CandidateStack sat = Choose(x.satisfaction, z.satisfaction + x.dissatisfaction);
        return {std::move(z.dissatisfaction) + std::move(x.dissatisfaction), std::move(sat)};
    }
    case Fragment::OR_I: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& z = subres[1];
        return {Choose(std::move(x.dissatisfaction) + ELEM_ONE(), std::move(z.dissatisfaction) + ELEM_ZERO()),
                Choose(std::move(x.satisfaction) + ELEM_ONE(), std::move(z.satisfaction) + ELEM_ZERO())};
    }
    case Fragment::ANDOR: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& y = subres[1];
        SatisfactionResult& z = subres[2];
        CandidateStack alt = y.dissatisfaction + x.satisfaction;
        alt.MarkNonCanon();
        CandidateStack dsat = Choose(std::move(alt), z.dissatisfaction + x.dissatisfaction);
        CandidateStack sat = Choose(std::move(y.satisfaction) + x.satisfaction, std::move(z.satisfaction) + x.dissatisfaction);
        return {std::move(dsat), std::move(sat)};
    }
    case Fragment::THRESH: {
        // Two buffers serve all rounds: a fresh table per round would cost a large allocation each.
        std::vector<CandidateStack> sats{NOTHING()};
        std::vector<CandidateStack> next;
        sats.reserve(subres.size() + 1);
        next.reserve(subres.size() + 1);
        for (size_t i = subres.size(); i-- > 0;) {
            const SatisfactionResult& r = subres[i];
            next.clear();
            next.push_back(sats[0] + r.dissatisfaction);
            for (size_t j = 1; j < sats.size(); ++j) {
                next.push_back(ChooseConcat(sats[j], r.dissatisfaction, sats[j - 1], r.satisfaction));
            }
            next.push_back(sats.back() + r.satisfaction);
            std::swap(sats, next);
        }
        CandidateStack dsat = UNAVAILABLE();
        for (size_t i = 0; i < sats.size(); ++i) {
            if (i != 0 && i != node.k) sats[i].SetMalleable().MarkNonCanon();
            if (i != node.k) dsat = Choose(std::move(dsat), sats[i]);
        }
        Assert(node.k < sats.size());
        return {std::move(dsat), std::move(sats[node.k])};
    }
    case Fragment::MULTI: {
        std::vector<CandidateStack> sats{ELEM_ZERO()};
        std::vector<CandidateStack> next;
        sats.reserve(node.keys.size() + 1);
        next.reserve(node.keys.size() + 1);
        for (const Key& key : node.keys) {
            const CandidateStack s = sig_stack(key);
            next.clear();
            next.push_back(sats[0]);
            for (size_t j = 1; j < sats.size(); ++j) next.push_back(ChooseConcat(sats[j], NOTHING(), sats[j - 1], s));
            next.push_back(sats.back() + s);
            std::swap(sats, next);
        }
        CandidateStack dsat = ELEM_ZERO();
        for (uint32_t i = 0; i < node.k; ++i) dsat = std::move(dsat) + ELEM_ZERO();
        Assert(node.k < sats.size());
        return {std::move(dsat), std::move(sats[node.k])};
    }
    case Fragment::MULTI_A: {
        std::vector<CandidateStack> sats{NOTHING()};
        std::vector<CandidateStack> next;
        sats.reserve(node.keys.size() + 1);
        next.reserve(node.keys.size() + 1);
        for (size_t i = node.keys.size(); i-- > 0;) {
            const CandidateStack s = sig_stack(node.keys[i]);
            next.clear();
            next.push_back(sats[0] + ELEM_ZERO());
            for (size_t j = 1; j < sats.size(); ++j) {
                next.push_back(ChooseConcat(sats[j], ELEM_ZERO(), sats[j - 1], s));
            }
            next.push_back(sats.back() + s);
            std::swap(sats, next);
        }
        CHECK_NONFATAL(node.k != 0);
        Assert(node.k < sats.size());
        return {std::move(sats[0]), std::move(sats[node.k])};
    }
    }
    Assert(false);
    return {};
}

} // namespace internal

template <typename Key>
template <typename Ctx>
SatisfactionResult Node<Key>::ProduceSatisfactions(const Ctx& ctx) const
{
    return TreeEval<SatisfactionResult>(*this, [&ctx](const Node& node, std::span<SatisfactionResult> subres) {
        SatisfactionResult ret = internal::SatisfyNode(ctx, node, subres);
        CheckSatisfactionAgainstType(node.type, ret);
        return ret;
    });
}

} // namespace miniscript

#endif // VESSARO_SCRIPT_MINISCRIPT_H
