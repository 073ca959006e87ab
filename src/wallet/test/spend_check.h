// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_SPEND_CHECK_H
#define VESSARO_WALLET_TEST_SPEND_CHECK_H

#include <crypto/hex_base.h>
#include <streams.h>
#include <wallet/coincontrol.h>
#include <wallet/spend.h>
#include <wallet/test/util.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace wallet {

/** The verdict of test/models/wallet_spend_check.py on a built transaction ("ok\n" when it holds):
 *  `spent` gives the spent outputs in input order, `estimate` the wallet's size estimate. */
inline std::string SpendModelCheck(const CreatedTransaction& created, const CoinControl& cc,
                                   const std::vector<CTxOut>& spent, int64_t estimate, int tip, bool stale = false,
                                   bool signed_tx = true)
{
    // The witness goes into the serialization, so the hex handed to the model holds the signatures
    // as well as the outputs.
    DataStream s;
    s << TX_WITH_WITNESS(*created.tx);
    // The arguments are positional. The launcher given to RunPython drops its own first entry from
    // sys.argv, which leaves the script path as argv[0], and the values follow in this order. An
    // unset lock time is passed as "-" and absent change as "none", so neither can be mistaken for
    // 0.
    std::vector<std::string> args{std::string{VESSARO_SOURCE_DIR} + "/test/models/wallet_spend_check.py",
                                  HexStrOf(std::as_bytes(std::span{s})),
                                  std::to_string(created.fee),
                                  std::to_string(estimate),
                                  std::to_string(tip),
                                  stale ? "1" : "0",
                                  cc.m_locktime ? std::to_string(*cc.m_locktime) : "-",
                                  created.change_position ? std::to_string(*created.change_position) : "none",
                                  signed_tx ? "1" : "0"};
    // Each spent output adds one "value:script" argument, with ":sequence" appended in decimal
    // when the coin control records one: a sequence of 0x10 ends in ":16".
    for (size_t i = 0; i < spent.size(); ++i) {
        std::string arg{std::to_string(spent[i].nValue) + ":" +
                        HexStrOf(std::span{spent[i].scriptPubKey.data(), spent[i].scriptPubKey.size()})};
        // The bound keeps a `spent` list longer than the inputs from reading past vin.
        if (i < created.tx->vin.size()) {
            if (const auto seq{cc.GetInputSequence(created.tx->vin[i].prevout)}) {
                arg += ':';
                arg += std::to_string(*seq);
            }
        }
        args.push_back(arg);
    }
    // A failed run comes back as its error text, so the caller's comparison with "ok\n" prints the
    // reason.
    try {
        return RunPython("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')",
                         args);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

} // namespace wallet

#endif // VESSARO_WALLET_TEST_SPEND_CHECK_H
