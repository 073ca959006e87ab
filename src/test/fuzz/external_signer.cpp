// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Replies of an external signer program, read through the real runner: a stand-in program prints
// the fuzzer's bytes as its answer to device listing, address display, descriptor fetching and
// transaction signing. Refusals are runtime errors; listed devices have valid, distinct
// fingerprints; a signed PSBT is for the same transaction, and a refused one is left unchanged.

#include <external_signer.h>
#include <psbt.h>
#include <streams.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/strencodings.h>

#include <univalue.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void WriteFile(const fs::path& path, std::span<const uint8_t> bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    assert(file != nullptr);
    if (!bytes.empty()) assert(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    assert(std::fclose(file) == 0);
}

/** The stand-in signer: drains the request on standard input when there is one, then answers. */
struct StandIn {
    fs::path dir{FuzzScratch::MakeDir("external_signer_")};
    fs::path reply{dir / "reply"};
    std::string command;

    StandIn()
    {
        const fs::path script = dir / "signer.sh";
        const std::string text = "case \" $* \" in *\" --stdin \"*) cat >/dev/null;; esac\nexec cat '" +
                                 PathToUtf8String(reply) + "'\n";
        WriteFile(script, std::span{reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        command = "/bin/sh '" + PathToUtf8String(script) + "'";
    }
};

std::vector<std::byte> Encode(const PartiallySignedTransaction& psbt)
{
    DataStream s;
    psbt.Serialize(s);
    return {s.begin(), s.end()};
}

/** The fingerprint of the first key origin in the inputs, as the device would report it. */
std::string FirstFingerprint(const PartiallySignedTransaction& psbt)
{
    for (const PSBTInputData& input : psbt.inputs) {
        for (const auto& [pubkey, origin] : input.bip32_derivs) return HexStrOf(origin.master_fingerprint);
        for (const auto& [key, leaves_origin] : input.taproot_bip32_derivs) return HexStrOf(leaves_origin.second.master_fingerprint);
    }
    return "deadbeef";
}

} // namespace

// Input: an operation byte, a 2-byte length and that many bytes of PSBT (for signing), then the
// signer's answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const StandIn stand_in;
    if (size < 3) return 0;
    const uint8_t operation = data[0] % 4;
    const size_t psbt_len = std::min<size_t>(data[1] | (size_t{data[2]} << 8), size - 3);
    const std::span<const uint8_t> psbt_bytes{data + 3, psbt_len};
    WriteFile(stand_in.reply, std::span{data + 3 + psbt_len, size - 3 - psbt_len});

    constexpr std::chrono::milliseconds timeout{10000};
    try {
        switch (operation) {
        case 0: {
            std::vector<ExternalSigner> signers{ExternalSigner{stand_in.command, "regtest", "00000001", "known", timeout}};
            assert(ExternalSigner::ListSigners(stand_in.command, signers, "regtest", timeout));
            std::set<std::string> fingerprints;
            for (const ExternalSigner& signer : signers) {
                assert(signer.m_fingerprint.size() == 8 && IsHexString(signer.m_fingerprint));
                assert(fingerprints.insert(signer.m_fingerprint).second);
                assert(signer.m_command == stand_in.command && signer.m_chain == "regtest");
            }
            break;
        }
        case 1:
            (void)ExternalSigner(stand_in.command, "regtest", "00000001", "", timeout).ShowAddress("wpkh([00000001/84'/1'/0'/0/0]03a)");
            break;
        case 2:
            (void)ExternalSigner(stand_in.command, "regtest", "00000001", "", timeout).FetchDescriptors(0);
            break;
        default: {
            PartiallySignedTransaction psbt;
            std::string error;
            if (!DecodeRawPsbt(psbt, psbt_bytes, error)) return 0;
            const std::vector<std::byte> before = Encode(psbt);
            const Txid txid = psbt.tx->ComputeTxid();
            const ExternalSigner signer{stand_in.command, "regtest", FirstFingerprint(psbt), "", timeout};
            try {
                if (signer.SignPsbt(psbt, error)) {
                    assert(psbt.tx && psbt.tx->ComputeTxid() == txid);
                } else {
                    assert(!error.empty());
                    assert(Encode(psbt) == before);
                }
            } catch (const std::runtime_error&) {
                assert(Encode(psbt) == before);
                throw;
            }
            break;
        }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
