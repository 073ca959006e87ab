// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/transactionrecord.h>

#include <interfaces/wallet.h>
#include <key_io.h>
#include <primitives/value_out.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/overflow.h>

#include <algorithm>
#include <optional>
#include <variant>

// Turns a wallet transaction into history rows and keeps their status and display texts.
// fromWalletTx sets amounts and addresses but no status; updateStatus fills that in for a given
// block hash, and needsStatusUpdate tells when it has gone stale. The texts are made on first
// reading and cached in mutable members, so even const readers write to the record. The date key
// embeds the sort key made by updateStatus and is rebuilt when that changes.
bool TransactionRecord::isShown(const interfaces::WalletTx&)
{
    return true;
}

// An output that the wallet pays to itself, and that is not change, gives two rows with the same
// outputIndex: one sent, one received.
QList<TransactionRecord> TransactionRecord::fromWalletTx(const interfaces::WalletTx& wtx)
{
    QList<TransactionRecord> parts;
    if (!wtx.transaction) return parts;
    const CTransaction& tx{*wtx.transaction};
    const uint256 hash{tx.GetHash().ToUint256()};
    const int64_t time{wtx.time};
    // Lookups of missing keys must not add entries to the caller's snapshot.
    interfaces::WalletValueMap value_map{wtx.value_map};
    auto value_of = [&](const std::string& key) -> std::string {
        const auto it{value_map.find(key)};
        return it == value_map.end() ? std::string{} : it->second;
    };

    unsigned int from_me{TransactionOwnership::SPENDABLE};
    bool any_from_me{false};
    bool involves_watch_only{false};
    if (wtx.is_coinbase) {
        from_me = 0;
    } else {
        for (const unsigned int ownership : wtx.input_ownership) {
            // The minimum drops to 0 as soon as one input is foreign. Ownerships 2 and 1 give 1,
            // so the wallet is the payer; 2 and 0 give 0 with any_from_me set, the mixed case
            // below; 0 and 0 leave a plain receipt.
            from_me = std::min(from_me, ownership);
            if (ownership & TransactionOwnership::WATCH_ONLY) involves_watch_only = true;
            if (ownership != 0) any_from_me = true;
        }
        if (from_me == 0 && any_from_me) {
            TransactionRecord mixed{hash, time};
            mixed.type = TransactionRecordType::Other;
            // The net change goes into debit alone, as credit stays 0 and net() adds the two: a
            // debit of 50 and a credit of 20 give -30.
            mixed.debit = wtx.credit - wtx.debit;
            mixed.involvesWatchOnly = involves_watch_only;
            parts.append(mixed);
            return parts;
        }
    }

    for (const unsigned int ownership : wtx.output_ownership) {
        if (ownership & TransactionOwnership::WATCH_ONLY) involves_watch_only = true;
    }
    // The debit is summed exactly past the money range (a payment of a damaged wallet file's coins
    // may spend more than it), and so are the outputs. An output value outside the range leaves the
    // fee unknown: the rows then show the outputs' own values and no fee.
    const std::optional<CAmount> value_out{ValueOutPastRange(tx)};
    // Used only when the wallet is the payer, and charged whole to the first output that isn't
    // change. With inputs of 100, a payment of 60 and change of 39, the fee is 1 and the payment's
    // row shows -61.
    CAmount fee{value_out ? wtx.debit - *value_out : 0};

    for (size_t i = 0; i < tx.vout.size(); ++i) {
        const CTxOut& txout{tx.vout[i]};
        const OutputDestination& dest{i < wtx.output_destination.size() ? wtx.output_destination[i]
                                                                         : OutputDestination{CNoDestination{}}};
        if (from_me != 0) {
            // Skips the received row as well, so change leaves no trace in the history.
            if (i < wtx.output_is_change.size() && wtx.output_is_change[i]) continue;
            TransactionRecord sent{hash, time};
            sent.outputIndex = static_cast<int>(i);
            sent.involvesWatchOnly = involves_watch_only;
            if (!std::holds_alternative<CNoDestination>(dest)) {
                sent.type = TransactionRecordType::SentToAddress;
                sent.address = DestinationToAddress(dest);
            } else {
                sent.type = TransactionRecordType::SentToOther;
                sent.address = value_of("to");
            }
            CAmount value{txout.nValue};
            if (fee > 0) {
                value += fee;
                fee = 0;
            }
            // A forged output may hold the most negative value, which has no negation.
            sent.debit = SubtractSaturating(CAmount{0}, value);
            parts.append(sent);
        }
        const unsigned int ownership{i < wtx.output_ownership.size() ? wtx.output_ownership[i] : 0};
        if (ownership != 0) {
            TransactionRecord received{hash, time};
            received.outputIndex = static_cast<int>(i);
            received.credit = txout.nValue;
            // Judged by this output alone, whereas a sent row is marked when any input or output
            // is watch-only.
            received.involvesWatchOnly = (ownership & TransactionOwnership::WATCH_ONLY) != 0;
            const unsigned int address_ownership{
                i < wtx.output_destination_ownership.size() ? wtx.output_destination_ownership[i] : 0};
            if (address_ownership != 0) {
                received.type = TransactionRecordType::ReceivedWithAddress;
                received.address = DestinationToAddress(dest);
            } else {
                // The output is the wallet's but its address isn't, so the sender's text stored
                // with the transaction stands in for the address.
                received.type = TransactionRecordType::ReceivedFromOther;
                received.address = value_of("from");
            }
            // Overrides the type only; the address chosen above stays.
            if (wtx.is_coinbase) received.type = TransactionRecordType::Mined;
            parts.append(received);
        }
    }
    return parts;
}

void TransactionRecord::updateStatus(const interfaces::WalletTxStatusView& wtx_status, const uint256& block_hash)
{
    // Last part of the sort key, which puts the sent row (2) before the received row (3) of the
    // same output. The zero padding lets text order follow number order: height 120, time
    // 1700000000, output 1, sent, gives 0000000120-0-1700000000-001-2.
    int type_rank{9};
    switch (type) {
    case TransactionRecordType::SentToAddress:
    case TransactionRecordType::SentToOther: type_rank = 2; break;
    case TransactionRecordType::ReceivedWithAddress:
    case TransactionRecordType::ReceivedFromOther: type_rank = 3; break;
    case TransactionRecordType::Other:
    case TransactionRecordType::Mined: break;
    }
    status.sortKey = tinyformat::formatString("%010d-%01d-%010u-%03d-%d", wtx_status.block_height, wtx_status.is_coinbase ? 1 : 0,
                                 wtx_status.time_received, outputIndex, type_rank);
    status.countsForBalance = wtx_status.is_trusted && wtx_status.blocks_until_mature <= 0;
    status.depth = wtx_status.depth;
    status.tipHash = block_hash;

    if (type == TransactionRecordType::Mined) {
        if (wtx_status.blocks_until_mature > 0) {
            if (wtx_status.is_confirmed) {
                status.state = TransactionState::Immature;
                // Written on this branch alone, so it has meaning only while the state is
                // Immature.
                status.maturesIn = wtx_status.blocks_until_mature;
            } else {
                status.state = TransactionState::NotAccepted;
            }
        } else {
            status.state = TransactionState::Confirmed;
        }
    } else if (status.depth < 0) {
        status.state = TransactionState::Conflicted;
    } else if (status.depth == 0) {
        // Abandonment counts only at depth 0; a transaction with a positive depth is shown by its
        // confirmations.
        status.state = wtx_status.is_abandoned ? TransactionState::Abandoned : TransactionState::Unconfirmed;
    } else if (wtx_status.is_confirmation_assumed) {
        status.state = TransactionState::ConfirmationAssumed;
    } else if (status.depth < RECOMMENDED_CONFIRMATIONS) {
        status.state = TransactionState::Confirming;
    } else {
        status.state = TransactionState::Confirmed;
    }
    status.needsUpdate = false;
}

bool TransactionRecord::needsStatusUpdate(const uint256& block_hash) const
{
    // A new record's tipHash is null, so a null argument would match it and pass off a status
    // never computed as current.
    Assert(!block_hash.IsNull());
    return status.tipHash != block_hash || status.needsUpdate;
}

const QString& TransactionRecord::txIdText() const
{
    if (m_txid_text.isNull()) m_txid_text = QString::fromStdString(hash.ToString());
    return m_txid_text;
}

const QString& TransactionRecord::addressText() const
{
    // The empty literal gives a string that is empty but not null, so a row without an address
    // counts as cached too.
    if (m_address_text.isNull()) m_address_text = address.empty() ? QString{""} : QString::fromStdString(address);
    return m_address_text;
}

const QString& TransactionRecord::dateSortKey() const
{
    // Time leads the key, and the status key orders rows of the same second.
    if (m_date_key.isNull() || m_date_key_status != status.sortKey) {
        m_date_key = QString::fromStdString(tinyformat::formatString("%020s-%s", time, status.sortKey));
        m_date_key_status = status.sortKey;
    }
    return m_date_key;
}
