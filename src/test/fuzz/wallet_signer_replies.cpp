// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Replies of an external signer as the external-signer key manager reads them: a descriptor list
// parsed as JSON, and an address display answered by a stand-in program that prints the fuzzer's
// bytes. Every outcome is a value or a runtime error, never an abort.

#include <external_signer.h>
#include <key_io.h>
#include <chainparams.h>
#include <test/fuzz/fuzz_scratch.h>
#include <wallet/test/plain_storage.h>
#include <univalue.h>
#include <wallet/external_signer_scriptpubkeyman.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

struct Fixture {
    EllipticCurveContext context;
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    wallet::PlainWalletStorage storage{wallet::PlainWalletStorage::OpenSQLite(FuzzScratch::MakeDir("wallet_") / "w"), wallet::WALLET_FLAG_DESCRIPTORS | wallet::WALLET_FLAG_EXTERNAL_SIGNER};
    std::unique_ptr<wallet::ExternalSignerScriptPubKeyMan> spkm;
    OutputDestination dest;
    fs::path dir{FuzzScratch::MakeDir("signer_")};
    fs::path reply{dir / "reply"};
    std::string command;

    Fixture()
    {
        const std::string script = "exec cat '" + PathToUtf8String(reply) + "'\n";
        FuzzScratch::WriteInput(dir / "signer.sh", reinterpret_cast<const uint8_t*>(script.data()), script.size());
        command = "/bin/sh '" + PathToUtf8String(dir / "signer.sh") + "'";
        FlatSigningProvider keys;
        std::string error;
        auto descs = ParseDescriptor("wpkh([678a673b/84h/1h/0h]tpubDCPEdX2wT2cDqEDXAHcRXM5QSBHJoQeygwRHMg48Miae4xaHxrypGMbTuCtzKyzkQKeRHy3qfc1phfAituTLHM44UTqjnU27YoZc3iv7N7L/0/*)",
                                     keys, error);
        assert(descs.size() == 1);
        spkm = std::make_unique<wallet::ExternalSignerScriptPubKeyMan>(storage, 2);
        wallet::WalletBatch batch{storage.GetWalletDatabase()};
        assert(spkm->SetupDescriptor(batch, std::move(descs.front())));
        dest = *spkm->GetNewDestination(OutputType::BECH32);
    }
};

} // namespace

// Input: an operation byte, then the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    if (size < 1) return 0;
    if (data[0] & 1) {
        UniValue reply;
        if (!reply.read(std::string{reinterpret_cast<const char*>(data + 1), size - 1})) return 0;
        // The reply as the wallet's set-up reads it: every element of each chain's list.
        for (const char* member : {"receive", "internal"}) {
            if (!reply[member].isArray()) continue;
            for (const UniValue& element : reply[member].getValues()) {
                try {
                    assert(wallet::ExternalSignerScriptPubKeyMan::ParseSignerDescriptor(element));
                } catch (const std::runtime_error&) {
                }
            }
        }
        return 0;
    }
    FuzzScratch::WriteInput(fixture.reply, data + 1, size - 1);
    const ExternalSigner signer{fixture.command, "regtest", "00000001", "", std::chrono::milliseconds{10000}};
    try {
        const auto shown = fixture.spkm->ShowAddressOnSigner(fixture.dest, signer);
        if (!shown) assert(!util::ErrorString(shown).original.empty());
    } catch (const std::runtime_error&) {
    }
    return 0;
}
