// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet frame's PSBT loading on random file bytes and clipboard texts: never a crash, and
// every input ends in a transaction or in one of the frame's error texts.

#include <qt/walletframe.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {
void CheckOutcome(const WalletFrame::PsbtLoad& load, bool from_clipboard)
{
    if (load.psbt) {
        if (!load.error.isEmpty() || !load.psbt->tx) __builtin_trap();
        return;
    }
    const bool decoder{load.error.startsWith("Unable to decode PSBT\n")};
    const bool base64{from_clipboard && load.error == "Unable to decode PSBT from clipboard (invalid base64)"};
    if (!decoder && !base64) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider{data, size};
    const bool from_clipboard{provider.ConsumeBool()};
    const std::vector<unsigned char> bytes{provider.ConsumeRemainingBytes<unsigned char>()};
    if (from_clipboard) {
        const QString text{QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))};
        CheckOutcome(WalletFrame::PsbtFromClipboardText(text), true);
    } else {
        CheckOutcome(WalletFrame::PsbtFromFileBytes(std::span<const unsigned char>{bytes}), false);
    }
    return 0;
}
