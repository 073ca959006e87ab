// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor_scan.h>

#include <algorithm>

// Cuts descriptor text into pieces without copying it: each helper tests or measures the front of
// the caller's span and, on a match, moves that span past or inside what it took.
bool MatchLiteral(std::string_view literal, std::span<const char>& sp)
{
    if (sp.size() < literal.size() || !std::equal(literal.begin(), literal.end(), sp.begin())) return false;
    sp = sp.subspan(literal.size());
    return true;
}

bool MatchCall(std::string_view name, std::span<const char>& sp)
{
    if (sp.size() < name.size() + 2 || !std::equal(name.begin(), name.end(), sp.begin())) return false;
    if (sp[name.size()] != '(' || sp.back() != ')') return false;
    // For "sh(x)" and the name "sh" this keeps 5 - 2 - 2 = 1 character from index 3, the "x".
    sp = sp.subspan(name.size() + 1, sp.size() - name.size() - 2);
    return true;
}

std::span<const char> NextExpression(std::span<const char>& sp)
{
    size_t level = 0;
    size_t pos = 0;
    for (; pos < sp.size(); ++pos) {
        const char c = sp[pos];
        if (c == '(' || c == '{') {
            ++level;
        } else if (level > 0 && (c == ')' || c == '}')) {
            // In "a(b,c),d" the inner comma is at level 1, so the scan stops at index 6.
            --level;
        } else if (level == 0 && (c == ')' || c == '}' || c == ',')) {
            break;
        }
    }
    const std::span<const char> ret = sp.first(pos);
    sp = sp.subspan(pos);
    return ret;
}
