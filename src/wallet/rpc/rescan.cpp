// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/backup.h>

#include <interfaces/chain.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>

#include <optional>

namespace wallet {

// Rescans a range of blocks for wallet transactions and lets another call stop such a scan. The
// rescan reserves the wallet, checks the heights under the wallet mutex, gives that mutex up and
// then runs the long scan. The two calls meet only in the wallet's scanning and abort flags, so an
// abort is a request that the scan answers by ending with its abort status.
RPCHelpMan rescanblockchain()
{
    return RPCHelpMan{
        "rescanblockchain",
        "\nRescan the local blockchain for wallet related transactions.\nNote: Use \"getwalletinfo\" to query the "
        "scanning progress.\nThe rescan is significantly faster when used on a descriptor wallet\nand block filters "
        "are available (using startup option \"-blockfilterindex=1\").\n",
        {
            {"start_height", RPCArg::Type::NUM, RPCArg::Default{0}, "block height where the rescan should start"},
            {"stop_height", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
             "the last block height that should be scanned. If none is provided it will rescan up to the tip at return "
             "time of this call."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "start_height", "The block height where the rescan started (the requested height or 0)"},
                      {RPCResult::Type::NUM, "stop_height",
                       "The height of the last rescanned block. May be null in rare cases if there was a reorg and the "
                       "call didn't scan any blocks because they were already scanned in the background."},
                  }},
        RPCHelpExamples{CliHelpExample("rescanblockchain", "100000 120000") + RpcHelpExample("rescanblockchain", "100000, 120000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(pwallet);
            // Lets the wallet catch up with blocks already announced; the heights below are
            // checked against its last processed block.
            pwallet->WaitUntilChainNotificationsProcessed();
            WalletRescanReserver reserver{*pwallet};
            // Only one rescan may run per wallet. The reservation is made before the arguments are
            // read, so a second call is turned away even if its heights are wrong.
            if (!reserver.TryReserve(/*with_passphrase=*/true)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }
            // Held for the scan: the timed relock waits until it ends.
            LOCK(pwallet->m_master_key_mutex);
            int start_height{0};
            std::optional<int> stop_height;
            uint256 start_block;
            {
                // Covers only the checks and the lookup of the start block. The scope ends before
                // the scan, so the mutex is not held by this handler for its whole length.
                LOCK(pwallet->m_wallet_mutex);
                RequireUnlockedWallet(*pwallet);
                const int tip_height{pwallet->GetLastBlockHeight()};
                if (!request.params[0].isNull()) {
                    start_height = uv::GetInt32(request.params[0]);
                    // Both ends of the range count: with a tip at 500, heights 0 and 500 pass,
                    // while -1 and 501 are refused.
                    if (start_height < 0 || start_height > tip_height) {
                        throw MakeJSONRPCError(BAD_PARAMETER, "Invalid start_height");
                    }
                }
                if (!request.params[1].isNull()) {
                    stop_height = uv::GetInt32(request.params[1]);
                    if (*stop_height < 0 || *stop_height > tip_height) {
                        throw MakeJSONRPCError(BAD_PARAMETER, "Invalid stop_height");
                    }
                    // Equal heights pass and ask for a single block: 100 and 100 is accepted, 100
                    // and 99 is not. With no start given, the comparison is against 0.
                    if (*stop_height < start_height) {
                        throw MakeJSONRPCError(BAD_PARAMETER, "stop_height must be greater than start_height");
                    }
                }
                interfaces::Chain& chain{pwallet->chain()};
                // Asks for the blocks up front, so that a gap is reported with its likely cause
                // instead of surfacing in the middle of a scan.
                if (!chain.hasBlocks(pwallet->GetLastBlockHash(), start_height, stop_height)) {
                    const std::optional<int> prune_height{chain.havePruned() ? chain.getPruneHeight() : std::nullopt};
                    // The prune height itself counts as gone. With a prune height of 500, a start
                    // at 500 gets this error, while a start at 501 falls through to the other
                    // explanations.
                    if (prune_height && *prune_height >= start_height) {
                        throw MakeJSONRPCError(GENERAL_FAILURE, "Can't rescan beyond pruned data. Use RPC call "
                                                                "getblockchaininfo to determine your pruned height.");
                    }
                    if (chain.hasAssumedValidChain()) {
                        throw MakeJSONRPCError(GENERAL_FAILURE,
                                               "Failed to rescan unavailable blocks likely due to an in-progress "
                                               "assumeutxo background sync. Check logs or getchainstates RPC for "
                                               "assumeutxo background sync progress and try again later.");
                    }
                    throw MakeJSONRPCError(GENERAL_FAILURE,
                                           "Failed to rescan unavailable blocks, potentially caused by data "
                                           "corruption. If the issue persists you may want to reindex (see -reindex "
                                           "option).");
                }
                // Walks back from the wallet's last block, not from the node's tip, so the start
                // block lies on the chain the wallet has processed. The lookup fills start_block,
                // which the scan needs; a failure raises an internal error instead of scanning
                // from an unset hash.
                CHECK_NONFATAL(pwallet->chain().findAncestorByHeight(pwallet->GetLastBlockHash(), start_height,
                                                                     interfaces::FoundBlock().hash(start_block)),
                               "pwallet->chain().findAncestorByHeight(pwallet->GetLastBlockHash(), start_height, "
                               "FoundBlock().hash(start_block))");
            }
            // An empty stop_height is passed on as it is and leaves the scan without an upper
            // limit set here.
            const CWallet::ScanResult result{pwallet->ScanForWalletTransactions(
                start_block, start_height, stop_height, reserver, /*update=*/true, /*save_progress=*/false)};
            // Only success goes on to the reply; a failed or aborted scan becomes an error, so the
            // caller never takes a partial range for a full one.
            switch (result.status) {
            case CWallet::ScanResult::SCAN_SUCCESS:
                break;
            case CWallet::ScanResult::SCAN_FAILURE:
                throw MakeJSONRPCError(GENERAL_FAILURE, "Rescan failed. Potentially corrupted data files.");
            case CWallet::ScanResult::SCAN_USER_ABORT:
                throw MakeJSONRPCError(GENERAL_FAILURE, "Rescan aborted.");
            }
            UniValue response{UniValue::VOBJ};
            response.pushKV("start_height", start_height);
            // Null when the scan finished without scanning a block; start_height still reports the
            // requested value.
            response.pushKV("stop_height", result.last_scanned_block_height ? UniValue{*result.last_scanned_block_height}
                                                                           : UniValue{});
            return response;
        },
    };
}

// Takes no lock, because both flags are atomic, and so it can answer while a rescan is holding
// locks. It returns without waiting for the scan to stop.
RPCHelpMan abortrescan()
{
    return RPCHelpMan{
        "abortrescan",
        "\nStops current wallet rescan triggered by an RPC call, e.g. by an importprivkey call.\nNote: Use "
        "\"getwalletinfo\" to query the scanning progress.\n",
        {},
        RPCResult{RPCResult::Type::BOOL, "", "Whether the abort was successful"},
        RPCHelpExamples{"\nImport a private key\n" + CliHelpExample("importprivkey", "\"mykey\"") +
                        "\nAbort the running wallet rescan\n" + CliHelpExample("abortrescan", "") +
                        "\nAs a JSON-RPC call\n" + RpcHelpExample("abortrescan", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(pwallet);
            if (!pwallet->m_scanning.load() || pwallet->m_abort_rescan.load()) return false;
            // The exchange settles a race between two callers that both passed the check above:
            // the one that finds the old value false reports success, the other gets false.
            return !pwallet->m_abort_rescan.exchange(true);
        },
    };
}

} // namespace wallet
