// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_OPTIONSMODEL_H
#define VESSARO_QT_OPTIONSMODEL_H

#include <outputtype.h>
#include <qt/fontchoice.h>
#include <qt/vessarounits.h>

#include <QAbstractListModel>
#include <QFont>
#include <QString>
#include <QVariant>

#include <functional>
#include <string>
#include <utility>

#include <univalue.h>

class ArgsManager;
struct bilingual_str;
namespace interfaces {
class Node;
class Wallet;
} // namespace interfaces

/** How a proxy address is kept in the node settings: "host:port", or empty for no proxy. */
struct ProxyParts {
    bool is_set{false};
    QString host;
    QString port;
};

/** "127.0.0.1:9050". */
QString DefaultProxyAddress();
/** The host and port of a stored proxy text; the default parts (not set) for anything else. */
ProxyParts ParseProxyText(const QString& text);
ProxyParts ParseProxyText(const std::string& text);
/** "host:port" when set, else the empty text. */
std::string ProxyText(bool is_set, const QString& host, const QString& port);
/** The node's "prune" value for a check state (0 off, 1 manual, 2 automatic) and a size in MiB. */
UniValue MakePruneSetting(int state, int size_mib);

class OptionsModel;
/** The unit and font amounts are shown in: the options' display unit and its money font, or the
 *  base unit and a default font where a view runs without options. */
std::pair<VessaroUnit, QFont> AmountDisplayOf(const OptionsModel* options);

/**
 * Every user-adjustable option of the GUI and the node, as a one-column list model whose row is
 * the option id. Values live in the GUI settings store, the node's settings file and the
 * read-write configuration file; policy rows act on the running node at once.
 */
class OptionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using FontKind = ::FontKind;
    using FontChoice = ::FontChoice;

    enum OptionID : int {
        StartAtSystemStartup,
        ShowTrayIcon,
        MinimizeToTray,
        NetworkPort,
        MapPortUpnp,
        MapPortNatpmp,
        MinimizeOnClose,
        ProxyUse,
        ProxyIp,
        ProxyPort,
        ProxyUseTor,
        ProxyIpTor,
        ProxyPortTor,
        DisplayUnit,
        DisplayAddresses,
        ThirdPartyTxUrls,
        Language,
        FontForMoney,
        FontForQRCodes,
        PeersTabAlternatingRowColors,
        WalletRbf,
        CoinControlFeatures,
        SubFeeFromAmount,
        ThreadsScriptVerif,
        Prune,
        PruneSize,
        DatabaseCache,
        ExternalSignerPath,
        SpendZeroConfChange,
        AddressType,
        Listen,
        Server,
        EnablePsbtControls,
        MaskValues,
        MaxUploadTarget,
        PeerBloomFilters,
        PeerBlockFilters,
        MempoolReplacement,
        MempoolTruc,
        MaxOrphanTx,
        MaxMempool,
        IncrementalRelayFee,
        MempoolExpiry,
        RejectUnknownScripts,
        RejectUnknownWitness,
        RejectParasites,
        RejectTokens,
        SubDustFeePenalty,
        RejectSpkReuse,
        MinRelayTxFee,
        MinRelayCoinBlocks,
        MinRelayMaturity,
        BytesPerSigop,
        BytesPerSigopStrict,
        LimitAncestorCount,
        LimitAncestorSize,
        LimitDescendantCount,
        LimitDescendantSize,
        RejectBarePubkey,
        RejectBareMultisig,
        PermitEphemeral,
        RejectBareAnchor,
        RejectBareDatacarrier,
        MaxScriptSize,
        MaxTxLegacySigops,
        DatacarrierCost,
        DatacarrierSize,
        RejectNonStdDatacarrier,
        DustRelayFee,
        DustDynamic,
        BlockMinTxFee,
        BlockMaxSize,
        BlockPrioritySize,
        BlockMaxWeight,
        BlockReconstructionExtraTxn,
        BlockReconstructionExtraTxnSize,
        PolicyDefaults,
        OptionIdCount,
    };

    explicit OptionsModel(interfaces::Node& node, QObject* parent = nullptr);

    /** Loads every field; false with the error filled when a node setting cannot be read. */
    bool loadSettings(bilingual_str& error);
    /** Backs the GUI settings up, then clears them, the node settings and the read-write
     *  configuration file. False with the error filled, and nothing reset, when the backup
     *  cannot be written completely or the configuration file cannot be set aside. */
    [[nodiscard]] bool restoreDefaults(bilingual_str& error);
    /** Applies the pruning choice of the first-run data-directory dialog; false when it could
     *  not be stored (it still holds for this run). */
    [[nodiscard]] bool setPruneTargetMiB(int prune_target_mib);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    QVariant readOption(int row, const std::string& suffix = {}) const;
    /** Stores and applies a row's value. False when the start-up shortcut could not be changed,
     *  or when a value could not be written (the node's settings file, the read-write
     *  configuration file, a text the node refuses): the option is then not accepted. */
    bool applyOption(int row, const QVariant& value, const std::string& suffix = {});
    void changeDisplayUnit(const QVariant& new_unit);

    static QFont fontForChoice(const FontChoice& choice);
    QFont moneyFontForUnit(VessaroUnit unit) const;
    /** The translated display name and description of an output type; std::out_of_range for
     *  a type without one. */
    static std::pair<QString, QString> outputTypeDescription(OutputType type);

    bool getShowTrayIcon() const { return m_show_tray_icon; }
    bool getMinimizeToTray() const { return m_minimize_to_tray; }
    bool getMinimizeOnClose() const { return m_minimize_on_close; }
    QString getLanguage() const { return m_language; }
    VessaroUnit getDisplayUnit() const { return m_display_unit; }
    bool getDisplayAddresses() const { return m_display_addresses; }
    QString getThirdPartyTxUrls() const { return m_third_party_tx_urls; }
    FontChoice getFontChoiceForMoney() const { return m_font_money; }
    FontChoice getFontChoiceForQRCodes() const { return m_font_qrcodes; }
    bool getPeersTabAlternatingRowColors() const { return m_peers_tab_alternating_row_colors; }
    bool getCoinControlFeatures() const { return m_coin_control_features; }
    bool getSubFeeFromAmount() const { return m_sub_fee_from_amount; }
    bool getEnablePSBTControls() const { return m_enable_psbt_controls; }
    bool getMaskValues() const { return m_mask_values; }
    bool getPeerBloomFilters() const { return m_peer_bloom_filters; }
    bool getRejectSpkReuse() const { return m_reject_spk_reuse; }
    const QString& overriddenOptionsText() const { return m_overridden_options; }
    bool hasExternalSigner() const;

    void markRestartRequired(bool required);
    bool restartRequired() const;
    void noteOverriddenOption(const std::string& option);

    interfaces::Node& node() const { return m_node; }

Q_SIGNALS:
    void displayUnitChanged(VessaroUnit unit);
    void coinControlFeaturesChanged(bool enabled);
    void addresstypeChanged(OutputType type);
    void showTrayIconChanged(bool shown);
    void fontForMoneyChanged(const QFont& font);
    void fontForQRCodesChanged(const OptionsModel::FontChoice& choice);
    void peersTabAlternatingRowColorsChanged(bool alternating);

private:
    void migrateLegacySettings();
    //! A wallet option for every loaded wallet; one that cannot take it needs a restart.
    void applyToLoadedWallets(const std::function<bool(interfaces::Wallet&)>& apply);
    void setMoneyFont(const FontChoice& choice);
    ArgsManager& args() const;
    UniValue readNodeSetting(int row, const std::string& suffix) const;
    void writeNodeSetting(int row, const std::string& suffix, const UniValue& value);
    bool applyRow(int row, const QVariant& value, const std::string& suffix);
    /** The rows of the node's policy, read from and written to the running node. */
    QVariant readPolicyOption(int row, const std::string& suffix) const;
    void applyPolicyOption(int row, const QVariant& value, const std::string& suffix);

    interfaces::Node& m_node;
    bool m_show_tray_icon{false};
    bool m_minimize_to_tray{false};
    bool m_minimize_on_close{false};
    QString m_language;
    VessaroUnit m_display_unit{VessaroUnit::VSR};
    bool m_display_addresses{false};
    QString m_third_party_tx_urls;
    FontChoice m_font_money{FontKind::Embedded};
    bool m_font_money_has_tonal{false};
    FontChoice m_font_qrcodes{FontKind::Embedded};
    bool m_peers_tab_alternating_row_colors{false};
    bool m_coin_control_features{false};
    bool m_sub_fee_from_amount{false};
    bool m_enable_psbt_controls{false};
    bool m_mask_values{false};
    QString m_overridden_options;
    bool m_prune_forced_by_gui{false};
    bool m_peer_bloom_filters{false};
    bool m_reject_spk_reuse{false};
    //! Set by a failed write during the current applyOption.
    bool m_write_failed{false};
    int m_apply_depth{0};
};

/** The node setting name of a row; std::logic_error for a row without one. */
std::string NodeSettingName(int row);

#endif // VESSARO_QT_OPTIONSMODEL_H
