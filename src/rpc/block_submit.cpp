// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/block_submit.h>

#include <chain.h>
#include <consensus/validation.h>
#include <core_read.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <rpc/protocol.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <sync.h>
#include <util/check.h>
#include <validation.h>
#include <validationinterface.h>

#include <memory>
#include <vector>

UniValue BlockStateToBip22Result(const BlockValidationState& state)
{
    if (state.IsValid()) return UniValue::VNULL;
    if (state.IsError()) throw MakeJSONRPCError(VERIFY_FAILED, state.ToString());
    const std::string& reason{state.GetRejectReason()};
    return reason.empty() ? UniValue{"rejected"} : UniValue{reason};
}

namespace {

/** Catches validation's verdict on one block while it is being processed. */
class submitblock_StateCatcher final : public CValidationInterface
{
public:
    const uint256 m_hash;
    bool m_found{false};
    BlockValidationState m_state;

    explicit submitblock_StateCatcher(const uint256& hash) : m_hash{hash} {}

protected:
    void BlockChecked(const CBlock& block, const BlockValidationState& state) override
    {
        if (block.GetHash() != m_hash) return;
        m_found = true;
        m_state = state;
    }
};

} // namespace

RPCHelpMan submitblock()
{
    return RPCHelpMan{
        "submitblock",
        "\nAttempts to submit new block to network.\nSee https://bips.dev/22/ "
        "for the full protocol.\n",
        {
            {"hexdata", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "the hex-encoded block data to submit"},
            {"dummy", RPCArg::Type::STR, RPCArg::DefaultText{"ignored"},
             "dummy value, for compatibility with BIP22. This value is ignored."},
        },
        {
            RPCResult{"If the block was accepted", RPCResult::Type::NONE, "", ""},
            RPCResult{"Otherwise", RPCResult::Type::STR, "", "According to BIP22"},
        },
        RPCHelpExamples{CliHelpExample("submitblock", "\"mydata\"") + RpcHelpExample("submitblock", "\"mydata\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            auto block_out{std::make_shared<CBlock>()};
            CBlock& block{*block_out};
            if (!DecodeHexBlock(block, uv::GetStr(request.params[0]))) {
                throw MakeJSONRPCError(DECODE_FAILED, "Block decode failed");
            }
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            {
                LOCK(::cs_main);
                const CBlockIndex* pindex{chainman.m_blockman.LookupBlockIndex(block.hashPrevBlock)};
                if (pindex) chainman.FillWitnessReservedValue(block, pindex);
            }

            ValidationSignals* const signals{CHECK_NONFATAL(chainman.m_options.signals)};
            auto catcher{std::make_shared<submitblock_StateCatcher>(block.GetHash())};
            signals->RegisterSharedValidationInterface(catcher);
            bool new_block{false};
            const bool accepted{chainman.ProcessNewBlock(block_out, /*force_processing=*/true, /*min_pow_checked=*/true, &new_block)};
            signals->UnregisterSharedValidationInterface(catcher);
            if (!new_block && accepted) return "duplicate";
            if (!catcher->m_found) return "inconclusive";
            return BlockStateToBip22Result(catcher->m_state);
        },
    };
}

RPCHelpMan submitheader()
{
    return RPCHelpMan{
        "submitheader",
        "\nDecode the given hexdata as a header and submit it as a candidate chain tip if valid.\nThrows when the header "
        "is invalid.\n",
        {{"hexdata", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "the hex-encoded block header data"}},
        RPCResult{RPCResult::Type::NONE, "", "None"},
        RPCHelpExamples{CliHelpExample("submitheader", "\"aabbcc\"") + RpcHelpExample("submitheader", "\"aabbcc\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CBlockHeader header;
            if (!DecodeHexHeader(header, uv::GetStr(request.params[0]))) {
                throw MakeJSONRPCError(DECODE_FAILED, "Block header decode failed");
            }
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            {
                LOCK(::cs_main);
                if (!chainman.m_blockman.LookupBlockIndex(header.hashPrevBlock)) {
                    throw MakeJSONRPCError(VERIFY_FAILED, "Must submit previous header (" + header.hashPrevBlock.GetHex() + ") first");
                }
            }
            BlockValidationState state;
            chainman.ProcessNewBlockHeaders({&header, 1}, /*min_pow_checked=*/true, state);
            if (state.IsValid()) return UniValue::VNULL;
            if (state.IsError()) throw MakeJSONRPCError(VERIFY_FAILED, state.ToString());
            throw MakeJSONRPCError(VERIFY_FAILED, state.GetRejectReason());
        },
    };
}
