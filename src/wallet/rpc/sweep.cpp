// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// sweepprivkeys: the funds of foreign private keys moved into the wallet. The command sits in the
// node's blockchain table but needs the wallet, so it is built with the wallet's commands.

#include <wallet/rpc/spend.h>
#include <wallet/rpc/sweep.h>

#include <addresstype.h>
#include <chainparams.h>
#include <common/messages.h>
#include <coins.h>
#include <interfaces/chain.h>
#include <interfaces/wallet_loader.h>
#include <key.h>
#include <key_io.h>
#include <node/context.h>
#include <node/transaction.h>
#include <policy/dust.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <rpc/blockchain_utxo.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/taproot.h>
#include <sync.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <univalue.h>
#include <util/check.h>
#include <validation.h>
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace wallet {

void AddSweepKey(const CKey& key, std::set<CScript>& scripts, FlatSigningProvider& provider)
{
    const CPubKey pubkey{key.DerivePublicKey()};
    CHECK_NONFATAL(key.VerifyPubKey(pubkey));
    const CKeyID id{pubkey.GetKeyId()};
    provider.m_keys.emplace(id, key);
    provider.m_pubkeys.emplace(id, pubkey);
    const auto add{[&](const CScript& script) {
        if (!script.empty()) scripts.insert(script);
    }};
    add(DestinationToScript(PKHash{pubkey}));
    add(DestinationToScript(PubKeyDestination{pubkey}));
    if (!pubkey.IsCompressed()) return;

    const CScript witness{DestinationToScript(WitnessV0KeyHash{id})};
    add(witness);
    add(DestinationToScript(ScriptHash{witness}));
    provider.m_scripts.emplace(ComputeScriptId(witness), witness);

    const XOnlyPublicKey internal{pubkey.bytes().subspan<1, XOnlyPublicKey::SIZE>()};
    if (!internal.IsFullyValid() || !internal.ApplyTapTweak(/*merkle_root=*/nullptr)) return;
    TaprootBuilder builder;
    builder.FinishTree(internal);
    const WitnessV1Taproot output{builder.OutputDestination()};
    add(DestinationToScript(output));
    provider.m_taproot_trees.emplace(XOnlyPublicKey{output}, builder);
}

SweepFeeOutcome SignSweepWithFee(CMutableTransaction& tx, const std::vector<CTxOut>& spent, CAmount total,
                                 const SigningProvider& provider, const CFeeRate& dust_fee,
                                 const std::function<CAmount(int64_t vsize)>& fee_for_size)
{
    CHECK_NONFATAL(tx.vout.size() == 1 && tx.vin.size() == spent.size());
    const bool unified{UseUnifiedSighashForSigning()};
    while (true) {
        if (IsDustOutput(tx.vout[0], dust_fee)) return SweepFeeOutcome::DUST;
        PrecomputedTransactionData txdata;
        // Nothing is signed yet, so the hashes every input kind may need are made up front.
        txdata.Prepare(tx, std::vector<CTxOut>{spent}, /*force=*/true);
        for (size_t n = 0; n < tx.vin.size(); ++n) {
            MutableTransactionSignatureCreator creator{tx, static_cast<unsigned int>(n), spent[n].nValue, &txdata,
                                                       SIGHASH_ALL};
            creator.m_hash_mode = unified ? SigningHashMode::UNIFIED : SigningHashMode::LEGACY;
            SigningData sigdata;
            if (!ProduceInputSignature(provider, creator, spent[n].scriptPubKey, sigdata)) {
                return SweepFeeOutcome::SIGN_FAILED;
            }
            ApplySigningDataToInput(tx.vin[n], sigdata);
        }
        const int64_t vsize{TransactionVirtualSize(CTransaction{tx}, /*sigop_cost=*/0, DEFAULT_BYTES_PER_SIGOP)};
        const CAmount fee{fee_for_size(vsize)};
        if (total - tx.vout[0].nValue >= fee) return SweepFeeOutcome::DONE;
        // Signature sizes vary: the fee is recomputed from the transaction signed at the new value.
        tx.vout[0].nValue = total - fee;
    }
}

RPCHelpMan sweepprivkeys()
{
    return RPCHelpMan{
        "sweepprivkeys",
        "Sends vessaros controlled by private key to specified destinations.",
        {
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::REQUIRED, "",
             {
                 {"privkeys", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "An array of WIF private key(s)",
                  {
                      {"privkey", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, ""},
                  }},
                 {"label", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "Label for received vessaros"},
             },
             RPCArgDisplayOptions{.oneline_description = "options"}},
        },
        RPCResult{RPCResult::Type::STR_HEX, "", "The transaction id."},
        RPCHelpExamples{CliHelpExample("sweepprivkeys", "'{\"privkeys\": [\"privkey\"]}'") +
                        RpcHelpExample("sweepprivkeys", "{\"privkeys\": [\"privkey\"]}")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            // Without a wallet loader (-disablewallet) the node has no wallet commands at all, and
            // this one answers as they do.
            if (!node.wallet_loader || !node.wallet_loader->walletContext()) {
                throw MakeJSONRPCError(METHOD_NOT_FOUND, "Method not found");
            }
            JSONRPCRequest wallet_request{request};
            // The copy holds the private keys' texts: wiped when the call ends, as the request is.
            const uv::TextsWipedOnExit wipe{wallet_request.params};
            node.wallet_loader->setRequestContext(wallet_request.context);
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(wallet_request)};
            CHECK_NONFATAL(wallet);

            std::set<CScript> scripts;
            FlatSigningProvider provider;
            std::string label;
            const UniValue& options{request.params[0]};
            for (const std::string& member : uv::GetKeys(options)) {
                const UniValue& value{options[member]};
                if (member == "privkeys") {
                    for (const UniValue& text : uv::GetValues(uv::GetArray(value))) {
                        const CKey key{ParseWifPrivateKey(uv::GetStr(text))};
                        if (!key.IsValid()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid private key encoding");
                        AddSweepKey(key, scripts, provider);
                    }
                } else if (member == "label") {
                    label = ParseLabelValue(value);
                } else {
                    throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Unrecognised option '%s'", member));
                }
            }

            DestinationReservation reservation{*wallet,
                                               WITH_LOCK(wallet->m_wallet_mutex,
                                                         return wallet->ChooseChangeOutputType(wallet->m_changetype, {}))};
            OutputDestination destination;
            {
                LOCK(wallet->m_wallet_mutex);
                util::Result<OutputDestination> reserved{reservation.ReserveFromPool(/*internal=*/false)};
                if (!reserved) throw MakeJSONRPCError(KEYPOOL_EXHAUSTED, util::ErrorString(reserved).original);
                destination = *reserved;
            }

            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            std::map<COutPoint, Coin> coins;
            std::unique_ptr<CCoinsViewCursor> cursor;
            {
                LOCK(cs_main);
                if (node.mempool) node.mempool->FindScriptPubKey(scripts, coins);
                Chainstate& chainstate{chainman.GetActiveChainstate()};
                chainstate.ForceFlushStateToDisk();
                cursor = chainstate.CoinsDB().Cursor();
                CHECK_NONFATAL(cursor, "pcursor");
            }
            std::atomic<int> progress{0};
            const std::atomic<bool> never_abort{false};
            int64_t count{0};
            if (!FindScriptPubKey(progress, never_abort, count, *cursor, scripts, coins, node.rpc_interruption_point)) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "UTXO FindScriptPubKey failed");
            }
            // A cache resize, which holds the main lock, waits for the cursor: it must be gone before
            // the broadcast below takes that lock.
            cursor.reset();

            CMutableTransaction tx;
            tx.version = 2;
            tx.nLockTime = 0;
            std::vector<CTxOut> spent;
            CAmount total{0};
            for (const auto& [outpoint, coin] : coins) {
                tx.vin.emplace_back(outpoint, CScript{}, CTxIn::SEQUENCE_FINAL);
                spent.push_back(coin.out);
                total += coin.out.nValue;
            }
            if (total == 0) throw MakeJSONRPCError(FUNDS_TOO_LOW, "No value to sweep");
            tx.vout.emplace_back(total, DestinationToScript(destination));

            const CoinControl coin_control;
            const SweepFeeOutcome outcome{SignSweepWithFee(
                tx, spent, total, provider, wallet->chain().relayDustFee(), [&](int64_t vsize) {
                    return GetWalletMinimumFeeRate(*wallet, coin_control).FeeForSize(static_cast<uint32_t>(vsize));
                })};
            if (outcome == SweepFeeOutcome::DUST) throw MakeJSONRPCError(REJECTED, "Swept value would be dust");
            if (outcome == SweepFeeOutcome::SIGN_FAILED) throw MakeJSONRPCError(GENERAL_FAILURE, "Failed to sign");

            const CTransactionRef sweep{MakeTransactionRef(std::move(tx))};
            std::string error;
            const TransactionError result{node::BroadcastTransaction(node, sweep, error, wallet->m_maxtxfee,
                                                                     /*relay=*/true, /*wait_callback=*/true)};
            // The label is written once the sweep is out: the wallet never deletes the address-book
            // entry of one of its own addresses, so a label written first would outlive a refusal.
            if (result != TransactionError::NO_ERROR) throw MakeTransactionRPCError(result, error);
            // The sweep is out already: a refused label must not make the caller sweep again.
            if (!wallet->SetAddressBookEntry(destination, label, AddressPurpose::RECEIVE)) {
                wallet->WalletLogPrintf("Error: the label of the sweep's address could not be written\n");
            }
            reservation.KeepReservedKey();
            return sweep->GetHash().GetHex();
        },
    };
}

const CRPCCommand& SweepPrivKeysCommand()
{
    static const CRPCCommand command{"wallet", &sweepprivkeys};
    return command;
}

} // namespace wallet
