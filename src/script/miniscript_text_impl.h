// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_MINISCRIPT_TEXT_IMPL_H
#define VESSARO_SCRIPT_MINISCRIPT_TEXT_IMPL_H

#include <crypto/hex_base.h>
#include <script/miniscript.h>
#include <script/miniscript_impl.h>
#include <script/miniscript_text.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The bodies of the miniscript text parser and writer templates.
namespace miniscript {

/** Steps of the text parser; a step pushed last runs first. */
enum class ParseStep {
    WRAPPED_EXPR, //!< an optional wrapper prefix ending in ':', then an expression
    EXPR,         //!< one fragment, sugar form or combinator opening
    // The plain wrapper steps read no text: each replaces the node on top of the constructed stack
    // with a new node that has it as its single child.
    WRAP_A,
    WRAP_S,
    WRAP_C,
    WRAP_D,
    WRAP_J,
    WRAP_N,
    WRAP_V,
    WRAP_U, //!< X becomes or_i(X,0)
    WRAP_T, //!< X becomes and_v(X,1)
    AND_N,  //!< X, Y become andor(X,Y,0)
    // From here to OR_I, ANDOR apart, a step joins the two newest nodes, and the one built earlier
    // becomes the first child.
    AND_V,
    AND_B,
    ANDOR,
    OR_B,
    OR_C,
    OR_D,
    OR_I,
    THRESH, //!< after a thresh child: ",", another child, or ")"
    COMMA,  //!< the input must start with ','
    CLOSE,  //!< the input must start with ')'
};

// Parses without recursion, so deep nesting in the text costs heap, not call stack. `pending`
// holds the work still to do and `constructed` the finished nodes; an opening such as "and_v("
// queues its operands, the punctuation between them and a build step that later takes the operands
// off `constructed`. A null result means bad syntax, a key the context refused, an argument out of
// range or a size over the limit. No type rule is applied here: a non-null result says that the
// text is well formed, not that the expression is sound.
template <typename Key, typename Ctx>
NodeRef<Key> Parse(std::string_view in, const Ctx& ctx)
{
    struct Step {
        // `n` and `k` matter to THRESH alone: `n` counts the children read so far and `k` is the
        // threshold. Other steps leave both at -1.
        ParseStep step;
        int64_t n;
        int64_t k;
    };
    const MsContext ms_ctx = ctx.MsContext();
    const size_t max_size = MaxMiniscriptSize(ms_ctx);
    // Every node is given one byte in advance by whoever asks for it, so each fragment adds its
    // length minus one: the total is then exactly the final script's length, never below it.
    size_t script_size = 1;
    // The whole text is one expression with optional wrappers, which is also what every operand
    // inside it is.
    std::vector<Step> pending{Step{ParseStep::WRAPPED_EXPR, -1, -1}};
    std::vector<NodeRef<Key>> constructed;

    // Steps come off the back, so callers push them in the reverse of the order in which they must
    // run.
    auto push = [&](ParseStep s, int64_t n = -1, int64_t k = -1) { pending.push_back(Step{s, n, k}); };
    // Needs at least one finished node. The child is moved out before its slot is overwritten, so
    // the stack keeps its height.
    auto wrap_top = [&](Fragment frag) {
        std::vector<NodeRef<Key>> children;
        children.push_back(std::move(constructed.back()));
        constructed.back() = MakeNode<Key>(ms_ctx, frag, std::move(children));
    };
    // Takes two nodes off the stack and leaves one; the older of the two is the first operand, as
    // with l:X, where the 0 is put there ahead of X.
    auto combine = [&](Fragment frag) { internal::CombineLastTwo(ms_ctx, frag, constructed, false); };
    auto leaf = [&](Fragment frag) { return MakeNode<Key>(ms_ctx, frag); };
    // A key argument up to the group's ')': the key, and the text consumed with the ')'.
    auto key_arg = [&](std::string_view args) -> std::optional<std::pair<Key, size_t>> {
        const int end = internal::FindInGroup(args, ')');
        // Below 1 covers both a missing ')' and an empty key, as in "pk()".
        if (end < 1) return std::nullopt;
        std::optional<Key> key = ctx.KeyFromText(args.substr(0, static_cast<size_t>(end)));
        if (!key) return std::nullopt;
        return std::make_pair(*key, static_cast<size_t>(end) + 1);
    };
    // Pushed backwards: what runs is operand, ',', operand, ')', and then the build step, which by
    // that time finds both operands on top of `constructed`. The caller has already consumed the
    // name and its '('.
    auto push_two_operands = [&](ParseStep build) {
        push(build);
        push(ParseStep::CLOSE);
        push(ParseStep::WRAPPED_EXPR);
        push(ParseStep::COMMA);
        push(ParseStep::WRAPPED_EXPR);
    };
    // pk_k( / pk_h( after their literal; with `checked`, the pk( / pkh( sugar over them.
    auto key_leaf = [&](Fragment frag, bool checked) -> bool {
        auto key = key_arg(in);
        if (!key) return false;
        // The prefix goes only after the key has parsed; the returned length includes the ')', so
        // no CLOSE step is queued for leaves.
        in.remove_prefix(key->second);
        NodeRef<Key> node = MakeNode<Key>(ms_ctx, frag, {}, std::vector<Key>{std::move(key->first)});
        // A pk_k script is the key push: 34 bytes, 33 for an x-only key; a pk_h script is 24 bytes.
        script_size += frag == Fragment::PK_H ? 23 : (IsTapscript(ms_ctx) ? 32 : 33);
        // pk(K) is c:pk_k(K) and pkh(K) is c:pk_h(K); the extra byte is the CHECKSIG. For a
        // 33-byte key pk(K) then adds 33 + 1, and with the byte given in advance makes 35.
        if (checked) {
            std::vector<NodeRef<Key>> children;
            children.push_back(std::move(node));
            node = MakeNode<Key>(ms_ctx, Fragment::WRAP_C, std::move(children));
            script_size += 1;
        }
        constructed.push_back(std::move(node));
        return true;
    };
    // `length` is the digest size in bytes and also picks the script size, so it must agree with
    // the fragment: 32 for sha256 and hash256, 20 for ripemd160 and hash160.
    auto hash_leaf = [&](Fragment frag, size_t length) -> bool {
        auto hash = internal::ParseHashArg(in, length);
        if (!hash) return false;
        in.remove_prefix(static_cast<size_t>(hash->second) + 1);
        constructed.push_back(MakeNode<Key>(ms_ctx, frag, {}, {}, std::move(hash->first)));
        // The script is SIZE, a two-byte push of 32, EQUALVERIFY, the hash opcode, the digest push
        // and EQUAL. With 32 bytes that is 1 + 2 + 1 + 1 + 33 + 1 = 39, less the one given in
        // advance; a 20-byte digest saves 12.
        script_size += length == 32 ? 38 : 26;
        return true;
    };
    auto lock_leaf = [&](Fragment frag) -> bool {
        const auto num = internal::ParseNumberArg(in, ')');
        // Zero is refused as well as values with bit 31 set, so the accepted range is 1 to
        // 2147483647 and the later cast to uint32_t loses nothing.
        if (!num || num->first < 1 || num->first > 0x7FFFFFFFL) return false;
        in.remove_prefix(static_cast<size_t>(num->second) + 1);
        constructed.push_back(MakeNode<Key>(ms_ctx, frag, {}, {}, {}, static_cast<uint32_t>(num->first)));
        // The byte given in advance pays for the shortest number push; this adds the lock opcode
        // and whatever a larger number needs beyond that one byte.
        script_size += 1 + internal::ExtraPushBytes(num->first);
        return true;
    };
    // multi( and multi_a( after their literal.
    auto multi_args = [&](bool multi_a) -> bool {
        // The two forms exclude each other: multi_a is accepted in tapscript only, and multi
        // everywhere but there.
        if (multi_a != IsTapscript(ms_ctx)) return false;
        const auto threshold = internal::ParseNumberArg(in, ',');
        if (!threshold) return false;
        in.remove_prefix(static_cast<size_t>(threshold->second) + 1);
        std::vector<Key> keys;
        while (true) {
            // A comma found means that more keys follow; otherwise the key runs to ')' and is the
            // last one. In "2,A,B)" the threshold is already gone, so A ends at the comma and B at
            // the ')', which ends the loop.
            const int comma = internal::FindInGroup(in, ',');
            const int end = comma >= 0 ? comma : internal::FindInGroup(in, ')');
            // An empty key fails here, so "multi(1,)" and "multi(1,A,)" are rejected.
            if (end < 1) return false;
            std::optional<Key> key = ctx.KeyFromText(in.substr(0, static_cast<size_t>(end)));
            if (!key) return false;
            keys.push_back(*key);
            in.remove_prefix(static_cast<size_t>(end) + 1);
            if (comma < 0) break;
        }
        const int64_t k = threshold->first;
        const size_t n = keys.size();
        const size_t max_keys = multi_a ? MAX_PUBKEYS_PER_MULTI_A : MAX_PUBKEYS_PER_MULTISIG;
        // `k` is known to be positive by the time it is cast to unsigned, so the comparison with
        // `n` cannot be fooled by a negative value. The bound on `n` also keeps `k` small enough
        // for the narrowing cast below.
        if (n < 1 || k < 1 || static_cast<uint64_t>(k) > n || n > max_keys) return false;
        if (multi_a) {
            // Each key costs a 33-byte push and one CHECKSIG or CHECKSIGADD, hence 34. The added 1
            // is the final NUMEQUAL, and the push of `k` uses the byte given in advance.
            script_size += 34 * n + 1 + internal::ExtraPushBytes(k);
        } else {
            // Each key is a 34-byte push; the 2 covers the push of `n` and CHECKMULTISIG. Numbers
            // above 16 have no one-byte opcode and take one byte more. For multi(2,A,B) this adds
            // 70, for a script of 71 bytes.
            script_size += 34 * n + 2 + size_t{n > 16} + size_t{k > 16};
        }
        constructed.push_back(MakeNode<Key>(ms_ctx, multi_a ? Fragment::MULTI_A : Fragment::MULTI, {},
                                            std::move(keys), {}, static_cast<uint32_t>(k)));
        return true;
    };
    // One fragment, sugar form or combinator opening.
    auto expression = [&]() -> bool {
        using internal::ConsumeLiteral;
        // The literals include their '(', so "pk(" cannot match the start of "pkh(" or "pk_k(" and
        // the order of the tests does not matter. The two constants add no size, because the byte
        // given in advance is their whole script.
        if (ConsumeLiteral(in, "0")) {
            constructed.push_back(leaf(Fragment::ZERO));
        } else if (ConsumeLiteral(in, "1")) {
            constructed.push_back(leaf(Fragment::ONE));
        } else if (ConsumeLiteral(in, "pk(")) {
            if (!key_leaf(Fragment::PK_K, true)) return false;
        } else if (ConsumeLiteral(in, "pkh(")) {
            if (!key_leaf(Fragment::PK_H, true)) return false;
        } else if (ConsumeLiteral(in, "pk_k(")) {
            if (!key_leaf(Fragment::PK_K, false)) return false;
        } else if (ConsumeLiteral(in, "pk_h(")) {
            if (!key_leaf(Fragment::PK_H, false)) return false;
        } else if (ConsumeLiteral(in, "sha256(")) {
            if (!hash_leaf(Fragment::SHA256, 32)) return false;
        } else if (ConsumeLiteral(in, "ripemd160(")) {
            if (!hash_leaf(Fragment::RIPEMD160, 20)) return false;
        } else if (ConsumeLiteral(in, "hash256(")) {
            if (!hash_leaf(Fragment::HASH256, 32)) return false;
        } else if (ConsumeLiteral(in, "hash160(")) {
            if (!hash_leaf(Fragment::HASH160, 20)) return false;
        } else if (ConsumeLiteral(in, "after(")) {
            if (!lock_leaf(Fragment::AFTER)) return false;
        } else if (ConsumeLiteral(in, "older(")) {
            if (!lock_leaf(Fragment::OLDER)) return false;
        } else if (ConsumeLiteral(in, "multi(")) {
            if (!multi_args(false)) return false;
        } else if (ConsumeLiteral(in, "multi_a(")) {
            if (!multi_args(true)) return false;
        } else if (ConsumeLiteral(in, "thresh(")) {
            const auto num = internal::ParseNumberArg(in, ',');
            // Only the lower bound can be tested yet; whether the threshold exceeds the number of
            // children is known when the ')' is reached.
            if (!num || num->first < 1) return false;
            in.remove_prefix(static_cast<size_t>(num->second) + 1);
            // The count starts at 1 because the first child is parsed before THRESH runs for the
            // first time.
            push(ParseStep::THRESH, 1, num->first);
            push(ParseStep::WRAPPED_EXPR);
            // One byte is given to the first child and one is EQUAL; the push of the threshold
            // uses the node's own byte plus any extra ones.
            script_size += 2 + internal::ExtraPushBytes(num->first);
        } else if (ConsumeLiteral(in, "andor(")) {
            // The three-operand form of push_two_operands, again pushed backwards: X, ',', Y, ',',
            // Z, ')', then the build.
            push(ParseStep::ANDOR);
            push(ParseStep::CLOSE);
            push(ParseStep::WRAPPED_EXPR);
            push(ParseStep::COMMA);
            push(ParseStep::WRAPPED_EXPR);
            push(ParseStep::COMMA);
            push(ParseStep::WRAPPED_EXPR);
            // X NOTIF Z ELSE Y ENDIF has three opcodes of its own and three children at one byte
            // each: 6, less the one already given.
            script_size += 5;
        } else if (ConsumeLiteral(in, "and_n(")) {
            push_two_operands(ParseStep::AND_N);
            // Same size as andor: the implied 0 is a real one-byte child in the script, though no
            // text stands for it and no step parses it.
            script_size += 5;
        } else if (ConsumeLiteral(in, "and_b(")) {
            push_two_operands(ParseStep::AND_B);
            // The amounts in these branches are the opcodes of the combinator plus one, since two
            // children need a byte each and one was given. For and_b that is BOOLAND plus one. As
            // a trace, and_b(pk(A),s:pk(B)) with 33-byte keys gives 1 + 2 + 34 + 1 + 34 = 72.
            script_size += 2;
        } else if (ConsumeLiteral(in, "and_v(")) {
            push_two_operands(ParseStep::AND_V);
            script_size += 1;
        } else if (ConsumeLiteral(in, "or_b(")) {
            push_two_operands(ParseStep::OR_B);
            script_size += 2;
        } else if (ConsumeLiteral(in, "or_c(")) {
            push_two_operands(ParseStep::OR_C);
            script_size += 3;
        } else if (ConsumeLiteral(in, "or_d(")) {
            push_two_operands(ParseStep::OR_D);
            script_size += 4;
        } else if (ConsumeLiteral(in, "or_i(")) {
            push_two_operands(ParseStep::OR_I);
            script_size += 4;
        } else {
            return false;
        }
        return true;
    };
    // An optional run of wrapper letters closed by ':', then the expression.
    auto wrapped_expression = [&]() -> bool {
        size_t colon = 0;
        // The search starts at 1, so a text opening with ':' gets no empty prefix; it goes on to
        // the expression step, where no literal matches.
        for (size_t i = 1; i < in.size(); ++i) {
            if (in[i] == ':') {
                colon = i;
                break;
            }
            // Any other character ends the search, so a colon deeper in the text is not taken for
            // this one. In "and_v(v:pk(A),1)" the scan stops at '_'.
            if (in[i] < 'a' || in[i] > 'z') break;
        }
        bool last_was_v = false;
        for (size_t j = 0; j < colon; ++j) {
            // All letters are handled within one step, so the limit must be tested here too, or a
            // long prefix could queue a step per character first. Letter v adds no size at this
            // point, but it cannot stand twice in a row, so the total still grows.
            if (script_size > max_size) return false;
            const char letter = in[j];
            // Letters are pushed from left to right and so applied from right to left: in "as:X"
            // the s wraps X first and the a goes around that.
            switch (letter) {
            case 'a': script_size += 2; push(ParseStep::WRAP_A); break;
            case 's': script_size += 1; push(ParseStep::WRAP_S); break;
            case 'c': script_size += 1; push(ParseStep::WRAP_C); break;
            case 'd': script_size += 3; push(ParseStep::WRAP_D); break;
            case 'j': script_size += 4; push(ParseStep::WRAP_J); break;
            case 'n': script_size += 1; push(ParseStep::WRAP_N); break;
            case 'v':
                // vv would be v:v:, whose inner v already ends in a VERIFY.
                if (last_was_v) return false;
                // No size is added yet, since the cost of v depends on a child that is not parsed
                // at this point.
                push(ParseStep::WRAP_V);
                break;
            case 'u': script_size += 4; push(ParseStep::WRAP_U); break;
            case 't': script_size += 1; push(ParseStep::WRAP_T); break;
            case 'l':
                // l:X is or_i(0,X): the 0 is constructed before X.
                script_size += 4;
                constructed.push_back(leaf(Fragment::ZERO));
                push(ParseStep::OR_I);
                break;
            default: return false;
            }
            last_was_v = letter == 'v';
        }
        // Must be pushed after the wrappers, so that it runs before them and leaves the node they
        // act on.
        push(ParseStep::EXPR);
        // The letters were read by index, so they are dropped along with the colon only now.
        if (colon > 0) in.remove_prefix(colon + 1);
        return true;
    };

    while (!pending.empty()) {
        // The total only ever grows, and operands still to come are already counted at one byte
        // each, so going over the limit is final. Stopping here keeps a huge text from building a
        // huge tree.
        if (script_size > max_size) return {};
        // Copied, not referenced: the step is popped at once, and running it may push others into
        // the same vector.
        const Step cur = pending.back();
        pending.pop_back();
        bool ok = true;
        switch (cur.step) {
        case ParseStep::WRAPPED_EXPR: ok = wrapped_expression(); break;
        case ParseStep::EXPR: ok = expression(); break;
        case ParseStep::WRAP_A: wrap_top(Fragment::WRAP_A); break;
        case ParseStep::WRAP_S: wrap_top(Fragment::WRAP_S); break;
        case ParseStep::WRAP_C: wrap_top(Fragment::WRAP_C); break;
        case ParseStep::WRAP_D: wrap_top(Fragment::WRAP_D); break;
        case ParseStep::WRAP_J: wrap_top(Fragment::WRAP_J); break;
        case ParseStep::WRAP_N: wrap_top(Fragment::WRAP_N); break;
        case ParseStep::WRAP_V:
            // The child's type decides: with `costly_verify` the wrapper needs a VERIFY opcode of
            // its own, otherwise its last opcode turns into the VERIFY form at no cost. This has
            // to be read before wrap_top moves the child away.
            if (constructed.back()->type << costly_verify) script_size += 1;
            wrap_top(Fragment::WRAP_V);
            break;
        case ParseStep::WRAP_U:
            // The 0 goes on top of X and so becomes the second branch, the mirror image of what
            // letter l does.
            constructed.push_back(leaf(Fragment::ZERO));
            combine(Fragment::OR_I);
            break;
        case ParseStep::WRAP_T:
            constructed.push_back(leaf(Fragment::ONE));
            combine(Fragment::AND_V);
            break;
        // Y is on top and X below it. X's slot is reused for the result, so two nodes become one.
        case ParseStep::AND_N: {
            NodeRef<Key> y = std::move(constructed.back());
            constructed.pop_back();
            std::vector<NodeRef<Key>> children;
            children.push_back(std::move(constructed.back()));
            children.push_back(std::move(y));
            children.push_back(leaf(Fragment::ZERO));
            constructed.back() = MakeNode<Key>(ms_ctx, Fragment::ANDOR, std::move(children));
            break;
        }
        case ParseStep::ANDOR: {
            // The operands come off in reverse, Z then Y, and are put back in text order.
            NodeRef<Key> z = std::move(constructed.back());
            constructed.pop_back();
            NodeRef<Key> y = std::move(constructed.back());
            constructed.pop_back();
            std::vector<NodeRef<Key>> children;
            children.push_back(std::move(constructed.back()));
            children.push_back(std::move(y));
            children.push_back(std::move(z));
            constructed.back() = MakeNode<Key>(ms_ctx, Fragment::ANDOR, std::move(children));
            break;
        }
        case ParseStep::AND_V: combine(Fragment::AND_V); break;
        case ParseStep::AND_B: combine(Fragment::AND_B); break;
        case ParseStep::OR_B: combine(Fragment::OR_B); break;
        case ParseStep::OR_C: combine(Fragment::OR_C); break;
        case ParseStep::OR_D: combine(Fragment::OR_D); break;
        case ParseStep::OR_I: combine(Fragment::OR_I); break;
        case ParseStep::THRESH:
            if (!in.empty() && in.front() == ',') {
                in.remove_prefix(1);
                // The step queues itself again with a higher count, below the next child, so it
                // runs once after each child until the ')' shows up.
                push(ParseStep::THRESH, cur.n + 1, cur.k);
                push(ParseStep::WRAPPED_EXPR);
                // One byte for the new child and one for the ADD that sums its result.
                // thresh(2,pk(A),s:pk(B),s:pk(C)) with 33-byte keys comes to 1 + 2 + 34, then 2 +
                // 1 + 34 twice: 111.
                script_size += 2;
            } else if (!in.empty() && in.front() == ')' && cur.n >= cur.k) {
                in.remove_prefix(1);
                const auto n = static_cast<std::ptrdiff_t>(cur.n);
                std::vector<NodeRef<Key>> children;
                children.reserve(static_cast<size_t>(n));
                // Each finished child left exactly one node, so the newest `n` entries are this
                // thresh's children, already in text order. The emptied slots are erased
                // afterwards, before the new node goes in.
                for (auto it = constructed.end() - n; it != constructed.end(); ++it) children.push_back(std::move(*it));
                constructed.erase(constructed.end() - n, constructed.end());
                constructed.push_back(MakeNode<Key>(ms_ctx, Fragment::THRESH, std::move(children), {}, {},
                                                    static_cast<uint32_t>(cur.k)));
            } else {
                ok = false;
            }
            break;
        case ParseStep::COMMA:
        case ParseStep::CLOSE:
            // The emptiness test comes first because front() on an empty view is undefined.
            if (in.empty() || in.front() != (cur.step == ParseStep::COMMA ? ',' : ')')) {
                ok = false;
            } else {
                in.remove_prefix(1);
            }
            break;
        }
        // Nodes built so far are released with `constructed`; no partial tree is returned.
        if (!ok) return {};
    }

    Assert(constructed.size() >= 1);
    CHECK_NONFATAL(constructed.size() == 1);
    // Ties the running total to the size the finished node computed for itself. A change to any
    // size amount above has to match the script that the fragment produces, or this fails.
    Assert(constructed[0]->script_size == script_size, "constructed[0]->ScriptSize() == script_size");
    // Text left over after a complete expression, such as "pk(A)x", leaves no step to object to
    // it, so it is caught here.
    if (!in.empty()) return {};
    NodeRef<Key> root = std::move(constructed[0]);
    // Run on the root once the whole tree exists, since the same key may turn up in branches far
    // apart.
    root->MarkDuplicateKeys(ctx);
    return root;
}

// Writes the text from left to right with an explicit stack, so deep trees do not recurse. It
// chooses the short forms that Parse accepts: pk, pkh, and_n and the letters t, l and u. The
// result is empty when the context has no text for some key, and what was written so far is then
// dropped.
template <typename Key>
template <typename Ctx>
std::optional<std::string> Node<Key>::ToString(const Ctx& ctx) const
{
    const Node<Key>& root = *this;
    const bool is_tapscript = IsTapscript(root.ms_ctx);
    // A node whose printed children are still being written.
    struct Frame {
        // Points into the tree, which outlives the frame, so it stays valid when the stack
        // reallocates.
        const Node<Key>* node;
        size_t next;        //!< index of the next child to print
        size_t end;         //!< one past the last child to print
        bool comma;         //!< whether a ',' goes before the next child
        bool child_wrapped; //!< whether the children follow wrapper letters (and so open with ':')
        // Written once the last child is done: ")" for a call, nothing for a wrapper letter.
        std::string_view close;
    };
    std::string out;
    std::vector<Frame> stack;

    auto append_key = [&](const Key& key) -> bool {
        std::optional<std::string> text = ctx.KeyText(key);
        if (!text) return false;
        out += *text;
        return true;
    };
    // Writes the node's text up to its first printed child and schedules the rest.
    auto open = [&](const Node<Key>& node, bool wrapped) -> bool {
        // The ':' is written by the first node after the letters that is not a letter itself, so a
        // run such as "as:" has a single colon.
        const std::string_view prefix = wrapped ? ":" : "";
        auto letter = [&](char c, size_t child) {
            out += c;
            // Exactly one child is scheduled, the one at index `child`. For l, t and u the
            // constant 0 or 1 is left out, as the letter implies it.
            stack.push_back(Frame{&node, child, child + 1, false, true, ""});
        };
        auto call = [&](std::string_view name, size_t n_children) {
            out += prefix;
            out += name;
            out += '(';
            // The frame starts without a comma, so the first child follows the '(' directly.
            // `n_children` may be less than the real number, which is how and_n hides its 0.
            stack.push_back(Frame{&node, 0, n_children, false, false, ")"});
        };
        auto lock = [&](std::string_view name) {
            out += prefix;
            out += name;
            out += '(';
            out += std::to_string(node.k);
            out += ')';
        };
        auto hash = [&](std::string_view name) {
            out += prefix;
            out += name;
            out += '(';
            out += HexStrOf(node.data);
            out += ')';
        };
        auto key_call = [&](std::string_view name, const Key& key) -> bool {
            out += prefix;
            out += name;
            out += '(';
            if (!append_key(key)) return false;
            out += ')';
            return true;
        };
        auto key_list = [&](std::string_view name) -> bool {
            out += prefix;
            out += name;
            out += '(';
            out += std::to_string(node.k);
            for (const Key& key : node.keys) {
                out += ',';
                if (!append_key(key)) return false;
            }
            out += ')';
            return true;
        };
        switch (node.fragment) {
        case Fragment::WRAP_A: letter('a', 0); return true;
        case Fragment::WRAP_S: letter('s', 0); return true;
        case Fragment::WRAP_C: {
            const Node<Key>& child = *node.subs[0];
            // c over a key fragment is printed as pk or pkh. This counts as a call and not a
            // letter, so it takes the ':' prefix when wrapped: a WRAP_S above gives "s:pk(K)".
            if (child.fragment == Fragment::PK_K) return key_call("pk", child.keys[0]);
            if (child.fragment == Fragment::PK_H) return key_call("pkh", child.keys[0]);
            letter('c', 0);
            return true;
        }
        case Fragment::WRAP_D: letter('d', 0); return true;
        case Fragment::WRAP_V: letter('v', 0); return true;
        case Fragment::WRAP_J: letter('j', 0); return true;
        case Fragment::WRAP_N: letter('n', 0); return true;
        case Fragment::ZERO: out += prefix; out += '0'; return true;
        case Fragment::ONE: out += prefix; out += '1'; return true;
        case Fragment::PK_K: return key_call("pk_k", node.keys[0]);
        case Fragment::PK_H: return key_call("pk_h", node.keys[0]);
        case Fragment::OLDER: lock("older"); return true;
        case Fragment::AFTER: lock("after"); return true;
        case Fragment::SHA256: hash("sha256"); return true;
        case Fragment::HASH256: hash("hash256"); return true;
        case Fragment::RIPEMD160: hash("ripemd160"); return true;
        case Fragment::HASH160: hash("hash160"); return true;
        case Fragment::AND_V:
            // and_v(X,1) is written t:X, the inverse of the WRAP_T step in Parse.
            if (node.subs[1]->fragment == Fragment::ONE) {
                letter('t', 0);
            } else {
                call("and_v", 2);
            }
            return true;
        case Fragment::AND_B: call("and_b", 2); return true;
        case Fragment::OR_B: call("or_b", 2); return true;
        case Fragment::OR_C: call("or_c", 2); return true;
        case Fragment::OR_D: call("or_d", 2); return true;
        case Fragment::OR_I:
            // The left side is tested first, so or_i(0,0), which fits both letters, comes out as
            // "l:0".
            if (node.subs[0]->fragment == Fragment::ZERO) {
                letter('l', 1);
            } else if (node.subs[1]->fragment == Fragment::ZERO) {
                letter('u', 0);
            } else {
                call("or_i", 2);
            }
            return true;
        case Fragment::ANDOR:
            // andor(X,Y,0) prints as and_n(X,Y), and only the first two children are visited.
            if (node.subs[2]->fragment == Fragment::ZERO) {
                call("and_n", 2);
            } else {
                call("andor", 3);
            }
            return true;
        case Fragment::THRESH:
            call("thresh", node.subs.size());
            // The threshold goes right after the '(' that call() wrote. The frame just pushed is
            // then told to put a comma before its first child as well, giving "thresh(2,X,Y)".
            out += std::to_string(node.k);
            stack.back().comma = true;
            return true;
        case Fragment::MULTI:
            CHECK_NONFATAL(!is_tapscript);
            return key_list("multi");
        case Fragment::MULTI_A:
            CHECK_NONFATAL(is_tapscript);
            return key_list("multi_a");
        }
        Assert(false);
        return false;
    };

    // The root has no letters before it, so it starts without ':'.
    if (!open(root, false)) return std::nullopt;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // Frames stay on the stack until this pass, so the closing text comes after everything the
        // last child wrote.
        if (frame.next == frame.end) {
            out += frame.close;
            stack.pop_back();
            continue;
        }
        const Node<Key>& child = *frame.node->subs[frame.next++];
        if (frame.comma) out += ',';
        // Children of a call after the first need a comma; the single child behind a letter does
        // not.
        frame.comma = !frame.child_wrapped;
        if (!open(child, frame.child_wrapped)) return std::nullopt; // may grow the stack: `frame` is done with
    }
    return out;
}

} // namespace miniscript

#endif // VESSARO_SCRIPT_MINISCRIPT_TEXT_IMPL_H
