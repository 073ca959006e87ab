// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <tx_editor.h>

#include <chainparams.h>
#include <core_write.h>
#include <primitives/transaction.h>
#include <util/chaintype.h>
#include <util/string.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// One command word per line, as vessaro-tx would take them from its command line. A failing
// command must leave the transaction exactly as it was.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool selected{[] {
        SelectChainParams(ChainKind::REGTEST);
        return true;
    }()};
    (void)selected;
    RawTxRegisters().clear();

    const std::string_view text{reinterpret_cast<const char*>(data), size};
    CMutableTransaction tx;
    int commands{0};
    for (const std::string& word : SplitToStrings(text, '\n')) {
        // Register files would read the disk; the rest is all in memory.
        if (word.starts_with("load") || ++commands > 64) continue;
        const size_t eq{word.find('=')};
        const std::string name{word.substr(0, eq)};
        const std::string value{eq == std::string::npos ? std::string{} : word.substr(eq + 1)};
        const std::string before{EncodeTransactionHex(CTransaction{tx})};
        try {
            ApplyRawTxCommand(tx, name, value);
        } catch (const std::exception&) {
            assert(EncodeTransactionHex(CTransaction{tx}) == before);
        }
    }
    (void)FormatRawTxResult(CTransaction{tx});
    RawTxRegisters().clear();
    return 0;
}
