/*
 * Translates between network kinds and their names through two separate lists that must hold the
 * same pairs, so that a name given out reads back as its kind.
 */
#include <util/chaintype.h>

#include <util/check.h>

std::string ChainKindToName(ChainKind kind)
{
    switch (kind) {
    case ChainKind::MAIN: return "main";
    case ChainKind::TESTNET: return "test";
    case ChainKind::SIGNET: return "signet";
    case ChainKind::REGTEST: return "regtest";
    case ChainKind::TESTNET4: return "testnet4";
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    ASSERT_UNREACHABLE();
}

std::optional<ChainKind> ChainKindFromName(std::string_view name)
{
    if (name == "main") return ChainKind::MAIN;
    if (name == "test") return ChainKind::TESTNET;
    if (name == "signet") return ChainKind::SIGNET;
    if (name == "regtest") return ChainKind::REGTEST;
    if (name == "testnet4") return ChainKind::TESTNET4;
    return std::nullopt;
}
