// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The PSBT operations dialog's summary and status for PSBTs from outside. The input is either a
// serialized PSBT or, when that does not decode, the recipe of one whose amounts sit near the edges
// of the money range (and of 64 bits). Never a crash; never a total or a fee shown for outputs whose
// amounts, or whose sum, leave the money range; a total that is shown is the outputs' exact sum.

#include <qt/psbtoperationsdialog.h>

#include <chainparams.h>
#include <consensus/amount.h>
#include <key_io.h>
#include <psbt.h>
#include <test/fuzz/byte_reader.h>

#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTextEdit>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {
const QString OUT_OF_RANGE{"Transaction output amounts are outside the valid range."};

//! Amounts where sums and checks change their minds, and whatever the input spells out otherwise.
CAmount Amount(ByteReader& in)
{
    static constexpr CAmount EDGES[]{0, 1, -1, MAX_MONEY, MAX_MONEY - 1, MAX_MONEY + 1, MAX_MONEY / 2, MAX_MONEY / 2 + 1,
                                     std::numeric_limits<CAmount>::max(), std::numeric_limits<CAmount>::min(),
                                     std::numeric_limits<CAmount>::max() / 2 + 1, 100'000'000};
    const uint8_t pick{in.Byte()};
    if (pick < std::size(EDGES) * 16) return EDGES[pick % std::size(EDGES)];
    uint64_t raw{0};
    for (int i = 0; i < 8; ++i) raw = (raw << 8) | in.Byte();
    return static_cast<CAmount>(raw);
}

CScript Script(ByteReader& in)
{
    CScript script;
    switch (in.Below(4)) {
    case 0: script << OP_0; script.PushData(std::vector<unsigned char>(20, in.Byte())); break;
    case 1:
        script << OP_DUP << OP_HASH160;
        script.PushData(std::vector<unsigned char>(20, in.Byte()));
        script << OP_EQUALVERIFY << OP_CHECKSIG;
        break;
    case 2: script << OP_RETURN; break;
    default: {
        const std::string bytes{in.Text(40)};
        script = CScript(bytes.begin(), bytes.end());
    }
    }
    return script;
}

//! A PSBT built from the input: outputs with edge amounts, inputs whose spent outputs are known or not.
PartiallySignedTransaction Recipe(ByteReader& in)
{
    CMutableTransaction mtx;
    const uint32_t outputs{in.Below(6)};
    for (uint32_t i = 0; i < outputs; ++i) mtx.vout.emplace_back(Amount(in), Script(in));
    const uint32_t inputs{in.Below(4)};
    for (uint32_t i = 0; i < inputs; ++i) {
        uint256 hash;
        hash.data()[0] = in.Byte();
        hash.data()[1] = static_cast<unsigned char>(i);
        mtx.vin.emplace_back(COutPoint{Txid::FromUint256(hash), in.Below(3)});
    }
    PartiallySignedTransaction psbt{mtx};
    for (PSBTInputData& input : psbt.inputs) {
        if (in.Bool()) input.witness_utxo = CTxOut{Amount(in), Script(in)};
    }
    return psbt;
}

//! The outputs' sum when every amount and every partial sum lies in the money range, from 128-bit
//! arithmetic that cannot overflow.
std::optional<CAmount> ExpectedTotal(const CMutableTransaction& tx)
{
    __int128 total{0};
    for (const CTxOut& out : tx.vout) {
        if (out.nValue < 0 || out.nValue > MAX_MONEY) return std::nullopt;
        total += out.nValue;
        if (total > MAX_MONEY) return std::nullopt;
    }
    return static_cast<CAmount>(total);
}

//! Only the digits of a text: the amounts' grouping spaces and point fall away.
QString Digits(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit()) digits += c;
    }
    return digits;
}

//! One application and one dialog for all inputs: each load sets the summary and the status anew.
struct Setup {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<PSBTOperationsDialog> dialog;
    Setup()
    {
        SelectChainParams(ChainKind::REGTEST);
        setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/1);
        static int argc{1};
        static char name[]{"fuzz"};
        static char* argv[]{name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        dialog = std::make_unique<PSBTOperationsDialog>(nullptr, nullptr, nullptr);
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}
} // namespace

// Qt's offscreen platform plugin keeps its screen objects without an owner at exit; the leak checker
// would report them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The first summary fills Qt's font and style caches; before any input, so none looks like a leak.
    CMutableTransaction mtx;
    mtx.vout.emplace_back(1, CScript{} << OP_RETURN);
    Shared().dialog->loadTransaction(PartiallySignedTransaction{mtx});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PartiallySignedTransaction psbt;
    std::string error;
    if (!DecodeRawPsbt(psbt, std::span<const unsigned char>{data, size}, error)) {
        ByteReader in{data, size};
        psbt = Recipe(in);
    }
    if (!psbt.tx) return 0;
    const std::optional<CAmount> expected{ExpectedTotal(*psbt.tx)};

    PSBTOperationsDialog& dialog{*Shared().dialog};
    dialog.loadTransaction(psbt);
    const QString status{dialog.findChild<QLabel*>("statusBar")->text()};
    const QString summary{dialog.findChild<QTextEdit*>("transactionDescription")->toPlainText()};
    const qsizetype total_at{summary.indexOf("Total Amount: ")};
    if (!expected) {
        // Out of range: said so, and neither a fee nor a total.
        if (status != OUT_OF_RANGE || !summary.contains(OUT_OF_RANGE)) std::abort();
        if (total_at >= 0 || summary.contains("Pays transaction fee")) std::abort();
        return 0;
    }
    if (status == OUT_OF_RANGE || summary.contains(OUT_OF_RANGE)) std::abort();
    if (total_at < 0) return 0; // no fee known: no total either
    // The total in VSR, the display unit without options: "<whole>.<8 digits> VSR".
    const qsizetype end{summary.indexOf(" VSR", total_at)};
    if (end < 0) std::abort();
    const QString shown{Digits(summary.mid(total_at, end - total_at))};
    const QString want{QString::number(*expected / COIN) + QString::number(*expected % COIN).rightJustified(8, '0')};
    if (shown != want) std::abort();
    return 0;
}
