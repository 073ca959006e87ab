#ifndef VESSARO_UTIL_CHAINTYPE_H
#define VESSARO_UTIL_CHAINTYPE_H

#include <optional>
#include <string>
#include <string_view>

/** The networks the node can run on. The numbers are fixed: tables are keyed by them. */
enum class ChainKind : int {
    MAIN = 0,
    TESTNET = 1, //!< test network 3, named "test"
    SIGNET = 2,
    REGTEST = 3,
    TESTNET4 = 4,
};

/** "main", "test", "signet", "regtest" or "testnet4"; any other value is a fatal internal error. */
std::string ChainKindToName(ChainKind kind);

/** The kind whose name is exactly `name` (case-sensitive); nothing for any other text. */
std::optional<ChainKind> ChainKindFromName(std::string_view name);

#endif // VESSARO_UTIL_CHAINTYPE_H
