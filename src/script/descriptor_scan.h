// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_DESCRIPTOR_SCAN_H
#define VESSARO_SCRIPT_DESCRIPTOR_SCAN_H

#include <span>
#include <string_view>

/** Removes `literal` from the front of `sp` when it is there; false (sp unchanged) otherwise. */
bool MatchLiteral(std::string_view literal, std::span<const char>& sp);

/** When `sp` is exactly "name(...)", narrows it to the text between the brackets. */
bool MatchCall(std::string_view name, std::span<const char>& sp);

/**
 * The expression at the front of `sp`: up to the first ",", ")" or "}" outside brackets ("(" and
 * "{" count together). `sp` is left at that stop character, or empty.
 */
std::span<const char> NextExpression(std::span<const char>& sp);

#endif // VESSARO_SCRIPT_DESCRIPTOR_SCAN_H
