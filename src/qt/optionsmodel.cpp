// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/optionsmodel.h>

#include <chainparams.h>
#include <common/args.h>
#include <common/settings.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/wallet_loader.h>
#include <logging.h>
#include <node/caches.h>
#include <node/context.h>
#include <qt/guiutil.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/translation.h>

#include <QCoreApplication>
#include <QSettings>

#include <map>
#include <stdexcept>

namespace {

// Written by migrateLegacySettings once it has handled a store marked 290400 or lower. It must
// stay above that bound, or the version step would run again at each start.
constexpr int SETTINGS_VERSION{290401};
constexpr int DEFAULT_PROXY_PORT{9050};
const char* const DEFAULT_PROXY_HOST{"127.0.0.1"};
// The prune target a remembered size falls back to, and what a legacy size of 0 GB meant.
constexpr int DEFAULT_PRUNE_TARGET_MIB{1907};
// Stands apart from the lowest number the prune setting accepts as a size: there any value from 2
// upwards is a target in MiB, while 0 and 1 are modes.
constexpr int MIN_PRUNE_TARGET_MIB{550};

// Picks the rows whose numbers writeNodeSetting stores as text: script threads and database cache
// as well as the two prune rows. A row added here changes only how its number is written, so its
// reader must accept text too.
bool IsPruneNumberRow(int row)
{
    return row == OptionsModel::ThreadsScriptVerif || row == OptionsModel::Prune || row == OptionsModel::PruneSize ||
           row == OptionsModel::DatabaseCache;
}

// Shifting by 20 bits divides bytes by 1048576 and drops the remainder, so 471859200 bytes give
// 450 MiB. The result is both the fallback when reading the cache size and the value put in place
// of an old stored one.
int64_t DefaultDatabaseCacheMiB() { return int64_t(node::AutoDbCacheBytes() >> 20); }

/** Writes the key's default when it is absent. */
void EnsureKey(QSettings& settings, const QString& key, const QVariant& default_value)
{
    if (!settings.contains(key)) settings.setValue(key, default_value);
}

// Yields nothing for a missing key, for a value of another type and for a unit the user may not
// select. loadSettings relies on that to fall from the tonal key to the decimal one and then to
// VSR.
std::optional<VessaroUnit> SelectableUnit(const QVariant& value)
{
    // Only a stored unit counts: Qt would turn any text or number into some unit.
    if (value.userType() != qMetaTypeId<VessaroUnit>()) return std::nullopt;
    const VessaroUnit unit{value.value<VessaroUnit>()};
    if (!VessaroUnits::selectableUnits().contains(unit)) return std::nullopt;
    return unit;
}

} // namespace

// ----------------------------------------------------------------------------------------------
// Value formats

QString DefaultProxyAddress()
{
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(DEFAULT_PROXY_HOST)).arg(DEFAULT_PROXY_PORT);
}

// Gives the host and port offered while no proxy is stored. is_set is false, so a caller can show
// the parts without taking the proxy for enabled. The static object is built once, which lets the
// function return a reference.
static const ProxyParts& DefaultProxyParts()
{
    static const ProxyParts parts{false, QString::fromLatin1(DEFAULT_PROXY_HOST), QString::number(DEFAULT_PROXY_PORT)};
    return parts;
}

// Splits a stored proxy text into host and port. Empty text, text that cannot be split and a port
// of 0 all give the default parts with is_set false, so a damaged value reads as a proxy that is
// switched off instead of raising an error.
ProxyParts ParseProxyText(const std::string& text)
{
    if (text.empty()) return DefaultProxyParts();
    uint16_t port{0};
    std::string host;
    if (!SplitHostAndPort(text, port, host) || port == 0) return DefaultProxyParts();
    QString qhost{QString::fromStdString(host)};
    // A host with a colon in it is an IPv6 address. The brackets keep its own colons apart from
    // the one before the port when ProxyText joins the two again.
    if (qhost.contains(QLatin1Char(':'))) qhost = QStringLiteral("[%1]").arg(qhost);
    return {true, qhost, QString::number(port)};
}

ProxyParts ParseProxyText(const QString& text) { return ParseProxyText(text.toStdString()); }

// Reverses ParseProxyText: "proxyhost" and "9150" become "proxyhost:9150". A proxy that is not set
// becomes the empty text, which drops the address; applyRow therefore saves it under the "-prev"
// name before switching a proxy off.
std::string ProxyText(bool is_set, const QString& host, const QString& port)
{
    return is_set ? QStringLiteral("%1:%2").arg(host, port).toStdString() : std::string{};
}

// Packs mode and size into the single number the prune setting holds: 0 is off, 1 is manual, and 2
// or more is an automatic target in MiB. Checked with 4768 gives 4768, while unchecked gives 0 and
// loses the size, which is why the size is remembered separately.
UniValue MakePruneSetting(int state, int size_mib)
{
    switch (state) {
    case Qt::Unchecked: return UniValue{0};
    case Qt::PartiallyChecked: return UniValue{1};
    case Qt::Checked:
        // A size below one MiB would read back as off or manual pruning: keep it automatic.
        return UniValue{std::max(size_mib, 2)};
    default: return UniValue{size_mib};
    }
}

// Maps a row to the name of its node setting. Several rows may share one: a proxy's switch, host
// and port are parts of a single text, and Prune and PruneSize of a single number. A row kept
// elsewhere, such as in QSettings, has no entry and throws std::logic_error, which loadSettings
// uses to skip it.
std::string NodeSettingName(int row)
{
    static const std::map<int, const char*> names{
        {OptionsModel::MapPortUpnp, "upnp"}, {OptionsModel::MapPortNatpmp, "natpmp"},
        {OptionsModel::ProxyUse, "proxy"}, {OptionsModel::ProxyIp, "proxy"}, {OptionsModel::ProxyPort, "proxy"},
        {OptionsModel::ProxyUseTor, "onion"}, {OptionsModel::ProxyIpTor, "onion"}, {OptionsModel::ProxyPortTor, "onion"},
        {OptionsModel::Language, "lang"}, {OptionsModel::WalletRbf, "walletrbf"},
        {OptionsModel::ThreadsScriptVerif, "par"}, {OptionsModel::Prune, "prune"}, {OptionsModel::PruneSize, "prune"},
        {OptionsModel::DatabaseCache, "dbcache"}, {OptionsModel::ExternalSignerPath, "signer"},
        {OptionsModel::SpendZeroConfChange, "spendzeroconfchange"}, {OptionsModel::AddressType, "addresstype"},
        {OptionsModel::Listen, "listen"}, {OptionsModel::Server, "server"},
        {OptionsModel::MaxUploadTarget, "maxuploadtarget"}, {OptionsModel::PeerBloomFilters, "peerbloomfilters"},
        {OptionsModel::PeerBlockFilters, "peerblockfilters"}, {OptionsModel::MempoolReplacement, "mempoolreplacement"},
        {OptionsModel::MempoolTruc, "mempooltruc"}, {OptionsModel::MaxOrphanTx, "maxorphantx"},
        {OptionsModel::MaxMempool, "maxmempool"}, {OptionsModel::IncrementalRelayFee, "incrementalrelayfee"},
        {OptionsModel::MempoolExpiry, "mempoolexpiry"}, {OptionsModel::RejectUnknownScripts, "rejectunknownscripts"},
        {OptionsModel::RejectUnknownWitness, "rejectunknownwitness"}, {OptionsModel::RejectParasites, "rejectparasites"},
        {OptionsModel::RejectTokens, "rejecttokens"}, {OptionsModel::SubDustFeePenalty, "subdustfeepenalty"},
        {OptionsModel::RejectSpkReuse, "rejectspkreuse"}, {OptionsModel::MinRelayTxFee, "minrelaytxfee"},
        {OptionsModel::MinRelayCoinBlocks, "minrelaycoinblocks"}, {OptionsModel::MinRelayMaturity, "minrelaymaturity"},
        {OptionsModel::BytesPerSigop, "bytespersigop"}, {OptionsModel::BytesPerSigopStrict, "bytespersigopstrict"},
        {OptionsModel::LimitAncestorCount, "limitancestorcount"}, {OptionsModel::LimitAncestorSize, "limitancestorsize"},
        {OptionsModel::LimitDescendantCount, "limitdescendantcount"},
        {OptionsModel::LimitDescendantSize, "limitdescendantsize"}, {OptionsModel::RejectBarePubkey, "rejectbarepubkey"},
        {OptionsModel::RejectBareMultisig, "rejectbaremultisig"}, {OptionsModel::PermitEphemeral, "permitephemeral"},
        {OptionsModel::RejectBareAnchor, "rejectbareanchor"}, {OptionsModel::RejectBareDatacarrier, "rejectbaredatacarrier"},
        {OptionsModel::MaxScriptSize, "maxscriptsize"}, {OptionsModel::MaxTxLegacySigops, "maxtxlegacysigops"},
        {OptionsModel::DatacarrierCost, "datacarriercost"}, {OptionsModel::DatacarrierSize, "datacarriersize"},
        {OptionsModel::RejectNonStdDatacarrier, "rejectnonstddatacarrier"}, {OptionsModel::DustRelayFee, "dustrelayfee"},
        {OptionsModel::DustDynamic, "dustdynamic"}, {OptionsModel::BlockMinTxFee, "blockmintxfee"},
        {OptionsModel::BlockMaxSize, "blockmaxsize"}, {OptionsModel::BlockPrioritySize, "blockprioritysize"},
        {OptionsModel::BlockMaxWeight, "blockmaxweight"},
        {OptionsModel::BlockReconstructionExtraTxn, "blockreconstructionextratxn"},
        {OptionsModel::BlockReconstructionExtraTxnSize, "blockreconstructionextratxnsize"},
    };
    const auto it{names.find(row)};
    if (it == names.end()) throw std::logic_error(tinyformat::formatString("GUI option %i has no corresponding node setting.", row));
    return it->second;
}

// ----------------------------------------------------------------------------------------------
// Fonts and output types

QFont OptionsModel::fontForChoice(const FontChoice& choice) { return FontForChoice(choice); }

// Lets a view without a model still format amounts: a null pointer gives VSR and the default font.
// Otherwise unit and font are fetched together, because the font can depend on the unit.
std::pair<VessaroUnit, QFont> AmountDisplayOf(const OptionsModel* options)
{
    if (!options) return {VessaroUnit::VSR, QFont{}};
    const VessaroUnit unit{options->getDisplayUnit()};
    return {unit, options->moneyFontForUnit(unit)};
}

// Tonal units need digit glyphs that the chosen font may lack; the embedded font then steps in for
// those units alone, and the user's choice stays as it is.
QFont OptionsModel::moneyFontForUnit(VessaroUnit unit) const
{
    if (VessaroUnits::isTonal(unit) && !m_font_money_has_tonal) return fontForChoice(FontKind::Embedded);
    return fontForChoice(m_font_money);
}

// Sets the font and its tonal flag together. Assigning m_font_money directly would leave the flag
// describing the previous font, and moneyFontForUnit would choose wrongly.
void OptionsModel::setMoneyFont(const FontChoice& choice)
{
    m_font_money = choice;
    m_font_money_has_tonal = TonalDigits::fontHasGlyphs(fontForChoice(m_font_money));
}

// Returns the translated name and description. The table holds only marked source texts and
// translates them on each call, so the result follows the translators installed at that moment. A
// type without an entry makes at() throw std::out_of_range.
std::pair<QString, QString> OptionsModel::outputTypeDescription(OutputType type)
{
    static const std::map<OutputType, std::pair<const char*, const char*>> descriptions{
        {OutputType::LEGACY, {QT_TRANSLATE_NOOP("Output type name", "Base58 (Legacy)"),
                              QT_TRANSLATE_NOOP("Output type description", "Widest compatibility and best for health of the Vessaro network, but may result in higher fees later. Recommended.")}},
        {OutputType::P2SH_SEGWIT, {QT_TRANSLATE_NOOP("Output type name", "Base58 (P2SH Segwit)"),
                                   QT_TRANSLATE_NOOP("Output type description", "Compatible with most older wallets, and may result in lower fees than Legacy.")}},
        {OutputType::BECH32, {QT_TRANSLATE_NOOP("Output type name", "Native Segwit (Bech32)"),
                              QT_TRANSLATE_NOOP("Output type description", "Lower fees than Base58, but some old wallets don't support it.")}},
        {OutputType::BECH32M, {QT_TRANSLATE_NOOP("Output type name", "Taproot (Bech32m)"),
                               QT_TRANSLATE_NOOP("Output type description", "Lowest fees, but wallet support is still limited.")}},
    };
    const auto& [name, description] = descriptions.at(type);
    return {QCoreApplication::translate("Output type name", name),
            QCoreApplication::translate("Output type description", description)};
}

// ----------------------------------------------------------------------------------------------
// Construction, loading and migration

OptionsModel::OptionsModel(interfaces::Node& node, QObject* parent)
    : QAbstractListModel(parent), m_node{node}
{
    // The unit keys hold units in QVariants, which the settings store writes through these.
    VessaroUnits::registerStreamOperators();
    // The name the font rows' values are known by where they travel by name.
    static const int font_choice_registered{qRegisterMetaType<FontChoice>("OptionsModel::FontChoice")};
    (void)font_choice_registered;
}

// Asserts that both the node context and its argument manager exist, so the model may use this
// only while the node has them.
ArgsManager& OptionsModel::args() const { return *Assert(Assert(m_node.context())->args); }

// Reads the stored value, not the one in force, which a command line may override. The suffix
// "-prev" selects a second name, such as "prune-prev", where the size or address of a switched-off
// option is remembered.
UniValue OptionsModel::readNodeSetting(int row, const std::string& suffix) const
{
    return m_node.getPersistentSetting(NodeSettingName(row) + suffix);
}

// Does not return a failure but records it in m_write_failed, which applyOption and
// setPruneTargetMiB clear beforehand and check afterwards. On the rows chosen by IsPruneNumberRow
// a number such as 4768 is written as the text "4768"; a null is not a number and passes
// unchanged, which is how "-prev" names are cleared.
void OptionsModel::writeNodeSetting(int row, const std::string& suffix, const UniValue& value)
{
    const std::string name{NodeSettingName(row) + suffix};
    const bool written{value.isNum() && IsPruneNumberRow(row) ? m_node.updateRwSetting(name, UniValue{value.getValStr()}) :
                                                                  m_node.updateRwSetting(name, value)};
    if (!written) m_write_failed = true;
}

// Fills the members from the stored settings, adding defaults for missing keys, and announces the
// tray, font and row colour values through signals. Returns false with both error texts set as
// soon as one of the checked node settings cannot be read; the members after that point are then
// not loaded.
bool OptionsModel::loadSettings(bilingual_str& error)
{
    QSettings settings;
    m_language = QString::fromStdString(SettingValueToString(readNodeSetting(Language, ""), ""));
    migrateLegacySettings();
    // Has to follow the migration, because migrated values pass through applyOption and many of
    // them set the restart flag. Clearing it here also ends a request left by the previous run,
    // which this start has fulfilled.
    markRestartRequired(false);

    EnsureKey(settings, "fHideTrayIcon", false);
    m_show_tray_icon = !settings.value("fHideTrayIcon").toBool();
    Q_EMIT showTrayIconChanged(m_show_tray_icon);
    EnsureKey(settings, "fMinimizeToTray", false);
    // The stored wish is kept but has no effect while the icon is hidden, since a window minimized
    // to the tray could not be brought back from there.
    m_minimize_to_tray = settings.value("fMinimizeToTray").toBool() && m_show_tray_icon;
    EnsureKey(settings, "fMinimizeOnClose", false);
    m_minimize_on_close = settings.value("fMinimizeOnClose").toBool();

    // On the first run with this key the unit is taken from the older nDisplayUnit text, with VSR
    // where that is absent. Later runs find the key and leave it alone.
    if (!settings.contains("DisplayVessaroUnit")) {
        VessaroUnit unit{VessaroUnit::VSR};
        if (settings.contains("nDisplayUnit")) {
            unit = VessaroUnits::fromStorageText(settings.value("nDisplayUnit").toString(), VessaroUnit::VSR);
        }
        settings.setValue("DisplayVessaroUnit", QVariant::fromValue(unit));
    }
    // The tonal key wins when present. That works because changeDisplayUnit removes it as soon as
    // a decimal unit is chosen, while choosing a tonal unit leaves the last decimal one stored
    // beside it.
    if (const auto tonal{SelectableUnit(settings.value("DisplayVessaroUnitTolvy"))}) {
        m_display_unit = *tonal;
    } else if (const auto decimal{SelectableUnit(settings.value("DisplayVessaroUnit"))}) {
        m_display_unit = *decimal;
    } else {
        m_display_unit = VessaroUnit::VSR;
    }

    EnsureKey(settings, "bDisplayAddresses", false);
    m_display_addresses = settings.value("bDisplayAddresses").toBool();
    EnsureKey(settings, "strThirdPartyTxUrls", QString{});
    m_third_party_tx_urls = settings.value("strThirdPartyTxUrls").toString();
    EnsureKey(settings, "fCoinControlFeatures", false);
    m_coin_control_features = settings.value("fCoinControlFeatures").toBool();
    EnsureKey(settings, "enable_psbt_controls", false);
    m_enable_psbt_controls = settings.value("enable_psbt_controls").toBool();

    // The options a command line or configuration file overrides are named in the dialog; their
    // stored values must still be readable.
    std::set<std::string> checked;
    for (const int row : {DatabaseCache, ThreadsScriptVerif, SpendZeroConfChange, ExternalSignerPath, MapPortUpnp,
                          MapPortNatpmp, Listen, Server, Prune, ProxyUse, ProxyUseTor, Language}) {
        // setPruneTargetMiB has already forced the prune value for this run, so the setting would
        // look overridden although the user chose it in the GUI.
        if (row == Prune && m_prune_forced_by_gui) continue;
        const std::string name{NodeSettingName(row)};
        checked.insert(name);
        if (m_node.isSettingIgnored(name)) noteOverriddenOption("-" + name);
        try {
            // The result is dropped on purpose: the call only proves that the stored value
            // converts. A value of the wrong type throws and becomes the error text below.
            readOption(row);
        } catch (const std::exception& e) {
            error.original = tinyformat::formatString("Could not read setting \"%s\", %s.", name, e.what());
            error.translated = tr("Could not read setting \"%1\", %2.")
                                   .arg(QString::fromStdString(name), QString::fromStdString(e.what()))
                                   .toStdString();
            return false;
        }
    }
    // Marks prune as handled, so the loop over all rows does not name it either.
    if (m_prune_forced_by_gui) checked.insert("prune");
    for (int row = 0; row < OptionIdCount; ++row) {
        std::string name;
        try {
            name = NodeSettingName(row);
        } catch (const std::logic_error&) {
            continue;
        }
        // insert reports false for a name seen before, so rows sharing a setting, such as
        // ProxyUse, ProxyIp and ProxyPort, add at most one entry to the overridden list.
        if (checked.insert(name).second && m_node.isSettingIgnored(name)) noteOverriddenOption("-" + name);
    }

    EnsureKey(settings, "strDataDir", GUIUtil::DefaultDataDirText());
    EnsureKey(settings, "SubFeeFromAmount", false);
    m_sub_fee_from_amount = settings.value("SubFeeFromAmount").toBool();

    EnsureKey(settings, "nNetworkPort", int{CurrentChainParams().GetDefaultPort()});
    // A refusal means the port has already been given elsewhere. The stored port then stays in
    // QSettings for later runs and the option is listed as overridden.
    if (!args().SoftSetOption("-port", settings.value("nNetworkPort").toString().toStdString())) {
        noteOverriddenOption("-port");
    }

    m_peer_bloom_filters = args().GetBoolOption("-peerbloomfilters", false);
    // Reuse counts as rejected only when the option is neither the word "allow" nor a value that
    // reads as true. Without the option the default is "allow", so nothing is rejected.
    m_reject_spk_reuse = args().GetStringOption("-spkreuse", "allow") != "allow" &&
                         !args().GetBoolOption("-spkreuse", false);

    // The newer key wins over the older yes-or-no key. With neither, the current choice is still
    // passed through setMoneyFont, because only that works out whether the font has tonal digits.
    if (settings.contains("FontForMoney")) {
        setMoneyFont(FontChoiceFromText(settings.value("FontForMoney").toString()));
    } else if (settings.contains("UseEmbeddedMonospacedFont")) {
        setMoneyFont(settings.value("UseEmbeddedMonospacedFont").toBool() ? FontChoice{FontKind::Embedded} : BestSystemFontChoice);
    } else {
        setMoneyFont(m_font_money);
    }
    Q_EMIT fontForMoneyChanged(moneyFontForUnit(VessaroUnit::VSR));
    if (settings.contains("FontForQRCodes")) {
        m_font_qrcodes = FontChoiceFromText(settings.value("FontForQRCodes").toString());
    }
    Q_EMIT fontForQRCodesChanged(m_font_qrcodes);

    EnsureKey(settings, "PeersTabAlternatingRowColors", QStringLiteral("false"));
    m_peers_tab_alternating_row_colors = settings.value("PeersTabAlternatingRowColors").toBool();
    Q_EMIT peersTabAlternatingRowColorsChanged(m_peers_tab_alternating_row_colors);

    m_mask_values = settings.value("mask_values", false).toBool();
    return true;
}

// Moves values from old QSettings keys to the node settings, where they are read from now on. A
// value already in the node settings is kept and the old key dropped, so an outdated GUI value
// cannot replace a newer one. Each old key is removed, which makes a second run do nothing.
void OptionsModel::migrateLegacySettings()
{
    QSettings settings;
    const int version{settings.contains("nSettingsVersion") ? settings.value("nSettingsVersion").toInt() : 0};
    if (version <= 290400) {
        // Only a stored cache size of exactly 100 from version 129999 or lower is replaced by the
        // automatic size; any other number is taken as it is. This must come before the move of
        // nDatabaseCache below, which carries the corrected number over.
        if (version <= 129999 && settings.contains("nDatabaseCache") && settings.value("nDatabaseCache").toLongLong() == 100) {
            settings.setValue("nDatabaseCache", qint64(DefaultDatabaseCacheMiB()));
        }
        settings.setValue("nSettingsVersion", SETTINGS_VERSION);
    }
    for (const char* key : {"addrProxy", "addrSeparateProxyTor"}) {
        // Such a text still ends in a placeholder where the port belongs. It is replaced by the
        // complete default address before the proxy keys are moved, so that it can be split.
        if (settings.contains(key) && settings.value(key).toString().endsWith(QLatin1String("%2"))) {
            settings.setValue(key, DefaultProxyAddress());
        }
    }

    const auto migrate = [&](int row, const char* key) {
        if (!settings.contains(key)) return;
        const QVariant value{settings.value(key)};
        if (readNodeSetting(row, "").isNull()) {
            if (row == ProxyIp || row == ProxyIpTor) {
                const ProxyParts parts{ParseProxyText(value.toString())};
                applyOption(row, parts.host);
                // Relies on the port row directly following the host row in the option list, for
                // both proxies.
                applyOption(row + 1, parts.port);
            } else if (row == PruneSize) {
                const int64_t gb{value.toLongLong()};
                // Converts GB to MiB: 1000000000 / 1048576 equals 1953125 / 2048. For 5 GB that is
                // 9765625 / 2048, or 4768 after the fraction is dropped. Multiplying first keeps
                // the precision that dividing first would lose.
                applyOption(row, gb > 0 ? qint64(gb * 1953125 / 2048) : qint64{MIN_PRUNE_TARGET_MIB});
            } else if (row == Prune) {
                // The old key knew only on and off. On becomes 2, the checked state, meaning
                // automatic pruning to a size.
                applyOption(row, value.toBool() ? 2 : 0);
            } else {
                applyOption(row, value);
            }
        }
        settings.remove(key);
    };
    migrate(DatabaseCache, "nDatabaseCache");
    migrate(ThreadsScriptVerif, "nThreadsScriptVerif");
    migrate(SpendZeroConfChange, "bSpendZeroConfChange");
    migrate(ExternalSignerPath, "external_signer_path");
    migrate(MapPortUpnp, "fUseUPnP");
    migrate(MapPortNatpmp, "fUseNatpmp");
    migrate(Listen, "fListen");
    migrate(Server, "server");
    // The size goes before the switch. With pruning still off, 4768 is stored as "prune-prev";
    // migrating bPrune then reads it back through PruneSize and writes it as the live value. In
    // the other order, pruning would first be enabled with the default size.
    migrate(PruneSize, "nPruneSize");
    migrate(Prune, "bPrune");
    // As with pruning, the address comes first: while the proxy is off it is kept under the
    // "-prev" name, and switching the proxy on next picks it up from there.
    migrate(ProxyIp, "addrProxy");
    migrate(ProxyUse, "fUseProxy");
    migrate(ProxyIpTor, "addrSeparateProxyTor");
    migrate(ProxyUseTor, "fUseSeparateProxyTor");
    migrate(Language, "language");

    // Comes after the last move, since the migrated values may have changed settings on which
    // other options depend.
    m_node.initParameterInteraction();
}

// Copies the GUI settings to a backup, then resets the writable configuration, the node settings
// and the GUI settings, in that order. The data directory is carried over. If the backup or the
// configuration reset fails, it returns false with the error set and the GUI settings untouched.
bool OptionsModel::restoreDefaults(bilingual_str& error)
{
    QSettings settings;
    const fs::path backup_path{args().GetDataDirectory(true) / "guisettings.ini.bak"};
    const QString backup_text{GUIUtil::PathAsQString(backup_path)};
    LogInfo("Backing up GUI settings to \"%s\"\n", backup_text.toStdString());
    {
        // Nothing is cleared before the copy is known to be complete on disk.
        QSettings backup{backup_text, QSettings::IniFormat};
        // Empties a backup from an earlier reset, whose keys would otherwise mix with the new
        // ones.
        backup.clear();
        for (const QString& key : settings.allKeys()) backup.setValue(key, settings.value(key));
        // QSettings writes lazily, so status() could not yet report a full disk or a missing
        // permission without this call.
        backup.sync();
        if (backup.status() != QSettings::NoError) {
            error.original = tinyformat::formatString("Could not back up the GUI settings to \"%s\"; nothing was reset.", backup_text.toStdString());
            error.translated = tr("Could not back up the GUI settings to \"%1\"; nothing was reset.").arg(backup_text).toStdString();
            return false;
        }
    }
    // Read before settings.clear() and written back after it, so the next start uses the same data
    // directory.
    const QString data_dir{settings.value("strDataDir", GUIUtil::DefaultDataDirText()).toString()};
    try {
        args().ResetRWConfigFile();
    } catch (const std::exception& e) {
        error = Untranslated(e.what());
        return false;
    }
    m_node.resetSettings();

    settings.clear();
    settings.setValue("strDataDir", data_dir);
    // The settings are reset by now; a prune target that cannot be kept is in the log.
    if (args().RWConfigHasPrune()) (void)setPruneTargetMiB(int(args().GetIntOption("-prune", 0)));
    settings.setValue("fReset", true);
    if (GUIUtil::StartsWithSystem()) (void)GUIUtil::SetStartWithSystem(false);
    return true;
}

// Makes the prune target take effect for this run and stores it for later ones. Returns false if
// storing failed, although the forced value is then already in force.
bool OptionsModel::setPruneTargetMiB(int prune_target_mib)
{
    const UniValue current{m_node.getPersistentSetting("prune")};
    const UniValue updated{prune_target_mib};
    m_node.forceSetting("prune", updated);
    m_prune_forced_by_gui = true;
    m_write_failed = false;
    try {
        // Compares the serialised forms and writes only when they differ, so confirming an
        // unchanged target leaves the files alone.
        if (current.write() != updated.write()) {
            writeNodeSetting(Prune, "", updated);
            args().RewriteRWConfigFile("prune", updated.getValStr(), /*also_settings_file=*/true);
        }
        // Only a current value above 1 is a size worth remembering. Going from 4768 to 0 stores
        // 4768 as "prune-prev"; going from 4768 to 2000 clears that name, because the live setting
        // holds the size again.
        if (SettingValueToInt(current, 0) > 1) {
            writeNodeSetting(Prune, "-prev", prune_target_mib < 2 ? current : UniValue{});
        }
    } catch (const std::exception& e) {
        LogWarning("Prune target not stored: %s\n", e.what());
        m_write_failed = true;
    }
    return !m_write_failed;
}

// ----------------------------------------------------------------------------------------------
// Rows

int OptionsModel::rowCount(const QModelIndex&) const { return OptionIdCount; }

// Answers for the edit role alone, the one widget mappers use; other roles get an invalid
// QVariant.
QVariant OptionsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::EditRole) return {};
    return readOption(index.row());
}

// Emits dataChanged even when storing failed or nothing changed, so attached views read the row
// again and show what the model really holds.
bool OptionsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    bool ok{true};
    if (role == Qt::EditRole) ok = applyOption(index.row(), value);
    Q_EMIT dataChanged(index, index);
    return ok;
}

// Reads a row from wherever it lives: a member, QSettings, the node settings or the arguments. The
// suffix matters only to rows in the node settings. A stored value of the wrong type throws here,
// and data() does not catch it; loadSettings tries the main rows beforehand for that reason.
QVariant OptionsModel::readOption(int row, const std::string& suffix) const
{
    QSettings settings;
    switch (row) {
    case StartAtSystemStartup: return GUIUtil::StartsWithSystem();
    case ShowTrayIcon: return m_show_tray_icon;
    case MinimizeToTray: return m_minimize_to_tray;
    case NetworkPort: return settings.value("nNetworkPort");
    case MapPortUpnp: return SettingValueToBool(readNodeSetting(row, suffix), false);
    case MapPortNatpmp: return SettingValueToBool(readNodeSetting(row, suffix), true);
    case MinimizeOnClose: return m_minimize_on_close;
    case ProxyUse:
    case ProxyUseTor:
        return ParseProxyText(SettingValueToString(readNodeSetting(row, suffix), "")).is_set;
    case ProxyIp:
    case ProxyIpTor:
    case ProxyPort:
    case ProxyPortTor: {
        const ProxyParts parts{ParseProxyText(SettingValueToString(readNodeSetting(row, suffix), ""))};
        const bool host{row == ProxyIp || row == ProxyIpTor};
        if (parts.is_set) return host ? parts.host : parts.port;
        if (!suffix.empty()) return host ? DefaultProxyParts().host : DefaultProxyParts().port;
        // The proxy is off, so the remembered address is shown instead. The recursion ends after
        // one step, because a non-empty suffix returns the defaults above.
        return readOption(row, "-prev");
    }
    case DisplayUnit: return QVariant::fromValue(m_display_unit);
    case DisplayAddresses: return m_display_addresses;
    case ThirdPartyTxUrls: return m_third_party_tx_urls;
    case Language: return QString::fromStdString(SettingValueToString(readNodeSetting(row, suffix), ""));
    case FontForMoney: return QVariant::fromValue(m_font_money);
    case FontForQRCodes: return QVariant::fromValue(m_font_qrcodes);
    case PeersTabAlternatingRowColors: return m_peers_tab_alternating_row_colors;
    case WalletRbf: return args().GetBoolOption("-walletrbf", true);
    case CoinControlFeatures: return m_coin_control_features;
    case SubFeeFromAmount: return m_sub_fee_from_amount;
    case ThreadsScriptVerif: return qlonglong(SettingValueToInt(readNodeSetting(row, suffix), 0));
    case Prune: {
        const int64_t value{SettingValueToInt(readNodeSetting(row, suffix), 0)};
        // Reduces the stored number to Qt's check states: 0 is off, 1 is manual, and a size such
        // as 4768 becomes 2.
        return value == 0 ? 0 : value == 1 ? 1 : 2;
    }
    case PruneSize: {
        const int64_t value{SettingValueToInt(readNodeSetting(row, suffix), 0)};
        // Values of 0 and 1 are modes and carry no size, so the remembered one is looked up under
        // "-prev". If that has none either, the second call returns the default and the recursion
        // stops.
        if (value >= 2) return qlonglong(value);
        if (!suffix.empty()) return DEFAULT_PRUNE_TARGET_MIB;
        return readOption(PruneSize, "-prev");
    }
    case DatabaseCache: return qlonglong(SettingValueToInt(readNodeSetting(row, suffix), DefaultDatabaseCacheMiB()));
    case ExternalSignerPath: return QString::fromStdString(SettingValueToString(readNodeSetting(row, suffix), ""));
    case SpendZeroConfChange: return SettingValueToBool(readNodeSetting(row, suffix), true);
    case AddressType: {
        const auto type{ParseOutputTypeName(args().GetStringOption("-addresstype", ""))};
        // An absent or unknown address type reads as BECH32, the same fallback applyRow uses when
        // it compares old and new.
        return QString::fromStdString(OutputTypeName(type.value_or(OutputType::BECH32)));
    }
    case Listen: return SettingValueToBool(readNodeSetting(row, suffix), true);
    case Server: return SettingValueToBool(readNodeSetting(row, suffix), false);
    case EnablePsbtControls: return settings.value("enable_psbt_controls");
    case MaskValues: return m_mask_values;
    default:
        // PolicyDefaults itself is left out here but accepted by applyRow: it can be applied, yet
        // there is no value to read.
        if (row >= MaxUploadTarget && row < PolicyDefaults) return readPolicyOption(row, suffix);
        return {};
    }
}

// Wraps applyRow so that a failed write or an exception becomes a false result. The depth counter
// matters because rows call this method again for their "-prev" names and ignore the answer: only
// the outermost call clears m_write_failed, so a failure in a nested one still reaches the caller.
bool OptionsModel::applyOption(int row, const QVariant& value, const std::string& suffix)
{
    // Nested calls (the "-prev" names) report their failed writes to the outermost call.
    if (m_apply_depth++ == 0) m_write_failed = false;
    bool ok{false};
    try {
        ok = applyRow(row, value, suffix);
    } catch (const std::exception& e) {
        LogWarning("Option %d not stored: %s\n", row, e.what());
        m_write_failed = true;
    }
    // Reached after an exception as well, since the handler does not rethrow. A count left too
    // high would stop the flag from ever being cleared again.
    --m_apply_depth;
    return ok && !m_write_failed;
}

// Stores a row and carries out its effects. True means the row was processed, including when
// nothing changed; failed writes are reported through m_write_failed, which applyOption adds to
// the result.
bool OptionsModel::applyRow(int row, const QVariant& value, const std::string& suffix)
{
    QSettings settings;
    // An invalid QVariant never counts as a change. The comparison uses the same suffix as the
    // write, so a "-prev" value is compared with the remembered one, not the live one.
    const auto changed = [&] { return value.isValid() && value != readOption(row, suffix); };
    switch (row) {
    case StartAtSystemStartup: return GUIUtil::SetStartWithSystem(value.toBool());
    case ShowTrayIcon:
        m_show_tray_icon = value.toBool();
        settings.setValue("fHideTrayIcon", !m_show_tray_icon);
        Q_EMIT showTrayIconChanged(m_show_tray_icon);
        break;
    case MinimizeToTray:
        m_minimize_to_tray = value.toBool();
        settings.setValue("fMinimizeToTray", m_minimize_to_tray);
        break;
    case MinimizeOnClose:
        m_minimize_on_close = value.toBool();
        settings.setValue("fMinimizeOnClose", m_minimize_on_close);
        break;
    case DisplayAddresses:
        m_display_addresses = value.toBool();
        settings.setValue("bDisplayAddresses", m_display_addresses);
        break;
    case SubFeeFromAmount:
        m_sub_fee_from_amount = value.toBool();
        settings.setValue("SubFeeFromAmount", m_sub_fee_from_amount);
        break;
    case EnablePsbtControls:
        m_enable_psbt_controls = value.toBool();
        settings.setValue("enable_psbt_controls", m_enable_psbt_controls);
        break;
    case MaskValues:
        m_mask_values = value.toBool();
        settings.setValue("mask_values", m_mask_values);
        break;
    case NetworkPort:
        if (value == settings.value("nNetworkPort")) break;
        // An emptied field returns to the default port of the current chain.
        if (value.toString().isEmpty()) {
            settings.setValue("nNetworkPort", int{CurrentChainParams().GetDefaultPort()});
        } else {
            settings.setValue("nNetworkPort", int{static_cast<uint16_t>(value.toUInt())});
        }
        markRestartRequired(true);
        break;
    case MapPortUpnp:
    case MapPortNatpmp:
        if (!changed()) break;
        writeNodeSetting(row, suffix, UniValue{value.toBool()});
        if (args().GetBoolOption("-listen", true)) {
            // Both flags are passed in one call, so the row that did not change is read from the
            // store while the other comes from the new value. The mapping is updated at once and
            // needs no restart.
            const bool upnp{row == MapPortUpnp ? value.toBool() : readOption(MapPortUpnp).toBool()};
            const bool natpmp{row == MapPortNatpmp ? value.toBool() : readOption(MapPortNatpmp).toBool()};
            m_node.mapPort(upnp, natpmp);
        }
        break;
    case ProxyUse:
    case ProxyUseTor:
        if (!changed()) break;
        // Must run before the write below, which replaces the live address with an empty text. The
        // nested call still reads the live host and port and saves them as "proxy-prev" or
        // "onion-prev".
        if (suffix.empty() && !value.toBool()) applyOption(row, true, "-prev");
        // Host and port are the next two rows after the switch, an order this arithmetic depends
        // on. When the proxy is being enabled, both reads fall back to the remembered address.
        writeNodeSetting(row, suffix, UniValue{ProxyText(value.toBool(), readOption(row + 1).toString(), readOption(row + 2).toString())});
        // Cleared only after the address has been read from it and written as the live value.
        if (suffix.empty() && value.toBool()) writeNodeSetting(row, "-prev", UniValue{});
        if (suffix.empty()) markRestartRequired(true);
        break;
    case ProxyIp:
    case ProxyIpTor:
    case ProxyPort:
    case ProxyPortTor: {
        if (!changed()) break;
        const bool host{row == ProxyIp || row == ProxyIpTor};
        // Leads from a host or port row back to the switch of the same proxy, one or two rows
        // earlier.
        const int use_row{host ? row - 1 : row - 2};
        if (suffix.empty() && !readOption(use_row).toBool()) {
            // An edit while the proxy is off goes to the remembered address. Writing it to the
            // live setting would switch the proxy on.
            applyOption(row, value, "-prev");
        } else {
            // Host and port share one text, so the half that was not edited is read back and
            // written again with the new one.
            const QString host_text{host ? value.toString() : readOption(use_row + 1, suffix).toString()};
            const QString port_text{host ? readOption(use_row + 2, suffix).toString() : value.toString()};
            writeNodeSetting(row, suffix, UniValue{ProxyText(true, host_text, port_text)});
            if (suffix.empty() && readOption(use_row).toBool()) markRestartRequired(true);
        }
        break;
    }
    case DisplayUnit: changeDisplayUnit(value); break;
    case ThirdPartyTxUrls:
        // Compares against the member, so an unchanged text does not ask for a restart.
        if (m_third_party_tx_urls != value.toString()) {
            m_third_party_tx_urls = value.toString();
            settings.setValue("strThirdPartyTxUrls", m_third_party_tx_urls);
            markRestartRequired(true);
        }
        break;
    case Language:
    case ExternalSignerPath:
        if (!changed()) break;
        writeNodeSetting(row, suffix, UniValue{value.toString().toStdString()});
        markRestartRequired(true);
        break;
    case FontForMoney: {
        const FontChoice choice{value.value<FontChoice>()};
        if (choice == m_font_money) break;
        settings.setValue("FontForMoney", FontChoiceToText(choice));
        setMoneyFont(choice);
        Q_EMIT fontForMoneyChanged(moneyFontForUnit(VessaroUnit::VSR));
        break;
    }
    case FontForQRCodes: {
        const FontChoice choice{value.value<FontChoice>()};
        if (choice == m_font_qrcodes) break;
        settings.setValue("FontForQRCodes", FontChoiceToText(choice));
        m_font_qrcodes = choice;
        Q_EMIT fontForQRCodesChanged(choice);
        break;
    }
    case PeersTabAlternatingRowColors:
        m_peers_tab_alternating_row_colors = value.toBool();
        settings.setValue("PeersTabAlternatingRowColors", m_peers_tab_alternating_row_colors);
        Q_EMIT peersTabAlternatingRowColorsChanged(m_peers_tab_alternating_row_colors);
        break;
    // Takes effect without a restart where possible: the value is stored, forced into the running
    // arguments and then given to each loaded wallet.
    case WalletRbf: {
        if (!changed()) break;
        const std::string text{value.toBool() ? "1" : "0"};
        args().RewriteRWConfigFile("walletrbf", text, /*also_settings_file=*/true);
        args().ForceSetOption("-walletrbf", text);
        const bool signal{value.toBool()};
        applyToLoadedWallets([signal](interfaces::Wallet& wallet) { return wallet.setReplaceByFeeDefault(signal); });
        break;
    }
    case CoinControlFeatures:
        m_coin_control_features = value.toBool();
        settings.setValue("fCoinControlFeatures", m_coin_control_features);
        Q_EMIT coinControlFeaturesChanged(m_coin_control_features);
        break;
    case ThreadsScriptVerif:
    case DatabaseCache:
        if (!changed()) break;
        writeNodeSetting(row, suffix, UniValue{int64_t{value.toLongLong()}});
        markRestartRequired(true);
        break;
    case Prune: {
        if (!changed()) break;
        const int state{value.toInt()};
        // Worked out before anything is written, because PruneSize is read from the live setting
        // or the remembered one, and both may change below.
        const UniValue setting{MakePruneSetting(state, readOption(PruneSize).toInt())};
        // Saves the size before the live number becomes 0 or 1. Unchecking with 4768 stores
        // "prune-prev" as 4768 and then "prune" as 0. If a size is already remembered, the nested
        // call sees no change and keeps it.
        if (suffix.empty() && state != Qt::Checked) applyOption(Prune, int{Qt::Checked}, "-prev");
        writeNodeSetting(row, suffix, setting);
        if (suffix.empty()) {
            args().RewriteRWConfigFile("prune", setting.getValStr(), /*also_settings_file=*/true);
            // With the size back in the live setting the remembered copy is dropped, so that an
            // old number cannot return later.
            if (state == Qt::Checked) writeNodeSetting(row, "-prev", UniValue{});
            markRestartRequired(true);
        }
        break;
    }
    case PruneSize: {
        if (!changed()) break;
        const int state{readOption(Prune).toInt()};
        if (!suffix.empty() || state == Qt::Checked) {
            const UniValue setting{MakePruneSetting(Qt::Checked, value.toInt())};
            writeNodeSetting(row, suffix, setting);
            if (suffix.empty()) {
                args().RewriteRWConfigFile("prune", setting.getValStr(), /*also_settings_file=*/true);
                if (state == Qt::Checked) markRestartRequired(true);
            }
        } else {
            // Without automatic pruning a new size is only remembered; written to the live setting
            // it would turn pruning on.
            applyOption(PruneSize, value, "-prev");
        }
        break;
    }
    case SpendZeroConfChange:
    case Listen:
    case Server:
        if (!changed()) break;
        writeNodeSetting(row, suffix, UniValue{value.toBool()});
        markRestartRequired(true);
        break;
    case AddressType: {
        const std::string text{value.toString().toStdString()};
        const auto updated{ParseOutputTypeName(text)};
        const OutputType current{ParseOutputTypeName(args().GetStringOption("-addresstype", "")).value_or(OutputType::BECH32)};
        // An unknown name or the current type ends here without writing, and still counts as
        // success.
        if (!updated || *updated == current) break;
        args().RewriteRWConfigFile("addresstype", text, /*also_settings_file=*/true);
        args().ForceSetOption("-addresstype", text);
        const OutputType type{*updated};
        applyToLoadedWallets([type](interfaces::Wallet& wallet) { return wallet.setDefaultAddressType(type); });
        Q_EMIT addresstypeChanged(type);
        break;
    }
    default:
        if (row >= MaxUploadTarget && row <= PolicyDefaults) applyPolicyOption(row, value, suffix);
        break;
    }
    return true;
}

// Switches the unit and keeps three keys in step: the tonal one, the decimal one and the older
// nDisplayUnit. A null value or the current unit changes nothing and sends no signal.
void OptionsModel::changeDisplayUnit(const QVariant& new_unit)
{
    if (new_unit.isNull() || new_unit.value<VessaroUnit>() == m_display_unit) return;
    QSettings settings;
    m_display_unit = new_unit.value<VessaroUnit>();
    if (VessaroUnits::isTonal(m_display_unit)) {
        settings.setValue("DisplayVessaroUnitTolvy", QVariant::fromValue(m_display_unit));
    } else {
        settings.setValue("DisplayVessaroUnit", QVariant::fromValue(m_display_unit));
        // Without this, loadSettings would prefer the old tonal unit over the new decimal one at
        // the next start.
        settings.remove("DisplayVessaroUnitTolvy");
    }
    // The storage id is either a small number or a text. The number is widened to int before
    // storing, so QSettings holds a plain integer.
    const auto legacy{VessaroUnits::storageId(m_display_unit)};
    if (const qint8* number = std::get_if<qint8>(&legacy)) {
        settings.setValue("nDisplayUnit", int{*number});
    } else {
        settings.setValue("nDisplayUnit", std::get<QString>(legacy));
    }
    Q_EMIT displayUnitChanged(m_display_unit);
}

// Runs the change on each loaded wallet. One that answers false has not taken it, so a restart is
// requested, and the remaining wallets are still processed.
void OptionsModel::applyToLoadedWallets(const std::function<bool(interfaces::Wallet&)>& apply)
{
    // Without wallet support there is no loader, and no wallet to change.
    if (!GUIUtil::WalletSupportEnabled()) return;
    for (const std::unique_ptr<interfaces::Wallet>& wallet : m_node.walletLoader().listLoadedWallets()) {
        if (!apply(*wallet)) markRestartRequired(true);
    }
}

// ----------------------------------------------------------------------------------------------
// Flags

void OptionsModel::markRestartRequired(bool required)
{
    QSettings settings;
    settings.setValue("fRestartRequired", required);
}

// Reads the flag from QSettings rather than a member, so it stays set until loadSettings clears
// it, even if this object is gone.
bool OptionsModel::restartRequired() const
{
    QSettings settings;
    return settings.value("fRestartRequired", false).toBool();
}

// Appends one entry with the value in force, such as "-par=4 ", including the space that separates
// it from the next.
void OptionsModel::noteOverriddenOption(const std::string& option)
{
    m_overridden_options += QString::fromStdString(option + "=" + args().GetStringOption(option, "")) + QLatin1Char(' ');
}

// Looks at the argument in force, not at the stored row, so a path edited in the dialog counts
// only after the restart it asks for.
bool OptionsModel::hasExternalSigner() const { return !args().GetStringOption("-signer", "").empty(); }
