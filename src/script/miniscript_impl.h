// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_MINISCRIPT_IMPL_H
#define VESSARO_SCRIPT_MINISCRIPT_IMPL_H

#include <script/miniscript.h>
#include <script/script.h>
#include <util/check.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// The bodies of the miniscript templates: script encoding, decoding and satisfaction. Only the
// units that encode, decode or satisfy trees include this, so a change here rebuilds only them.
namespace miniscript {

// Turns a miniscript tree into a script, reads a script back into a tree, and builds the witness
// candidates that satisfy or dissatisfy a tree. ToScript walks the tree with a frame stack and
// writes opcodes front to back, while NodeFromScript splits a script into operations that
// DecodeOpsToNode reads from the last to the first. The decoder keeps its work in a stack of
// pending steps and its finished subtrees in a list that later steps combine. ProduceSatisfactions
// works bottom-up through TreeEval, where SatisfyNode joins the children's candidates so that
// whatever runs first finds its elements on top. Keys, signatures, preimages and lock checks come
// from the caller's context.
template <typename Key>
template <typename Ctx>
CScript Node<Key>::ToScript(const Ctx& ctx) const
{
    CScript script;
    // A node with m children comes to the top of the stack m + 1 times, with visit 0 to m, and
    // writes one piece each time. For ANDOR, visits 0 to 3 surround the children X, Z and Y, so
    // OP_NOTIF lands after X, OP_ELSE after Z and OP_ENDIF after Y.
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
            script.PushData(ctx.KeyBytes(node.keys[0]));
            break;
        case Fragment::PK_H:
            script << OP_DUP << OP_HASH160;
            script.PushData(ctx.KeyHashBytes(node.keys[0]));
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
            for (const Key& key : node.keys) script.PushData(ctx.KeyBytes(key));
            script.PushInteger(static_cast<int64_t>(node.keys.size()));
            script << OP_CHECKMULTISIG;
            break;
        case Fragment::MULTI_A:
            for (size_t i = 0; i < node.keys.size(); ++i) {
                script.PushData(ctx.KeyBytes(node.keys[i]));
                // The first key starts the running count and every later key adds its result to
                // it. The decoder depends on this: reading backwards, OP_CHECKSIG marks the first
                // key and so ends the key list.
                script << (i == 0 ? OP_CHECKSIG : OP_CHECKSIGADD);
            }
            script.PushInteger(node.k);
            script << OP_NUMEQUAL;
            break;
        case Fragment::WRAP_V:
            // On visit 1 the child has just been written, so the script's last opcode is the
            // child's own. If its type lacks costly_verify, that opcode is changed in place, as
            // when a closing OP_EQUAL becomes OP_EQUALVERIFY, and nothing is appended. Done before
            // the child is written, this would change an opcode of an earlier part.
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
        // A leaf has no children, so visit 0 already equals the child count and its frame is
        // dropped after one piece. The counter must advance before the push, which may reallocate
        // the stack.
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
    // One expression that is not an and_v at its top level. AND_V is the one combination without
    // an opcode of its own, so it cannot be recognised here and is left to TRY_AND_V.
    SINGLE,
    // A SINGLE together with whatever stands before it in the script, joined by and_v.
    EXPR,
    // The a: or s: operand that and_b, or_b and thresh need after their first child.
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
    // Carries in n the number of thresh children found so far and in k the threshold.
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
    // Needs at least two nodes, which the callers check first. The list ends one shorter, with the
    // new node in P's slot. Since the decoder reads backwards, C stands earlier in the script than
    // P, and reversed therefore restores script order.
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
    // n and k are read by the two thresh steps only; the other steps carry -1 in both.
    struct Step {
        DecodeStep step;
        int64_t n;
        int64_t k;
    };
    const MsContext ms_ctx = ctx.MsContext();
    std::vector<Step> pending{Step{DecodeStep::EXPR, -1, -1}};
    std::vector<NodeRef<Key>> built;
    auto remaining = [&]() { return static_cast<size_t>(last - in); };
    // Has no bounds check, so each use must follow a test of remaining().
    auto op = [&](size_t i) -> const Opcode& { return in[static_cast<std::ptrdiff_t>(i)]; };
    auto consume = [&](size_t m) { in += static_cast<std::ptrdiff_t>(m); };
    auto push = [&](DecodeStep s, int64_t n = -1, int64_t kk = -1) { pending.push_back(Step{s, n, kk}); };
    // Wraps the newest subtree in place, so the list keeps its length. It fails when there is no
    // subtree to wrap.
    auto wrap_last = [&](Fragment frag) -> bool {
        if (built.empty()) return false;
        std::vector<NodeRef<Key>> children;
        children.push_back(std::move(built.back()));
        built.back() = MakeNode<Key>(ms_ctx, frag, std::move(children));
        return true;
    };
    // For wrappers whose opening opcode stands before the operand: once the operand is decoded,
    // that opcode must be the next operation, otherwise the script is rejected.
    auto expect_wrap = [&](ScriptOpcode opcode, Fragment frag) -> bool {
        if (remaining() < 1 || op(0).first != opcode || built.empty()) return false;
        consume(1);
        return wrap_last(frag);
    };

    while (!pending.empty()) {
        // A step puts at most one new node at the end of the list, so testing the last one each
        // round reaches every node before it is combined further. An untypable or oversized
        // subtree thus stops decoding early. The node made by the last step is tested by
        // IsValidRoot after the loop.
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
                // Hash pushes do not get here, because the OP_EQUAL or OP_VERIFY after them is
                // read first and consumes them as part of its pattern. Both lengths are let
                // through in either context, and KeyFromBytes has the final say.
                std::optional<Key> key = ctx.KeyFromBytes(std::span<const unsigned char>{in0.second});
                if (!key) return {};
                consume(1);
                built.push_back(MakeNode<Key>(ms_ctx, Fragment::PK_K, {}, std::vector<Key>{std::move(*key)}));
                break;
            }
            // OP_EQUALVERIFY was split into OP_EQUAL and OP_VERIFY, which makes five operations.
            // This test must come before the general OP_VERIFY case, which would take the last
            // opcode for a v: wrapper and then fail on the rest.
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
                    // A lock value has to lie in 1 to 0x7FFFFFFF, so the cast to uint32_t below
                    // loses nothing.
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
                    // The hash length must fit the opcode: 32 bytes for the two SHA256 forms, 20
                    // for the two RIPEMD160 forms. On a mismatch nothing has been consumed, and
                    // the later OP_EQUAL case can still try the operations as a thresh.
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
                // The pattern takes n keys plus the opcode, n and k. With n = 3 that is 6
                // operations: the keys at positions 2 to 4 and k at position 5.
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
                // The keys were collected last to first. Their order matters, because
                // OP_CHECKMULTISIG matches signatures to keys in order and re-encoding has to give
                // the same script.
                std::reverse(keys.begin(), keys.end());
                built.push_back(MakeNode<Key>(ms_ctx, Fragment::MULTI, {}, std::move(keys), {},
                                              static_cast<uint32_t>(*kk)));
                break;
            }
            if (remaining() >= 4 && in0.first == OP_NUMEQUAL) {
                if (!IsTapscript(ms_ctx)) return {};
                const std::optional<int64_t> kk = ParseOpNumber(op(1));
                if (!kk || *kk < 1 || *kk > MAX_PUBKEYS_PER_MULTI_A) return {};
                // At least k keys of two operations each must follow OP_NUMEQUAL and k, so a
                // script that is too short for its threshold is refused before any key is parsed.
                if (remaining() < 2 * static_cast<size_t>(*kk) + 2) return {};
                std::vector<Key> keys;
                // The script does not state the number of keys; the loop runs until the
                // OP_CHECKSIG of the first key. The length test in each round keeps a list without
                // that opcode from running past the end.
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
                // Two operations for each key plus OP_NUMEQUAL and k: 3 keys consume 8.
                consume(2 + 2 * keys.size());
                std::reverse(keys.begin(), keys.end());
                built.push_back(MakeNode<Key>(ms_ctx, Fragment::MULTI_A, {}, std::move(keys), {},
                                              static_cast<uint32_t>(*kk)));
                break;
            }
            // Wrappers and combinations, recognised by their last opcode.
            if (in0.first == OP_CHECKSIG) {
                // The operand is a SINGLE, so the wrapper takes in only the nearest expression. X
                // Y OP_CHECKSIG becomes and_v(X, c:Y) and not c:and_v(X, Y), although both encode
                // to the same script. This fixes one tree for each such script, and the OP_VERIFY
                // and OP_0NOTEQUAL cases do the same.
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
                // A thresh and a hash check both end in OP_EQUAL, but the operation before it
                // tells them apart: a number of at most 4 bytes here, a push of 20 or 32 bytes
                // there.
                if (std::optional<int64_t> kk = ParseOpNumber(op(1))) {
                    if (*kk < 1) return {};
                    consume(2);
                    push(DecodeStep::THRESH_NEXT, 0, *kk);
                    break;
                }
            }
            if (in0.first == OP_ENDIF) {
                // OP_ENDIF alone does not say which fragment it closes. The branch before it is
                // decoded as a full EXPR, since an opening IF, NOTIF or ELSE bounds it, and
                // AFTER_ENDIF then looks at that opcode.
                consume(1);
                push(DecodeStep::AFTER_ENDIF);
                push(DecodeStep::EXPR);
                break;
            }
            if (in0.first == OP_BOOLAND) {
                consume(1);
                // The steps are pushed in reverse of their running order: first the wrapped Y,
                // then X, then the build. X is only a SINGLE, so anything before it belongs to an
                // outer and_v.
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
            // An a: operand shows itself by its closing OP_FROMALTSTACK. An s: operand has no
            // closing mark, so it is assumed here and confirmed only when EXPECT_SWAP finds
            // OP_SWAP in front of it.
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
                // These opcodes open or divide an enclosing construct, so the current expression
                // starts here. Anything else belongs to a further expression in front. X Y Z
                // leaves Z, Y, X in the list; the inner build makes and_v(X, Y) and the outer one
                // and_v(and_v(X, Y), Z).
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
            // The script order is X, Z, Y, so reading backwards leaves Y, Z, X in the list with X
            // last. The children are stored as X, Y, Z, the order that ScriptChildIndex and
            // SatisfyNode expect.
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
            // Each OP_ADD belongs to one wrapped child, and the child without one is the first.
            // For three children n goes from 0 to 1 to 2, and BUILD_THRESH receives 3.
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
            // The threshold can be compared with the number of children only now, as the script
            // does not state that number.
            if (cur.k < 1 || cur.k > cur.n || built.size() < static_cast<size_t>(cur.n)) return {};
            std::vector<NodeRef<Key>> children;
            children.reserve(static_cast<size_t>(cur.n));
            for (int64_t i = 0; i < cur.n; ++i) {
                // The first child was decoded last, so taking nodes from the end puts the children
                // back in script order.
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
                // Without an OP_ELSE, an OP_IF can belong only to d: or j:, and the operations
                // before it decide. Their body is already in the list, so the wrap step reads
                // nothing more.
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
            // OP_IFDUP is what separates or_d from or_c. The condition X is decoded next and ends
            // up behind Z in the list, which the build step turns round.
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
                // An or_i has no condition expression in front, so both parts are already present
                // and the node can be built at once. ANDOR still has to read X first.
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
    // Duplicate keys do not make decoding fail. The pass records the answer on each node, and
    // without it IsSafeSubexpression would be false for every one of them.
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
    // Tested before the split into operations, so an oversized script costs no further work.
    if (script.size() > MaxMiniscriptSize(ms_ctx)) return {};
    std::optional<std::vector<Opcode>> ops = DecomposeScriptOps(script);
    if (!ops) return {};
    std::vector<Opcode>::const_iterator it = ops->begin();
    NodeRef<Key> ret = DecodeOpsToNode<Key>(it, ops->cend(), ctx);
    // Decoding may stop in front of an opcode that TRY_AND_V does not cross. OP_SWAP OP_1 would
    // yield the node for OP_1 with OP_SWAP left over, and such a script is not the encoding of
    // that tree.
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
    // The candidate counts as signed even when Sign gives no signature; whether it can be used is
    // told by its availability alone.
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
        const CandidateStack key_elem{ctx.KeyBytes(node.keys[0])};
        // The key goes on top because OP_DUP OP_HASH160 checks it first, and the signature or zero
        // stays below for the signature check. The key is needed even to dissatisfy, as a wrong
        // key hash aborts the script.
        return {ELEM_ZERO() + key_elem, sig_stack(node.keys[0]) + key_elem};
    }
    case Fragment::OLDER:
        // A lock takes nothing from the witness. It either aborts the script or leaves its nonzero
        // k behind, so there is no way to dissatisfy it.
        return {UNAVAILABLE(), ctx.CheckOlder(node.k) ? NOTHING() : UNAVAILABLE()};
    case Fragment::AFTER:
        return {UNAVAILABLE(), ctx.CheckAfter(node.k) ? NOTHING() : UNAVAILABLE()};
    case Fragment::SHA256: {
        std::vector<unsigned char> preimage;
        const Availability avail = ctx.SatSHA256(std::span<const unsigned char>{node.data}, preimage);
        // To dissatisfy, the element must still be 32 bytes long: any other length fails
        // OP_EQUALVERIFY and aborts the script instead of leaving false.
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
        // These wrappers take no witness element of their own, so both candidates pass through
        // unchanged.
        return std::move(subres[0]);
    case Fragment::WRAP_D:
        // The element on top feeds OP_IF: a one runs X on the elements below, while a zero skips X
        // and its duplicate remains as the false result.
        return {ELEM_ZERO(), std::move(subres[0].satisfaction) + ELEM_ONE()};
    case Fragment::WRAP_V:
        return {UNAVAILABLE(), std::move(subres[0].satisfaction)};
    case Fragment::WRAP_J: {
        const CandidateStack& nx = subres[0].dissatisfaction;
        CandidateStack dsat = ELEM_ZERO();
        // If X can also be dissatisfied without a signature, a third party could put that witness
        // in place of the zero, so the zero does not count as the unique dissatisfaction.
        dsat.SetMalleable(nx.available != Availability::NO && !nx.has_sig);
        return {std::move(dsat), std::move(subres[0].satisfaction)};
    }
    case Fragment::AND_V: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& y = subres[1];
        // X runs first, so its elements go on top of Y's. X is a verify expression and cannot fail
        // quietly, so the dissatisfaction needs X satisfied as well. It copies x.satisfaction,
        // which is moved from only in the return below.
        CandidateStack dsat = std::move(y.dissatisfaction) + x.satisfaction;
        dsat.MarkNonCanon();
        return {std::move(dsat), std::move(y.satisfaction) + std::move(x.satisfaction)};
    }
    case Fragment::AND_B: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& y = subres[1];
        // An and_b is also false when just one side holds. Those two mixes are kept as candidates
        // but marked malleable and non-canonical, in contrast to the plain one where both sides
        // are dissatisfied.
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
        // Satisfying both sides works, but someone could replace one side by its dissatisfaction,
        // hence the malleable mark. The candidates with exactly one satisfied side carry no added
        // mark.
        CandidateStack both = z.satisfaction + x.satisfaction;
        both.MarkNonCanon().SetMalleable();
        CandidateStack sat = Choose(Choose(z.dissatisfaction + x.satisfaction, z.satisfaction + x.dissatisfaction),
                                    std::move(both));
        return {std::move(z.dissatisfaction) + std::move(x.dissatisfaction), std::move(sat)};
    }
    case Fragment::OR_C: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& z = subres[1];
        // Z runs only after X has left false, so Z's elements lie below a dissatisfaction of X. If
        // both fail the script cannot go on, so there is no dissatisfaction.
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
        // The top element is the branch selector that OP_IF consumes: one for X, zero for Z.
        return {Choose(std::move(x.dissatisfaction) + ELEM_ONE(), std::move(z.dissatisfaction) + ELEM_ZERO()),
                Choose(std::move(x.satisfaction) + ELEM_ONE(), std::move(z.satisfaction) + ELEM_ZERO())};
    }
    case Fragment::ANDOR: {
        SatisfactionResult& x = subres[0];
        SatisfactionResult& y = subres[1];
        SatisfactionResult& z = subres[2];
        // X true selects Y, X false selects Z, and X's elements are on top because it runs first.
        // Satisfying X only to fail in Y is allowed as a dissatisfaction, but marked
        // non-canonical.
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
        // After each round sats[j] is the best stack that satisfies exactly j of the children
        // handled so far. The walk goes from the last child to the first, because the first one
        // runs first and needs its elements on top.
        for (size_t i = subres.size(); i-- > 0;) {
            const SatisfactionResult& r = subres[i];
            next.clear();
            next.push_back(sats[0] + r.dissatisfaction);
            for (size_t j = 1; j < sats.size(); ++j) {
                // Exactly j satisfied means either j before and this child dissatisfied, or j - 1
                // before and this child satisfied. For three children the table grows from 1 entry
                // to 2, 3 and 4.
                next.push_back(ChooseConcat(sats[j], r.dissatisfaction, sats[j - 1], r.satisfaction));
            }
            next.push_back(sats.back() + r.satisfaction);
            std::swap(sats, next);
        }
        CandidateStack dsat = UNAVAILABLE();
        for (size_t i = 0; i < sats.size(); ++i) {
            // Any count other than k makes the final comparison false, so each is a possible
            // dissatisfaction. With k = 2 of 3, counts 0, 1 and 3 compete, and 1 and 3 are marked.
            // Entry k is left untouched, as it is the satisfaction.
            if (i != 0 && i != node.k) sats[i].SetMalleable().MarkNonCanon();
            if (i != node.k) dsat = Choose(std::move(dsat), sats[i]);
        }
        Assert(node.k < sats.size());
        return {std::move(dsat), std::move(sats[node.k])};
    }
    case Fragment::MULTI: {
        // OP_CHECKMULTISIG pops one element more than its signatures, and this zero at the bottom
        // provides it. The keys are then taken in order, so the signatures lie in key order as the
        // opcode requires.
        std::vector<CandidateStack> sats{ELEM_ZERO()};
        std::vector<CandidateStack> next;
        sats.reserve(node.keys.size() + 1);
        next.reserve(node.keys.size() + 1);
        for (const Key& key : node.keys) {
            const CandidateStack s = sig_stack(key);
            next.clear();
            next.push_back(sats[0]);
            // Unlike in MULTI_A, a key without a signature adds no element, so sats[j] holds the
            // zero and j signatures.
            for (size_t j = 1; j < sats.size(); ++j) next.push_back(ChooseConcat(sats[j], NOTHING(), sats[j - 1], s));
            next.push_back(sats.back() + s);
            std::swap(sats, next);
        }
        CandidateStack dsat = ELEM_ZERO();
        // The dissatisfaction has the same number of elements as the satisfaction, k + 1: for k =
        // 2 it is three zeros.
        for (uint32_t i = 0; i < node.k; ++i) dsat = std::move(dsat) + ELEM_ZERO();
        Assert(node.k < sats.size());
        return {std::move(dsat), std::move(sats[node.k])};
    }
    case Fragment::MULTI_A: {
        std::vector<CandidateStack> sats{NOTHING()};
        std::vector<CandidateStack> next;
        sats.reserve(node.keys.size() + 1);
        next.reserve(node.keys.size() + 1);
        // The first key is checked first, so its element must be on top and is added last. Each
        // key takes one element, a signature or a zero, and every stack ends with as many elements
        // as there are keys.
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
        // With k = 0 both results would be taken from the same table entry, the second after it
        // had been moved from.
        CHECK_NONFATAL(node.k != 0);
        Assert(node.k < sats.size());
        return {std::move(sats[0]), std::move(sats[node.k])};
    }
    }
    // Every Fragment value returns from its case above, so only a value outside the enumeration
    // gets here.
    Assert(false);
    return {};
}

} // namespace internal

// The children's results are ready when a node is reached, and SatisfyNode may move from them
// because nothing reads them afterwards. No recursion on the tree's depth takes place.
template <typename Key>
template <typename Ctx>
SatisfactionResult Node<Key>::ProduceSatisfactions(const Ctx& ctx) const
{
    return TreeEval<SatisfactionResult>(*this, [&ctx](const Node& node, std::span<SatisfactionResult> subres) {
        SatisfactionResult ret = internal::SatisfyNode(ctx, node, subres);
        // Has to come before the return: the parent may take the result apart afterwards.
        CheckSatisfactionAgainstType(node.type, ret);
        return ret;
    });
}

} // namespace miniscript

#endif // VESSARO_SCRIPT_MINISCRIPT_IMPL_H
