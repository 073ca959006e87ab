// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/spkm_util.h>

#include <wallet/test/util.h>

#include <crypto/hex_base.h>
#include <streams.h>
#include <util/strencodings.h>

#include <algorithm>
#include <stdexcept>

namespace wallet {

// Keeps the wallet state that a key manager reads and changes in plain members, and checks
// signatures against a Python model. Flag and version changes also go to the database through the
// caller's batch. ModelSignatureCheck turns a transaction and the outputs it spends into text
// arguments, which RunModel hands to a script chosen by file name.
void TestStorage::ClearBlankFlag(WalletBatch& batch)
{
    m_flags &= ~uint64_t{WALLET_FLAG_BLANK_WALLET};
    (void)batch.WriteWalletFlagsRecord(m_flags);
}

bool TestStorage::RaiseMinVersion(int32_t feature, WalletBatch* batch)
{
    if (m_version >= feature) return true;
    // The record is written before the member changes, so a failed write leaves m_version as it
    // was. A null batch raises the version in memory only.
    if (batch && !batch->WriteMinVersionRecord(feature)) return false;
    m_version = feature;
    return true;
}

void TestStorage::OnKeyManagerToppedUp(const ScriptPlaces& scripts, ScriptPubKeyMan* spkm)
{
    ++m_topup_calls;
    for (const auto& [script, place] : scripts) {
        m_script_owner[script] = spkm;
        m_script_place[script] = place;
    }
}

ExtendedPrivateKey TestMasterKey()
{
    std::vector<unsigned char> seed(32);
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i + 1);
    ExtendedPrivateKey master;
    master.SetFromSeed(std::span<const unsigned char>{seed});
    return master;
}

std::string RunModel(const std::string& model, const std::vector<std::string>& args)
{
    const std::string path{std::string{VESSARO_SOURCE_DIR} + "/test/models/" + model};
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    // Shifting sys.argv makes the model's path its argument 0, and the run name `__main__` lets
    // its main guard fire, as if it were started directly.
    return RunPython("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')", argv);
}

std::string ModelSignatureCheck(const CMutableTransaction& tx, const std::vector<CTxOut>& spent)
{
    DataStream s;
    s << TX_WITH_WITNESS(tx);
    std::vector<std::string> args{HexStrOf(std::as_bytes(std::span{s}))};
    for (const CTxOut& out : spent) {
        // An output of 5000 with the one-byte script 51 becomes "5000:51".
        args.push_back(std::to_string(out.nValue) + ":" + HexStrOf(std::span{out.scriptPubKey.data(), out.scriptPubKey.size()}));
    }
    try {
        return RunModel("wallet_signatures.py", args);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

} // namespace wallet
