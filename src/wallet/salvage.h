// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_SALVAGE_H
#define VESSARO_WALLET_SALVAGE_H

#include <key.h>
#include <util/fs.h>
#include <util/translation.h>

#include <istream>
#include <utility>
#include <vector>

class ArgsManager;

namespace wallet {

/** One key/value pair found by Berkeley DB's salvage; the bytes are wiped when they go. */
using SalvagedRow = std::pair<SecureBytes, SecureBytes>;

/** What the salvage text held: its rows in order, and whether it ended with "DATA=END". */
struct SalvageText {
    std::vector<SalvagedRow> rows;
    bool complete{false};
};

/**
 * Reads the byte-value text that Berkeley DB's salvaging verify writes: header lines up to
 * "HEADER=END", then key and value lines in hexadecimal up to "DATA=END". A line that is not
 * hexadecimal gives an empty byte string. Warns about a key without a value and about text that
 * ends before "DATA=END".
 */
SalvageText ParseSalvageOutput(std::istream& text, std::vector<bilingual_str>& warnings);

/**
 * Rescues the keys of a damaged Berkeley DB wallet file: moves the file aside under
 * "<file>.<seconds>.bak", salvages it aggressively, and writes into a new file at its path only
 * the key, ckey, mkey and hdchain records that load. False with an error, warnings or both.
 */
bool RecoverWalletFile(const ArgsManager& args, const fs::path& path, bilingual_str& error,
                       std::vector<bilingual_str>& warnings);

} // namespace wallet

#endif // VESSARO_WALLET_SALVAGE_H
