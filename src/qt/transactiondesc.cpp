// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/transactiondesc.h>

#include <coins.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <policy/policy.h>
#include <primitives/value_out.h>
#include <qt/guiutil.h>
#include <qt/transactionrecord.h>
#include <util/overflow.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace {
// Builds the HTML text of a transaction's details for the wallet view. htmlDescription reads the
// transaction, its status and its order form from the wallet in one call, then appends line after
// line to one string: status, date, parties, amounts, messages, sizes and, with logging categories
// on, a debug part. The amounts take one of three ways: a coinbase without credit, a net gain, or
// everything else, where the ownership of inputs and outputs decides what is listed. Text from the
// wallet's stored values, labels and payment requests goes through GUIUtil::EscapeHtml before it
// joins the markup. ExtractMerchantName works on raw request bytes and uses no wallet state.
constexpr std::string_view PKI_SHA256{"\x12\x0bx509+sha256"};
constexpr std::string_view PKI_SHA1{"\x12\x09x509+sha1"};
constexpr std::string_view COMMON_NAME_OID{"\x06\x03\x55\x04\x03"};
constexpr unsigned char DER_PRINTABLE_STRING{0x13};
constexpr unsigned char DER_UTF8_STRING{0x0c};

// Label and value are inserted as markup, so a caller must escape free text first; amounts arrive
// as finished HTML and must not be escaped again.
QString Labelled(const QString& label, const QString& value)
{
    return "<b>" + label + ":</b> " + value + "<br>";
}

QString LabelledBlock(const QString& label, const QString& value)
{
    return "<br><b>" + label + ":</b><br>" + value + "<br>";
}

//! A key counts only when it is there with a non-empty value.
const std::string* ValueOf(const interfaces::WalletValueMap& value_map, const std::string& key)
{
    // The pointer leads into the map itself, so it may be used only while that map lives and is
    // unchanged. Treating an empty value as absent lets callers test presence and content with one
    // null check.
    const auto it{value_map.find(key)};
    return it == value_map.end() || it->second.empty() ? nullptr : &it->second;
}

// The label comes back escaped and with a trailing space, ready to stand before an address. With
// no entry or an empty label the result is empty, so callers can prepend it unconditionally.
QString LabelFor(interfaces::Wallet& wallet, const OutputDestination& dest)
{
    std::string label;
    if (wallet.getAddressBookData(dest, &label, nullptr, nullptr) && !label.empty()) {
        return GUIUtil::EscapeHtml(label) + " ";
    }
    return {};
}
} // namespace

// Finds the name by scanning for byte patterns, without parsing the request or checking a
// signature. A request must hold one of the two PKI type markers. On false, merchant is left
// untouched; a stated length of zero returns true with an empty name.
bool ExtractMerchantName(std::string_view payment_request, QString& merchant)
{
    const std::string_view bytes{payment_request};
    if (bytes.find(PKI_SHA256) == std::string_view::npos && bytes.find(PKI_SHA1) == std::string_view::npos) return false;
    // In an X.509 certificate the issuer comes before the subject. The first common name is
    // therefore taken as the issuer's and skipped, and the second as the merchant's. A request
    // with only one yields nothing.
    const size_t issuer{bytes.find(COMMON_NAME_OID)};
    if (issuer == std::string_view::npos) return false;
    const size_t after_issuer{issuer + COMMON_NAME_OID.size()};
    if (after_issuer >= bytes.size()) return false;
    const size_t subject{bytes.find(COMMON_NAME_OID, after_issuer)};
    if (subject == std::string_view::npos) return false;
    // Tag and length must both lie inside the request; only a short-form length (below 0x80)
    // states a name, and that name must end inside the request too.
    const size_t tag_pos{subject + COMMON_NAME_OID.size()};
    // tag_pos is at most bytes.size(), because the pattern was found right before it, so the
    // unsigned subtraction cannot wrap.
    if (bytes.size() - tag_pos < 2) return false;
    const auto tag{static_cast<unsigned char>(bytes[tag_pos])};
    if (tag != DER_PRINTABLE_STRING && tag != DER_UTF8_STRING) return false;
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise be negative
    // and pass the length check below.
    const auto length{static_cast<unsigned char>(bytes[tag_pos + 1])};
    if (length >= 0x80) return false;
    const size_t name_pos{tag_pos + 2};
    // Compared as bytes left rather than as a sum. In 100 bytes with the second pattern at 60, the
    // tag is at 65 and the name at 67, leaving 33 bytes: a length of 33 is accepted, 34 is
    // refused.
    if (bytes.size() - name_pos < length) return false;
    const std::string_view name{bytes.substr(name_pos, length)};
    merchant = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    return true;
}

QString TransactionDesc::statusText(const interfaces::WalletTxStatusView& status, bool in_mempool)
{
    const int depth{status.depth};
    // A negative depth counts the confirmations of the conflicting transaction: -3 is shown as 3.
    if (depth < 0) return tr("conflicted with a transaction with %1 confirmations").arg(-depth);
    if (depth == 0) {
        QString text{in_mempool ? tr("0/unconfirmed, in memory pool") : tr("0/unconfirmed, not in memory pool")};
        // Abandonment is mentioned only at depth 0; at other depths the flag is not read.
        if (status.is_abandoned) text += ", " + tr("abandoned");
        return text;
    }
    // An assumed confirmation is shown as unconfirmed however great the depth.
    if (depth < TransactionRecord::RECOMMENDED_CONFIRMATIONS || status.is_confirmation_assumed) {
        return tr("%1/unconfirmed").arg(depth);
    }
    return tr("%1 confirmations").arg(depth);
}

QString TransactionDesc::htmlDescription(interfaces::Node& node, interfaces::Wallet& wallet,
                                         const TransactionRecord& rec, VessaroUnit unit, const QFont& money_font)
{
    interfaces::WalletTxStatusView status;
    interfaces::WalletOrderForm order_form;
    bool in_mempool{false};
    int num_blocks{0};
    // Fills status, order_form and in_mempool along with the result. Everything below reads these
    // copies, so the call has to come first.
    const interfaces::WalletTx wtx{wallet.getWalletTxWithStatus(rec.hash, status, order_form, in_mempool, num_blocks)};

    const auto amount = [&](CAmount value, bool plus_sign = false) {
        return VessaroUnits::formatAmountHtmlWithUnit(money_font, unit, value, plus_sign,
                                                      VessaroUnits::DigitGrouping::GROUP_OVER_FOUR);
    };

    QString html;
    html.reserve(4000);
    html += "<html><font face='verdana, arial, helvetica, sans-serif'>";

    // removeprunedfunds takes transactions out of the wallet while their rows may still be listed:
    // without the transaction there are no amounts or sizes to show.
    if (!wtx.transaction) {
        html += tr("The wallet no longer holds this transaction.") + "<br>";
        html += Labelled(tr("Transaction ID"), rec.txIdText());
        html += "</font></html>";
        return html;
    }
    const CTransaction& tx{*wtx.transaction};
    // Positive when the wallet gained, negative when it paid. The sign chooses the branches for
    // the parties and the amounts below.
    const CAmount net{wtx.credit - wtx.debit};
    const interfaces::WalletValueMap& value_map{wtx.value_map};

    html += Labelled(tr("Status"), statusText(status, in_mempool));
    // A time of 0 means no known time and leaves the date blank.
    html += Labelled(tr("Date"), wtx.time ? GUIUtil::FormatDateTime(wtx.time) : QString{});

    // The first source that applies wins: generated coins, then a stored "from" value, then, for a
    // gain, the record's own address with an unknown sender.
    if (wtx.is_coinbase) {
        html += Labelled(tr("Source"), tr("Generated"));
    } else if (const std::string* from{ValueOf(value_map, "from")}) {
        html += Labelled(tr("From"), GUIUtil::EscapeHtml(*from));
    } else if (net > 0) {
        const OutputDestination dest{DecodeAddress(rec.address)};
        std::string label;
        unsigned int ownership{0};
        // The lines appear only if the address decodes and is in the address book; otherwise
        // neither party is shown here.
        if (IsValidDestination(dest) && wallet.getAddressBookData(dest, &label, &ownership, nullptr)) {
            html += Labelled(tr("From"), tr("unknown"));
            html += "<b>" + tr("To") + ":</b> " + GUIUtil::EscapeHtml(rec.address) + " (";
            html += ownership == TransactionOwnership::SPENDABLE ? tr("own address") : tr("watch-only");
            if (!label.empty()) html += ", " + tr("label") + ": " + GUIUtil::EscapeHtml(label);
            html += ")<br>";
        }
    }

    // Kept as a pointer because the output loop below tests it again: a stored recipient replaces
    // the addresses read from the scripts.
    const std::string* to{ValueOf(value_map, "to")};
    if (to) {
        html += "<b>" + tr("To") + ":</b> " + LabelFor(wallet, DecodeAddress(*to)) + GUIUtil::EscapeHtml(*to) + "<br>";
    }

    // A coinbase whose credit is still 0 would otherwise show no income, so its outputs are added
    // up one by one. The sum is shown with the blocks left to maturity if the block is confirmed,
    // and replaced by "not accepted" if not.
    if (wtx.is_coinbase && wtx.credit == 0) {
        CAmount unmatured{0};
        for (const CTxOut& txout : tx.vout) unmatured += wallet.outputCredit(txout, TransactionOwnership::ALL);
        html += "<b>" + tr("Credit") + ":</b> ";
        if (status.is_confirmed) {
            html += amount(unmatured) + " (" + tr("matures in %n more block(s)", "", status.blocks_until_mature) + ")";
        } else {
            html += "(" + tr("not accepted") + ")";
        }
        html += "<br>";
    } else if (net > 0) {
        html += Labelled(tr("Credit"), amount(net));
    } else {
        unsigned int from_ownership{TransactionOwnership::SPENDABLE};
        // The lowest value over the inputs, so a single input with ownership 0, one that is not
        // the wallet's, makes the result 0 and sends the transaction to the mixed branch. With no
        // entries the start value stays.
        for (const unsigned int ownership : wtx.input_ownership) from_ownership = std::min(from_ownership, ownership);
        unsigned int to_ownership{TransactionOwnership::SPENDABLE};
        for (const unsigned int ownership : wtx.output_ownership) to_ownership = std::min(to_ownership, ownership);

        if (from_ownership != 0) {
            if (from_ownership & TransactionOwnership::WATCH_ONLY) html += Labelled(tr("From"), tr("watch-only"));
            for (size_t i = 0; i < tx.vout.size(); ++i) {
                const CTxOut& txout{tx.vout[i]};
                // An output without an entry in the list counts as not owned, which also guards
                // the index.
                const unsigned int ownership{i < wtx.output_ownership.size() ? wtx.output_ownership[i] : 0};
                // Change of a transaction the wallet paid in full.
                if (ownership == TransactionOwnership::SPENDABLE && from_ownership == TransactionOwnership::SPENDABLE) continue;
                OutputDestination dest;
                // A script that has no address gets no recipient line, but its amount is still
                // listed below.
                if (!to && ScriptToDestination(txout.scriptPubKey, dest)) {
                    html += "<b>" + tr("To") + ":</b> " + LabelFor(wallet, dest) +
                            GUIUtil::EscapeHtml(DestinationToAddress(dest));
                    if (ownership == TransactionOwnership::SPENDABLE) {
                        html += " (" + tr("own address") + ")";
                    } else if (ownership & TransactionOwnership::WATCH_ONLY) {
                        html += " (" + tr("watch-only") + ")";
                    }
                    html += "<br>";
                }
                // Negating directly would overflow for the lowest 64-bit value, which has no
                // positive counterpart; the saturating form yields the largest amount instead.
                html += Labelled(tr("Debit"), amount(SubtractSaturating(CAmount{0}, txout.nValue)));
                // Reached by an owned output only if the skip above did not apply, as with
                // watch-only ones. The amount went out and came back, so both lines are shown.
                if (ownership != 0) html += Labelled(tr("Credit"), amount(txout.nValue));
            }
            // Nonzero only if every listed output is owned, that is, a payment to the wallet
            // itself. The change is taken off first: a credit of 100 with 30 change shows -70 and
            // 70.
            if (to_ownership != 0) {
                const CAmount value{wtx.credit - wtx.change};
                html += Labelled(tr("Total debit"), amount(-value));
                html += Labelled(tr("Total credit"), amount(value));
            }
            // An output value outside the money range leaves the fee unknown: no fee line then.
            const std::optional<CAmount> value_out{ValueOutPastRange(tx)};
            // What the inputs brought in and the outputs did not pay out: a debit of 50000 with
            // outputs of 49000 gives 1000, shown as -1000. This holds because all inputs are the
            // wallet's in this branch.
            const CAmount fee{value_out ? wtx.debit - *value_out : 0};
            if (fee > 0) html += Labelled(tr("Transaction fee"), amount(-fee));
        } else {
            // Some inputs belong to others, so only the wallet's own inputs and outputs are
            // listed. No fee is worked out, since the debit does not cover all inputs.
            for (size_t i = 0; i < tx.vin.size(); ++i) {
                if (i < wtx.input_ownership.size() && wtx.input_ownership[i] != 0) {
                    html += Labelled(tr("Debit"), amount(-wallet.inputDebit(tx.vin[i], TransactionOwnership::ALL)));
                }
            }
            for (size_t i = 0; i < tx.vout.size(); ++i) {
                if (i < wtx.output_ownership.size() && wtx.output_ownership[i] != 0) {
                    html += Labelled(tr("Credit"), amount(wallet.outputCredit(tx.vout[i], TransactionOwnership::ALL)));
                }
            }
        }
    }

    // The explicit plus sign marks a gain; a loss carries its minus from the value.
    html += Labelled(tr("Net amount"), amount(net, /*plus_sign=*/true));

    if (const std::string* message{ValueOf(value_map, "message")}) {
        html += LabelledBlock(tr("Message"), GUIUtil::EscapeHtml(*message, /*multi_line=*/true));
    }
    if (const std::string* comment{ValueOf(value_map, "comment")}) {
        html += LabelledBlock(tr("Comment"), GUIUtil::EscapeHtml(*comment, /*multi_line=*/true));
    }

    html += Labelled(tr("Transaction ID"), rec.txIdText());
    html += "<b>" + tr("Transaction total size") + ":</b> " + QString::number(tx.ComputeTotalSize()) + " bytes<br>";
    html += "<b>" + tr("Transaction virtual size") + ":</b> " +
            QString::number(TransactionVirtualSize(tx, /*sigop_cost=*/0, /*bytes_per_sigop=*/0)) + " bytes<br>";
    html += Labelled(tr("Output index"), QString::number(rec.getOutputIndex()));

    // The form is a list of pairs, so a repeated key gives one block for each entry; keys other
    // than these two are passed over.
    for (const auto& [key, value] : order_form) {
        if (key == "Message") {
            html += LabelledBlock(tr("Message"), GUIUtil::EscapeHtml(value, /*multi_line=*/true));
        } else if (key == "PaymentRequest") {
            QString merchant;
            if (ExtractMerchantName(value, merchant)) {
                // The name is taken from the request as it stands, so the text says that the
                // certificate was not verified. Escaping follows the substitution and so covers
                // the name.
                html += Labelled(tr("Merchant"), GUIUtil::EscapeHtml(tr("%1 (Certificate was not verified)").arg(merchant)));
            }
        }
    }

    if (wtx.is_coinbase) {
        html += "<br>" +
                tr("Generated coins must mature %1 blocks before they can be spent. When you generated this block, it "
                   "was broadcast to the network to be added to the block chain. If it fails to get into the chain, its "
                   "state will change to \"not accepted\" and it won't be spendable. This may occasionally happen if "
                   "another node generates a block within a few seconds of yours.")
                    .arg(QString{"4321"}) +
                "<br>";
    }

    // Shown while at least one logging category is on. The wallet's inputs and outputs are listed
    // again here whichever branch was taken above, with ownership asked afresh from the wallet.
    if (node.getLogCategories() != 0) {
        html += "<hr><br>" + tr("Debug information") + "<br><br>";
        for (const CTxIn& txin : tx.vin) {
            if (wallet.inputOwnership(txin) != 0) {
                html += Labelled(tr("Debit"), amount(-wallet.inputDebit(txin, TransactionOwnership::ALL)));
            }
        }
        for (const CTxOut& txout : tx.vout) {
            if (wallet.outputOwnership(txout) != 0) {
                html += Labelled(tr("Credit"), amount(wallet.outputCredit(txout, TransactionOwnership::ALL)));
            }
        }
        // Escaped as multi-line text, since the dump spans several lines.
        html += "<br><b>" + tr("Transaction") + ":</b><br>" + GUIUtil::EscapeHtml(tx.ToString(), /*multi_line=*/true);
        html += "<br><b>" + tr("Inputs") + ":</b><ul>";
        for (const CTxIn& txin : tx.vin) {
            // Inputs for which the node returns no coin are left out, so this list can be shorter
            // than the transaction's inputs. That is usual once the transaction is in a block, as
            // its inputs are then spent.
            const std::optional<Coin> coin{node.findUnspentOutput(txin.prevout)};
            if (!coin) continue;
            html += "<li>";
            OutputDestination dest;
            if (ScriptToDestination(coin->out.scriptPubKey, dest)) {
                html += LabelFor(wallet, dest) + QString::fromStdString(DestinationToAddress(dest));
            }
            html += " " + tr("Amount") + "=" + amount(coin->out.nValue);
            // Ownership is a set of flags, so the two are tested separately and each gets its own
            // true or false.
            const unsigned int ownership{wallet.outputOwnership(coin->out)};
            html += " IsMine=" + ((ownership & TransactionOwnership::SPENDABLE) ? tr("true") : tr("false"));
            html += " IsWatchOnly=" + ((ownership & TransactionOwnership::WATCH_ONLY) ? tr("true") : tr("false"));
            html += "</li>";
        }
        html += "</ul>";
    }

    html += "</font></html>";
    return html;
}
