// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_MINISCRIPT_TEXT_H
#define VESSARO_SCRIPT_MINISCRIPT_TEXT_H

#include <script/miniscript.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/**
 * The text language of miniscript: parsing an expression into a tree and writing a tree back in its
 * shortest spelling. Both directions are generic over the key type; the caller's key context turns
 * key text into keys and back:
 *
 *   parsing: MsContext(), KeyFromText(text) -> optional key, KeyCompare(a, b) (duplicate-key marking)
 *   writing: KeyText(key) -> optional text
 *
 * Neither direction recurses on the depth of the expression: parsing keeps a work stack of pending
 * steps and a stack of constructed nodes, writing keeps a stack of nodes whose children are pending.
 */
namespace miniscript {

// Parse and Node::ToString are defined in script/miniscript_text_impl.h, which the units that use them
// include.

namespace internal {

/**
 * Index of the first `c` in `in`, giving up (-1) at the first ')' that is not `c` itself or at the
 * end. Nesting is not tracked: arguments searched with it never contain parentheses.
 */
int FindInGroup(std::string_view in, char c);

/** Consumes `literal` from the front of `in` when it starts with it. */
bool ConsumeLiteral(std::string_view& in, std::string_view literal);

/** The hash argument up to the group's ')': hexadecimal of exactly `length` bytes, and its text length. */
std::optional<std::pair<std::vector<unsigned char>, int>> ParseHashArg(std::string_view in, size_t length);

/** A lock value or threshold: the decimal text before `end` in the group, and its text length. */
std::optional<std::pair<int64_t, int>> ParseNumberArg(std::string_view in, char end);

/** E(v): the bytes the push of v takes beyond one, for 1 <= v <= 2^31 - 1. */
constexpr size_t ExtraPushBytes(int64_t v)
{
    return size_t{v > 16} + size_t{v > 127} + size_t{v > 32767} + size_t{v > 8388607};
}

} // namespace internal

/**
 * Parses a miniscript expression into a tree with duplicate keys marked, or null when the text is
 * not a miniscript expression (bad syntax, number, hash or key, wrong context for multi or multi_a,
 * a threshold or key count out of range, leftover text, or a script certain to exceed the
 * context's size limit). An ill-typed expression still parses; the caller judges the tree.
 */
template <typename Key, typename Ctx>
NodeRef<Key> Parse(std::string_view in, const Ctx& ctx);

/*
 * Node::ToString writes the tree as miniscript text in its shortest spelling (wrapper letters
 * merged before one ':', the sugar forms pk, pkh, and_n, t:, l: and u: wherever the tree has their
 * shape), or nothing when the key context has no text for one of its keys.
 *
 * The text is written front to back into one string by a pre-order walk, so its cost is linear in
 * its length however deep the tree. The children a sugar form does not print are leaves (0, 1 and
 * the key under pk() or pkh(), whose key the sugar asks for itself).
 */

} // namespace miniscript

#endif // VESSARO_SCRIPT_MINISCRIPT_TEXT_H
