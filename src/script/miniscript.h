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
#include <string>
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
 *   encoding:     KeyBytes(key), KeyHashBytes(key)
 *   satisfaction: KeyBytes(key), Sign(key, sig&), SatSHA256/SatHASH256/SatRIPEMD160/SatHASH160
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
    /**
     * The sequence of one element, shared by every thread for the life of the process: copies and
     * joins never touch its storage, which is never freed.
     */
    static ElementList Permanent(std::vector<unsigned char> elem);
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
        size_t refs{1};      //!< unused by a permanent leaf, which no copy counts
        bool permanent{false};
        size_t count{0};
        const Rep* top{nullptr}; //!< the leaf holding the last element (itself for a leaf)
        std::vector<unsigned char> elem; //!< a leaf's element
        Rep* left{nullptr};              //!< a join's parts; both null for a leaf
        Rep* right{nullptr};
        Rep* next_dead{nullptr};         //!< links released joins whose parts still await release
    };
    static void Retain(Rep* rep)
    {
        if (rep && !rep->permanent) ++rep->refs;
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
    /** A stack holding the one element as a permanent sequence, for the process-wide constants. */
    static CandidateStack Permanent(std::vector<unsigned char> elem)
    {
        CandidateStack out;
        out.size = elem.size() + 1;
        out.stack = ElementList::Permanent(std::move(elem));
        return out;
    }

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

    /** The tree as miniscript text, or nothing when the key context has no text for one of its
     *  keys (defined in script/miniscript_text_impl.h; see script/miniscript_text.h). */
    template <typename Ctx>
    std::optional<std::string> ToString(const Ctx& ctx) const;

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

/**
 * Decodes a script into a tree, or null when the script is not the encoding of a valid tree.
 * Defined with the encoder, decoder and satisfier in script/miniscript_impl.h, which the units
 * that instantiate them include.
 */
template <typename Key, typename Ctx>
NodeRef<Key> NodeFromScript(const CScript& script, const Ctx& ctx);

} // namespace miniscript

#endif // VESSARO_SCRIPT_MINISCRIPT_H
