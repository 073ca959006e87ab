// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The fee and subtract-fee readers of the sending commands on JSON values taken from the input (one
// value per line; a line that does not parse is null): each call ends with its result or a JSON-RPC
// error object or an error of the JSON library, never an internal check, and what it accepts keeps
// the readers' promises.

#include <chainparams.h>
#include <test/fuzz/fuzz_scratch.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <wallet/coincontrol.h>
#include <wallet/rpc/spend.h>
#include <wallet/test/fake_chain.h>
#include <wallet/test/plain_storage.h>
#include <wallet/wallet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace wallet;

namespace {

constexpr unsigned int MAX_TARGET{1008};

class TargetChain : public FakeChain
{
public:
    unsigned int estimateMaxBlocks() override { return MAX_TARGET; }
};

CWallet& Wallet()
{
    static TargetChain chain;
    static const std::unique_ptr<CWallet> wallet{std::make_unique<CWallet>(
        &chain, "fuzz", PlainWalletStorage::OpenSQLite(FuzzScratch::MakeDir("fee_options_") / "w"))};
    return *wallet;
}

/** Runs `fn`; false when it refused the input the way the readers refuse. */
template <typename Fn>
bool Accepts(Fn&& fn)
{
    try {
        fn();
        return true;
    } catch (const NonFatalCheckError&) {
        __builtin_trap();
    } catch (const UniValue& error) {
        if (!error.isObject() || !error["code"].isNum() || !error["message"].isStr()) __builtin_trap();
    } catch (const std::runtime_error&) {
        // The JSON library's type and range errors.
    }
    return false;
}

bool NamesAMode(const UniValue& mode)
{
    if (mode.isNull()) return false;
    std::string text{mode.get_str()};
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text != "unset";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Five values, one per line.
    std::vector<UniValue> values(5);
    std::string_view rest{reinterpret_cast<const char*>(data), size};
    for (UniValue& value : values) {
        const size_t end{rest.find('\n')};
        const std::string line{rest.substr(0, end)};
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!value.read(line)) value = UniValue{};
    }
    const UniValue& conf_target{values[0]};
    const UniValue& estimate_mode{values[1]};
    const UniValue& fee_rate{values[2]};

    CoinControl coin_control;
    const bool override_min_fee{size % 2 == 1};
    if (Accepts([&] {
            LOCK(Wallet().m_wallet_mutex);
            ApplyFeeOptions(Wallet(), coin_control, conf_target, estimate_mode, fee_rate, override_min_fee);
        })) {
        if (!fee_rate.isNull()) {
            // A rate excludes a target and a named mode, and signals replaceability.
            if (!coin_control.m_fee_rate || coin_control.m_confirm_target || !coin_control.m_signal_rbf) __builtin_trap();
            if (coin_control.m_override_fee_rate != override_min_fee) __builtin_trap();
            if (NamesAMode(estimate_mode) || !conf_target.isNull()) __builtin_trap();
            if (coin_control.m_fee_rate->GetFeePerK() < 0) __builtin_trap();
        } else {
            if (coin_control.m_fee_rate || coin_control.m_signal_rbf || coin_control.m_override_fee_rate) __builtin_trap();
            if (coin_control.m_confirm_target.has_value() != !conf_target.isNull()) __builtin_trap();
            if (coin_control.m_confirm_target &&
                (*coin_control.m_confirm_target < 1 || *coin_control.m_confirm_target > MAX_TARGET)) {
                __builtin_trap();
            }
        }
    }

    UniValue options{values[3]};
    if (Accepts([&] { MergeFeeArgumentsIntoOptions(conf_target, estimate_mode, fee_rate, options); })) {
        if (!options.isObject() || !options.exists("fee_rate")) __builtin_trap();
        // A target always comes with a named mode, and a named mode with a target.
        if (options["conf_target"].isNull() == NamesAMode(options["estimate_mode"])) __builtin_trap();
    }

    UniValue weights_options{values[3].isObject() ? values[3] : UniValue{UniValue::VOBJ}};
    const size_t keys_before{weights_options.size()};
    if (Accepts([&] { CopyInputWeightsToOptions(values[4], weights_options); })) {
        if (weights_options.size() > keys_before + 1) __builtin_trap();
        if (weights_options.exists("input_weights") && !weights_options["input_weights"].isArray()) __builtin_trap();
    }

    // The destination texts: the keys and string values of the fifth value.
    std::vector<std::string> destinations;
    if (values[4].isObject()) destinations = values[4].getKeys();
    if (values[4].isArray()) {
        for (const UniValue& v : values[4].getValues()) destinations.push_back(v.isStr() ? v.get_str() : v.write());
    }
    std::set<int> positions;
    if (Accepts([&] { positions = ParseSubtractFeePositions(values[3], destinations); })) {
        for (int p : positions) {
            if (p < 0 || static_cast<size_t>(p) >= destinations.size()) __builtin_trap();
        }
        const size_t elements{values[3].isNull() ? 0 : values[3].size()};
        if (positions.size() != elements) __builtin_trap();
    }
    return 0;
}
