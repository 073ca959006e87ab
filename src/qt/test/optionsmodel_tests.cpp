// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/optionsmodel.h>
#include <qt/test/options_fixture.h>

#include <addrman.h>
#include <chainparams.h>
#include <common/args.h>
#include <connman.h>
#include <init.h>
#include <interfaces/node.h>
#include <kernel/cs_main.h>
#include <net_processing.h>
#include <netgroup.h>
#include <node/caches.h>
#include <node/context.h>
#include <node/warnings.h>
#include <policy/policy.h>
#include <qt/test/util.h>
#include <txmempool.h>
#include <univalue.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>

#include <test/common/args_test_util.h>
#include <test/lib/chain_builder.h>
#include <test/lib/pool_entry.h>
#include <test/lib/scratch_dir.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <fstream>
#include <sstream>

namespace {

// ----------------------------------------------------------------------------------------------
// Value formats and fonts

TEST(OptionValueFormats, ProxyText)
{
    // When is_set is false, the expected host and port are the default pair rather than blanks, so
    // a caller can show them without a check of its own.
    struct Case {
        const char* text;
        bool is_set;
        const char* host;
        const char* port;
    };
    const Case cases[] = {
        {"", false, "127.0.0.1", "9050"},
        {"10.0.0.2:1080", true, "10.0.0.2", "1080"},
        {"[2001:db8::1]:9150", true, "[2001:db8::1]", "9150"},
        {"proxy.example:8080", true, "proxy.example", "8080"},
        {"10.0.0.2:0", false, "127.0.0.1", "9050"},
        {"10.0.0.2:65536", false, "127.0.0.1", "9050"},
        {"10.0.0.2:port", false, "127.0.0.1", "9050"},
    };
    for (const Case& c : cases) {
        const ProxyParts parts{ParseProxyText(QString::fromLatin1(c.text))};
        EXPECT_EQ(parts.is_set, c.is_set) << c.text;
        EXPECT_EQ(parts.host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(parts.port, QString::fromLatin1(c.port)) << c.text;
    }
    // This joins the same host and port that the failing rows above fall back to, so a change of
    // the default has to be made in both places.
    EXPECT_EQ(DefaultProxyAddress(), QStringLiteral("127.0.0.1:9050"));
    EXPECT_EQ(ProxyText(false, "10.0.0.2", "1080"), "");
    // The brackets belong to the host as given; without them the port could not be told from the
    // last group of the address.
    EXPECT_EQ(ProxyText(true, "[::1]", "1080"), "[::1]:1080");
}

TEST(OptionValueFormats, PruneSetting)
{
    // The check state picks the form of the setting. Unchecked gives 0 and partly checked gives 1,
    // and both ignore the size of 9000; only a full check passes the size through, as 1907 does
    // below.
    EXPECT_EQ(MakePruneSetting(Qt::Unchecked, 9000).write(), "0");
    EXPECT_EQ(MakePruneSetting(Qt::PartiallyChecked, 9000).write(), "1");
    EXPECT_EQ(MakePruneSetting(Qt::Checked, 1907).write(), "1907");
    // Never a value that would read back as manual pruning or none.
    EXPECT_EQ(MakePruneSetting(Qt::Checked, 1).write(), "2");
}

TEST(OptionValueFormats, NodeSettingNames)
{
    EXPECT_EQ(NodeSettingName(OptionsModel::ProxyPortTor), "onion");
    EXPECT_EQ(NodeSettingName(OptionsModel::PruneSize), "prune");
    EXPECT_EQ(NodeSettingName(OptionsModel::BlockReconstructionExtraTxnSize), "blockreconstructionextratxnsize");
    // These rows have no node setting behind them. They are written as raw option numbers, so
    // inserting or reordering options in the enum changes which ones this list hits and it has to
    // be renumbered along with it.
    for (const int row : {0, 1, 2, 3, 6, 13, 14, 15, 17, 18, 19, 21, 22, 32, 33, 76}) {
        // A plain try block is used because the message is checked as well as the type. A call
        // that returns normally reaches ADD_FAILURE with the row number.
        try {
            NodeSettingName(row);
            ADD_FAILURE() << row;
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string{e.what()}, "GUI option " + std::to_string(row) + " has no corresponding node setting.");
        }
    }
}

TEST(OptionValueFormats, FontsAndOutputTypes)
{
    EnsureGuiResources();
    EXPECT_TRUE(OptionsModel::fontForChoice(BestSystemFontChoice).bold());
    EXPECT_FALSE(OptionsModel::fontForChoice(OptionsModel::FontKind::Embedded).bold());
    const auto [name, description] = OptionsModel::outputTypeDescription(OutputType::BECH32M);
    EXPECT_EQ(name, QStringLiteral("Taproot (Bech32m)"));
    EXPECT_EQ(description, QStringLiteral("Lowest fees, but wallet support is still limited."));
    // A type without a description throws instead of returning an empty pair, so callers must pass
    // a type that has one.
    EXPECT_THROW(OptionsModel::outputTypeDescription(OutputType::UNKNOWN), std::out_of_range);
}

TEST(OptionsModel, Rows)
{
    // Building the fixture does not load the settings; Load() does. Tests that seed QSettings or
    // node settings do so between these two steps, because the load is what reads and migrates
    // them.
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // The count has to match the option enum, whose ids run from 0 to 76; 76 is also the highest
    // number in the list of rows without a node setting.
    EXPECT_EQ(f.model->rowCount(), 77);
    EXPECT_FALSE(f.model->data(f.model->index(OptionsModel::Listen), Qt::DisplayRole).isValid());
    QSignalSpy changed{f.model.get(), &OptionsModel::dataChanged};
    // A write under the display role returns true and emits dataChanged, but leaves the option
    // alone: Listen still reads true two lines on.
    EXPECT_TRUE(f.model->setData(f.model->index(OptionsModel::Listen), false, Qt::DisplayRole));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(Read(*f.model, OptionsModel::Listen).toBool());
    // PolicyDefaults can be written but has no value to read back. It answers with an invalid
    // variant, as does an id that is no option, so callers must test isValid() and not expect an
    // exception.
    EXPECT_FALSE(Read(*f.model, OptionsModel::PolicyDefaults).isValid());
    EXPECT_FALSE(f.model->readOption(OptionsModel::OptionIdCount).isValid());
    // The font rows' values are known by the model's name for their type.
    EXPECT_EQ(QMetaType::type("OptionsModel::FontChoice"), qMetaTypeId<OptionsModel::FontChoice>());
}

TEST(OptionsModel, DefaultsOnAnEmptyStore)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // Loading an empty store writes these defaults into it. They are compared as text, since
    // QSettings may hand a stored value back as a string: false then matches "false" and 18444
    // matches "18444".
    const std::pair<const char*, QVariant> expected[] = {
        {"fHideTrayIcon", false}, {"fMinimizeToTray", false}, {"fMinimizeOnClose", false},
        {"bDisplayAddresses", false}, {"strThirdPartyTxUrls", QString{}}, {"fCoinControlFeatures", false},
        {"enable_psbt_controls", false}, {"SubFeeFromAmount", false}, {"nNetworkPort", 18444},
        {"PeersTabAlternatingRowColors", QStringLiteral("false")}, {"nSettingsVersion", 290401},
        {"fRestartRequired", false},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(f.StoredGuiValue(key).toString(), value.toString()) << key;
    }
    EXPECT_EQ(f.StoredGuiValue("DisplayVessaroUnit").value<VessaroUnit>(), VessaroUnit::VSR);
    EXPECT_FALSE(f.StoredGuiValue("strDataDir").toString().isEmpty());
    // The port kept for the GUI is also handed to the node as its -port argument, so the two must
    // agree after a load.
    EXPECT_EQ(f.args.GetStringOption("-port", ""), "18444");
    // The shift turns bytes into MiB, the unit of this row. Comparing with the node's own function
    // keeps the test right if that figure changes.
    EXPECT_EQ(Read(*f.model, OptionsModel::DatabaseCache).toLongLong(), int64_t(node::AutoDbCacheBytes() >> 20));
}

TEST(OptionsModel, LegacyMigration)
{
    // The keys are old GUI settings stored before the load; the row is then read back and must
    // show the migrated value.
    struct Case {
        std::vector<std::pair<QString, QVariant>> keys;
        int row;
        QVariant expected;
    };
    // The old prune size counts units of 10^9 bytes while the row counts MiB: 2,000,000,000 /
    // 1,048,576 is 1907.3, cut to 1907. A size of 0 with pruning on is lifted to 550 instead of
    // meaning off. The switch alone gives 2, the checked state. A port left as the "%2"
    // placeholder becomes 9050. A cache of 100 is replaced only with the older settings version;
    // with 200000 it counts as the user's choice and stays.
    const Case cases[] = {
        {{{"nPruneSize", 2}, {"bPrune", true}}, OptionsModel::PruneSize, 1907},
        {{{"nPruneSize", 0}, {"bPrune", true}}, OptionsModel::PruneSize, 550},
        {{{"bPrune", true}}, OptionsModel::Prune, 2},
        {{{"addrProxy", "127.0.0.1:%2"}, {"fUseProxy", true}}, OptionsModel::ProxyPort, "9050"},
        {{{"addrProxy", "10.1.1.1:1080"}, {"fUseProxy", true}}, OptionsModel::ProxyIp, "10.1.1.1"},
        {{{"fListen", false}}, OptionsModel::Listen, false},
        {{{"nThreadsScriptVerif", 3}}, OptionsModel::ThreadsScriptVerif, 3},
        // The old default cache of 100 MiB, written by versions before 0.13, becomes today's default.
        {{{"nSettingsVersion", 120000}, {"nDatabaseCache", 100}}, OptionsModel::DatabaseCache,
         qlonglong(node::AutoDbCacheBytes() >> 20)},
        {{{"nDatabaseCache", 100}, {"nSettingsVersion", 200000}}, OptionsModel::DatabaseCache, 100},
        {{{"language", "de_DE"}}, OptionsModel::Language, "de_DE"},
    };
    for (const Case& c : cases) {
        // A new fixture for each row keeps the migrated node settings of one case from overriding
        // the legacy keys of the next, as the last part of this test shows they would.
        OptionsFixture f;
        {
            // The inner scope destroys this object before the load, and its destructor writes
            // pending changes out.
            QSettings settings;
            for (const auto& [key, value] : c.keys) settings.setValue(key, value);
        }
        ASSERT_TRUE(f.Load());
        EXPECT_EQ(Read(*f.model, c.row).toString(), c.expected.toString()) << c.keys.front().first.toStdString();
        for (const auto& [key, value] : c.keys) {
            // The version key is the exception to the removal: it stays and is raised to the
            // current number, which is checked after the loop.
            if (key == "nSettingsVersion") continue;
            EXPECT_FALSE(QSettings{}.contains(key)) << key.toStdString();
        }
        EXPECT_EQ(QSettings{}.value("nSettingsVersion").toInt(), 290401);
    }
    // The node's own value wins, and the legacy key goes all the same.
    OptionsFixture f;
    // The two values differ on purpose: reading 5 proves the node's setting was kept, while 2
    // would mean that the migration had overwritten it.
    ASSERT_TRUE(f.node->updateRwSetting("par", UniValue{"5"}));
    QSettings{}.setValue("nThreadsScriptVerif", 2);
    ASSERT_TRUE(f.Load());
    EXPECT_EQ(Read(*f.model, OptionsModel::ThreadsScriptVerif).toInt(), 5);
    EXPECT_FALSE(QSettings{}.contains("nThreadsScriptVerif"));
}

TEST(OptionsModel, TrayAndDisplayUnitKeys)
{
    {
        OptionsFixture f;
        QSettings settings;
        settings.setValue("fMinimizeToTray", true);
        settings.setValue("fHideTrayIcon", true);
        ASSERT_TRUE(f.Load());
        // Both keys are true, but a hidden tray icon overrides minimizing to the tray, as there
        // would be no icon to bring the window back from.
        EXPECT_FALSE(f.model->getMinimizeToTray());
    }
    {
        OptionsFixture f;
        QSettings settings;
        settings.setValue("DisplayVessaroUnit", QVariant::fromValue(VessaroUnit::mVSR));
        // When both unit keys are present this one wins, provided it holds a unit the user can
        // choose. The later blocks cover the two ways it can lose: text that is no unit, and a
        // unit that is not offered. Both fall back to DisplayVessaroUnit.
        settings.setValue("DisplayVessaroUnitTolvy", QVariant::fromValue(VessaroUnit::TQV));
        ASSERT_TRUE(f.Load());
        EXPECT_EQ(f.model->getDisplayUnit(), VessaroUnit::TQV);
        // Back to a decimal unit: the tonal key goes.
        qRegisterMetaType<VessaroUnit>("VessaroUnit");
        // The spy records signal arguments as variants, so the unit type has to be registered
        // before the spy is attached.
        QSignalSpy spy{f.model.get(), &OptionsModel::displayUnitChanged};
        ASSERT_TRUE(Write(*f.model, OptionsModel::DisplayUnit, QVariant::fromValue(VessaroUnit::uVSR)));
        EXPECT_EQ(spy.count(), 1);
        // This QSettings object was created before the write, but objects for the same store
        // within one process share their state, so it sees the removal at once.
        EXPECT_FALSE(settings.contains("DisplayVessaroUnitTolvy"));
        // The decimal unit is kept as a number under this key as well, and uVSR is 2 there.
        EXPECT_EQ(settings.value("nDisplayUnit").toInt(), 2);
    }
    {
        OptionsFixture f;
        QSettings settings;
        settings.setValue("DisplayVessaroUnit", QVariant::fromValue(VessaroUnit::mVSR));
        settings.setValue("DisplayVessaroUnitTolvy", QStringLiteral("no unit"));
        ASSERT_TRUE(f.Load());
        EXPECT_EQ(f.model->getDisplayUnit(), VessaroUnit::mVSR);
    }
    {
        // A tonal unit the user cannot choose.
        OptionsFixture f;
        QSettings settings;
        settings.setValue("DisplayVessaroUnit", QVariant::fromValue(VessaroUnit::QNT));
        settings.setValue("DisplayVessaroUnitTolvy", QVariant::fromValue(VessaroUnit::bTQV));
        ASSERT_TRUE(f.Load());
        EXPECT_EQ(f.model->getDisplayUnit(), VessaroUnit::QNT);
    }
}

TEST(OptionsModel, UnreadableNodeSettingFailsTheLoad)
{
    OptionsFixture f;
    // An array cannot be read as a cache size. The load has to stop with an error that names the
    // setting, not carry on with a default.
    ASSERT_TRUE(f.node->updateRwSetting("dbcache", UniValue{UniValue::VARR}));
    bilingual_str error;
    EXPECT_FALSE(f.model->loadSettings(error));
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is the reason for the failure and is not pinned down here.
    EXPECT_EQ(error.original.rfind("Could not read setting \"dbcache\", ", 0), 0u) << error.original;
}

TEST(OptionsModel, ProxyAndPrunePrevious)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    ASSERT_TRUE(Write(*f.model, OptionsModel::ProxyUse, true));
    ASSERT_TRUE(Write(*f.model, OptionsModel::ProxyIp, "10.2.2.2"));
    ASSERT_TRUE(Write(*f.model, OptionsModel::ProxyPort, "1080"));
    EXPECT_EQ(f.SettingsFile()["proxy"].get_str(), "10.2.2.2:1080");

    ASSERT_TRUE(Write(*f.model, OptionsModel::ProxyUse, false));
    EXPECT_EQ(f.SettingsFile()["proxy"].get_str(), "");
    EXPECT_EQ(f.SettingsFile()["proxy-prev"].get_str(), "10.2.2.2:1080");
    EXPECT_EQ(Read(*f.model, OptionsModel::ProxyIp).toString(), QStringLiteral("10.2.2.2"));

    // The host written while the proxy is off reaches only the remembered address.
    f.model->markRestartRequired(false);
    ASSERT_TRUE(Write(*f.model, OptionsModel::ProxyIp, "10.3.3.3"));
    EXPECT_EQ(f.SettingsFile()["proxy"].get_str(), "");
    EXPECT_EQ(f.SettingsFile()["proxy-prev"].get_str(), "10.3.3.3:1080");
    // A remembered address has no effect on the running node, so no restart is asked for. The flag
    // is cleared just before the write so that this write alone decides it.
    EXPECT_FALSE(f.model->restartRequired());

    // Switching on moves the remembered address back and removes proxy-prev, so a stale copy
    // cannot come up later. This does change what the node uses, hence the restart.
    ASSERT_TRUE(Write(*f.model, OptionsModel::ProxyUse, true));
    EXPECT_EQ(f.SettingsFile()["proxy"].get_str(), "10.3.3.3:1080");
    EXPECT_FALSE(f.SettingsFile().exists("proxy-prev"));
    EXPECT_TRUE(f.model->restartRequired());

    // The prune row takes a check state, 2 for checked and 0 for unchecked, while the size row
    // takes MiB.
    ASSERT_TRUE(Write(*f.model, OptionsModel::Prune, 2));
    ASSERT_TRUE(Write(*f.model, OptionsModel::PruneSize, 4000));
    EXPECT_EQ(f.SettingsFile()["prune"].get_str(), "4000");
    // The prune setting is kept in two files, the settings file and the read-write configuration
    // file, and both must carry the new size.
    EXPECT_NE(f.RWConfig().find("prune=4000"), std::string::npos);
    // Pruning follows the same pattern as the proxy: off stores 0 and moves 4000 to prune-prev,
    // from which the size row reads until pruning is on again.
    ASSERT_TRUE(Write(*f.model, OptionsModel::Prune, 0));
    EXPECT_EQ(f.SettingsFile()["prune"].get_str(), "0");
    EXPECT_EQ(f.SettingsFile()["prune-prev"].get_str(), "4000");
    EXPECT_EQ(Read(*f.model, OptionsModel::PruneSize).toInt(), 4000);
    ASSERT_TRUE(Write(*f.model, OptionsModel::Prune, 2));
    EXPECT_EQ(f.SettingsFile()["prune"].get_str(), "4000");
    EXPECT_FALSE(f.SettingsFile().exists("prune-prev"));

    // Numbers of these rows are kept as text, switches as booleans.
    ASSERT_TRUE(Write(*f.model, OptionsModel::ThreadsScriptVerif, 3));
    ASSERT_TRUE(Write(*f.model, OptionsModel::Listen, false));
    // get_str() throws on a value that is not a string, so this line checks the stored type as
    // well as the digits.
    EXPECT_EQ(f.SettingsFile()["par"].get_str(), "3");
    EXPECT_TRUE(f.SettingsFile()["listen"].isBool());
}

TEST(OptionsModel, ResetBacksUpFirst)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    QSettings settings;
    // The data directory is the key that has to survive the reset; the coin control switch below
    // stands for those that are cleared.
    settings.setValue("strDataDir", "/some/dir");
    settings.setValue("fCoinControlFeatures", true);
    // This write makes sure there is a read-write configuration file for the reset to move aside.
    ASSERT_TRUE(Write(*f.model, OptionsModel::MaxMempool, 200));
    // The key list is taken before the reset clears the store; taken afterwards, it would no
    // longer show what the backup has to hold.
    const QStringList keys{settings.allKeys()};
    bilingual_str error;
    ASSERT_TRUE(f.model->restoreDefaults(error)) << error.original;
    // The backup is an ini file whatever format the live store uses, so the format is given
    // explicitly.
    const QSettings backup{QString::fromStdString(PathToUtf8String(f.args.GetDataDirectory(true) / "guisettings.ini.bak")),
                           QSettings::IniFormat};
    for (const QString& key : keys) EXPECT_TRUE(backup.contains(key)) << key.toStdString();
    EXPECT_EQ(settings.value("strDataDir").toString(), QStringLiteral("/some/dir"));
    EXPECT_FALSE(settings.contains("fCoinControlFeatures"));
    // The reset leaves this marker in the otherwise cleared store; the failed reset in the next
    // test must not leave it.
    EXPECT_TRUE(settings.value("fReset").toBool());
    EXPECT_FALSE(fs::exists(f.args.GetRWConfigFilePath()));
    // The old configuration stays available under its own name with ".reset" added, while the
    // original path is free for a new file.
    EXPECT_TRUE(fs::exists(PathFromUtf8String(PathToUtf8String(f.args.GetRWConfigFilePath()) + ".reset")));
}

TEST(OptionsModel, ResetThatCannotBackUpKeepsEverything)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // One value goes to the settings file and the next to the read-write configuration file, so
    // the checks below cover both stores.
    ASSERT_TRUE(Write(*f.model, OptionsModel::Listen, false));
    ASSERT_TRUE(Write(*f.model, OptionsModel::MaxMempool, 200));
    QSettings settings;
    settings.setValue("fCoinControlFeatures", true);
    // A directory in the backup's place: the copy cannot be written.
    fs::create_directories(f.args.GetDataDirectory(true) / "guisettings.ini.bak");
    const std::string rwconfig{f.RWConfig()};
    bilingual_str error;
    // The backup has to be the first step of the reset. If anything were cleared before it, a
    // failed copy would lose settings that exist nowhere else.
    EXPECT_FALSE(f.model->restoreDefaults(error));
    EXPECT_NE(error.original.find("guisettings.ini.bak"), std::string::npos) << error.original;
    EXPECT_TRUE(settings.value("fCoinControlFeatures").toBool());
    EXPECT_FALSE(settings.contains("fReset"));
    EXPECT_FALSE(f.SettingsFile()["listen"].get_bool());
    // The whole text is compared, so even a partly rewritten file would be noticed.
    EXPECT_EQ(f.RWConfig(), rwconfig);
}

TEST(OptionsModel, FailedWriteIsNotAccepted)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // A directory in the read-write configuration file's place cannot be replaced.
    fs::create_directories(f.args.GetRWConfigFilePath());
    // These two rows are stored in the blocked file and must report the failure. The coin control
    // row is kept in the GUI store, so it still succeeds.
    EXPECT_FALSE(Write(*f.model, OptionsModel::MinRelayTxFee, 2000));
    EXPECT_FALSE(Write(*f.model, OptionsModel::PolicyDefaults, 1));
    EXPECT_TRUE(Write(*f.model, OptionsModel::CoinControlFeatures, true));
    // A dust-dynamic text the node refuses changes nothing.
    EXPECT_FALSE(Write(*f.model, OptionsModel::DustDynamic, "bogus"));
    EXPECT_EQ(Read(*f.model, OptionsModel::DustDynamic).toString(), QStringLiteral("off"));
}

TEST(OptionsModel, GuiRowsStoredInTheSettingsFile)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // The stored value can differ from the one written: showing the tray icon is kept inverted, so
    // false is stored as true under fHideTrayIcon, and a font choice is kept as a name. The
    // restart field says whether the write must raise the restart flag.
    struct Case {
        int row;
        QVariant value;
        const char* key;
        QVariant stored;
        bool restart;
    };
    const Case cases[] = {
        {OptionsModel::ShowTrayIcon, false, "fHideTrayIcon", true, false},
        {OptionsModel::MinimizeToTray, true, "fMinimizeToTray", true, false},
        {OptionsModel::MinimizeOnClose, true, "fMinimizeOnClose", true, false},
        {OptionsModel::DisplayAddresses, true, "bDisplayAddresses", true, false},
        {OptionsModel::PeersTabAlternatingRowColors, true, "PeersTabAlternatingRowColors", true, false},
        {OptionsModel::CoinControlFeatures, true, "fCoinControlFeatures", true, false},
        {OptionsModel::SubFeeFromAmount, true, "SubFeeFromAmount", true, false},
        {OptionsModel::EnablePsbtControls, true, "enable_psbt_controls", true, false},
        {OptionsModel::MaskValues, true, "mask_values", true, false},
        {OptionsModel::FontForMoney, QVariant::fromValue(BestSystemFontChoice), "FontForMoney", "best_system", false},
        {OptionsModel::ThirdPartyTxUrls, "https://x.example/tx/%s", "strThirdPartyTxUrls", "https://x.example/tx/%s", true},
        {OptionsModel::NetworkPort, 18555, "nNetworkPort", 18555, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The flag is cleared for each row so that one row's request cannot pass for that of the
        // next.
        f.model->markRestartRequired(false);
        ASSERT_TRUE(Write(*f.model, c.row, c.value));
        EXPECT_EQ(f.StoredGuiValue(c.key).toString(), c.stored.toString());
        EXPECT_EQ(f.model->restartRequired(), c.restart);
    }
    // This relies on the font row of the table above having been written to the same model.
    EXPECT_TRUE(std::holds_alternative<OptionsModel::FontKind>(f.model->getFontChoiceForMoney()));
    EXPECT_TRUE(f.model->fontForChoice(f.model->getFontChoiceForMoney()).bold());
    // An empty port text stands for the chain's default port.
    ASSERT_TRUE(Write(*f.model, OptionsModel::NetworkPort, QString{}));
    // The loop left 18555 in the store, so reading 18444 shows that the write replaced it and did
    // not merely leave a default in place.
    EXPECT_EQ(f.StoredGuiValue("nNetworkPort").toInt(), 18444);
}

TEST(OptionsModel, WalletRowsWithoutLoadedWallets)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // With no wallet loaded the row falls back to the node-wide setting, which is on by default
    // here.
    EXPECT_TRUE(Read(*f.model, OptionsModel::WalletRbf).toBool());
    ASSERT_TRUE(Write(*f.model, OptionsModel::WalletRbf, false));
    // The write goes to both files, so a change to this row has to keep the two in step.
    // getValStr() gives the text without insisting on a string type.
    EXPECT_NE(f.RWConfig().find("walletrbf=0\n"), std::string::npos);
    EXPECT_EQ(f.SettingsFile()["walletrbf"].getValStr(), "0");
    EXPECT_FALSE(Read(*f.model, OptionsModel::WalletRbf).toBool());

    qRegisterMetaType<OutputType>("OutputType");
    QSignalSpy changed{f.model.get(), &OptionsModel::addresstypeChanged};
    EXPECT_EQ(Read(*f.model, OptionsModel::AddressType).toString(), QStringLiteral("bech32"));
    // The current type and an unknown name change nothing.
    ASSERT_TRUE(Write(*f.model, OptionsModel::AddressType, "bech32"));
    ASSERT_TRUE(Write(*f.model, OptionsModel::AddressType, "segwit-ish"));
    // Both writes report success, so the absence of a signal is what shows that nothing was
    // changed.
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(Write(*f.model, OptionsModel::AddressType, "bech32m"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_NE(f.RWConfig().find("addresstype=bech32m\n"), std::string::npos);
    EXPECT_EQ(Read(*f.model, OptionsModel::AddressType).toString(), QStringLiteral("bech32m"));
}

// ----------------------------------------------------------------------------------------------
// Policy rows

TEST(OptionsModel, PolicyRowsPersistAndApply)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // The JSON text is compared exactly, quotes included, so it fixes the type as well as the
    // value: "\"0\"" is a string, 7 a number and false a boolean.
    struct Case {
        int row;
        QVariant value;
        const char* rw_line; // a line of the read-write configuration file, or null
        const char* setting; // a settings-file name whose value is checked, or null
        const char* setting_json;
    };
    // Several rows change unit or sense on the way to storage. Fee rates become decimal coin
    // amounts: 2000 / 100,000,000 is 0.00002. Block sizes and weights are entered in thousands, so
    // 250 is written as 250000. Many of the reject rows are stored under a permit or accept name
    // and inverted: RejectBareMultisig false becomes permitbaremultisig=1. Replacement texts also
    // set mempoolfullrbf, which is 1 only for "fee,-optin".
    const Case cases[] = {
        {OptionsModel::MaxUploadTarget, 500, "maxuploadtarget=500", nullptr, nullptr},
        {OptionsModel::IncrementalRelayFee, 2000, "incrementalrelayfee=0.00002", nullptr, nullptr},
        {OptionsModel::MinRelayTxFee, 1500, "minrelaytxfee=0.000015", nullptr, nullptr},
        {OptionsModel::MempoolReplacement, "never", "mempoolreplacement=never", "mempoolfullrbf", "\"0\""},
        {OptionsModel::MempoolReplacement, "fee,optin", "mempoolreplacement=fee,optin", "mempoolfullrbf", "\"0\""},
        {OptionsModel::MempoolReplacement, "fee,-optin", "mempoolreplacement=fee,-optin", "mempoolfullrbf", "\"1\""},
        {OptionsModel::MempoolTruc, "enforce", nullptr, "mempooltruc", "\"enforce\""},
        {OptionsModel::RejectUnknownScripts, false, "acceptnonstdtxn=1", nullptr, nullptr},
        {OptionsModel::RejectUnknownWitness, true, nullptr, "acceptunknownwitness", "false"},
        {OptionsModel::RejectParasites, false, nullptr, "rejectparasites", "false"},
        {OptionsModel::RejectTokens, false, nullptr, "rejecttokens", "false"},
        {OptionsModel::SubDustFeePenalty, false, nullptr, "subdustfeepenalty", "false"},
        {OptionsModel::MinRelayCoinBlocks, 7, nullptr, "minrelaycoinblocks", "7"},
        {OptionsModel::MinRelayMaturity, 9, nullptr, "minrelaymaturity", "9"},
        {OptionsModel::BytesPerSigop, 30u, "bytespersigop=30", nullptr, nullptr},
        {OptionsModel::BytesPerSigopStrict, 40u, "bytespersigopstrict=40", nullptr, nullptr},
        {OptionsModel::LimitAncestorCount, 12, "limitancestorcount=12", nullptr, nullptr},
        {OptionsModel::LimitAncestorSize, 50, "limitancestorsize=50", nullptr, nullptr},
        {OptionsModel::LimitDescendantCount, 13, "limitdescendantcount=13", nullptr, nullptr},
        {OptionsModel::LimitDescendantSize, 60, "limitdescendantsize=60", nullptr, nullptr},
        {OptionsModel::RejectBarePubkey, false, nullptr, "permitbarepubkey", "true"},
        {OptionsModel::RejectBareMultisig, false, "permitbaremultisig=1", nullptr, nullptr},
        {OptionsModel::PermitEphemeral, "anchor,send,dust", nullptr, "permitephemeral", "\"anchor,send,dust\""},
        {OptionsModel::PermitEphemeral, "reject", nullptr, "permitephemeral", "\"reject\""},
        {OptionsModel::PermitEphemeral, "-anchor,send,dust", nullptr, "permitephemeral", "\"-anchor,send,dust\""},
        {OptionsModel::RejectBareAnchor, true, nullptr, "permitbareanchor", "false"},
        {OptionsModel::RejectBareDatacarrier, false, nullptr, "permitbaredatacarrier", "true"},
        {OptionsModel::MaxScriptSize, 5000u, nullptr, "maxscriptsize", "5000"},
        {OptionsModel::MaxTxLegacySigops, 3000u, nullptr, "maxtxlegacysigops", "3000"},
        {OptionsModel::DatacarrierCost, 0.25, nullptr, "datacarriercost", "0.25"},
        {OptionsModel::RejectNonStdDatacarrier, false, nullptr, "acceptnonstddatacarrier", "true"},
        {OptionsModel::DustDynamic, "target:12", nullptr, "dustdynamic", "\"target:12\""},
        {OptionsModel::BlockMinTxFee, 2500, "blockmintxfee=0.000025", nullptr, nullptr},
        {OptionsModel::BlockMaxSize, 250, "blockmaxsize=250000", nullptr, nullptr},
        {OptionsModel::BlockPrioritySize, 50, "blockprioritysize=50000", nullptr, nullptr},
        {OptionsModel::BlockMaxWeight, 3996, "blockmaxweight=3996000", nullptr, nullptr},
        {OptionsModel::BlockReconstructionExtraTxn, 100, "blockreconstructionextratxn=100", nullptr, nullptr},
        {OptionsModel::BlockReconstructionExtraTxnSize, 20, nullptr, "blockreconstructionextratxnsize", "20"},
        {OptionsModel::PeerBloomFilters, true, "peerbloomfilters=1", nullptr, nullptr},
        {OptionsModel::RejectSpkReuse, true, "spkreuse=conflict", nullptr, nullptr},
    };
    // The rows run in order on one model with nothing reset between them, so where an option
    // appears more than once the last row decides the live value checked below. Reordering them
    // would break those checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_TRUE(Write(*f.model, c.row, c.value));
        EXPECT_EQ(Read(*f.model, c.row).toString(), c.value.toString());
        if (c.rw_line) {
            // The added line end stops a longer number from matching: without it
            // "limitancestorcount=12" would also be found in "limitancestorcount=120".
            EXPECT_NE(f.RWConfig().find(std::string{c.rw_line} + "\n"), std::string::npos) << f.RWConfig();
        }
        if (c.setting) {
            EXPECT_EQ(f.SettingsFile()[c.setting].write(), c.setting_json);
        }
    }
    // The live values, read from the node's objects rather than the model.
    const auto& opts{f.Pool().m_opts};
    // The upload target is entered in MiB, so 500 becomes 524,288,000 bytes. The pool's ancestor
    // and descendant sizes use thousands instead: 50 becomes 50,000.
    EXPECT_EQ(f.context.connman->GetUploadTarget(), 500ull << 20);
    EXPECT_EQ(opts.incremental_relay_fee_rate, CFeeRate{2000});
    // This comes from the last replacement row, "fee,-optin"; the "never" and "fee,optin" rows
    // before it were overwritten.
    EXPECT_EQ(opts.rbf_policy, ReplacementPolicy::ALWAYS);
    EXPECT_EQ(opts.truc_policy, TrucPolicy::ENFORCE);
    EXPECT_FALSE(opts.standard_only);
    EXPECT_EQ(opts.limits.ancestor_size_vbytes, 50'000);
    EXPECT_EQ(opts.limits.descendant_size_vbytes, 60'000);
    // The last ephemeral text was "-anchor,send,dust", where the minus sign switches off only the
    // name it stands before.
    EXPECT_FALSE(opts.permit_ephemeral_anchor);
    EXPECT_TRUE(opts.permit_ephemeral_send);
    EXPECT_EQ(g_bytes_per_sigop.load(), 30u);
    // The row holds a cost in virtual bytes per byte, the node holds weight units, and four of
    // these make one virtual byte: 0.25 * 4 is 1.
    EXPECT_EQ(g_datacarrier_weight_per_byte.load(), 1u);
    // The "target:12" form is held as a negative number.
    EXPECT_EQ(opts.dust_relay_target, -12);
    // The arguments are updated too, already converted to the node's unit, so code that reads them
    // later in this run sees the new values.
    EXPECT_EQ(f.args.GetStringOption("-blockmaxweight", ""), "3996000");
    EXPECT_EQ(f.args.GetStringOption("-blockreconstructionextratxnsize", ""), "20");
    EXPECT_TRUE(f.model->getPeerBloomFilters());
    EXPECT_TRUE(f.model->restartRequired());
    // Restore the process-wide values for the other tests.
    SetBytesPerSigOp(DEFAULT_BYTES_PER_SIGOP);
    SetBytesPerSigOpStrict(DEFAULT_BYTES_PER_SIGOP);
    SetMaxScriptSize(DEFAULT_SCRIPT_SIZE_POLICY_LIMIT);
    SetDatacarrierWeightPerByte(DEFAULT_DATACARRIER_WEIGHT_PER_BYTE);
}

TEST(OptionsModel, TrucTextOutsideTheThreeNames)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // A known policy is set first, so that the live value left after the next write can be told
    // apart. Unknown text is stored as given but does not change the policy in force.
    ASSERT_TRUE(Write(*f.model, OptionsModel::MempoolTruc, "reject"));
    ASSERT_TRUE(Write(*f.model, OptionsModel::MempoolTruc, "strict"));
    EXPECT_EQ(f.Pool().m_opts.truc_policy, TrucPolicy::REJECT);
    EXPECT_EQ(f.SettingsFile()["mempooltruc"].get_str(), "strict");
}

TEST(OptionsModel, DatacarrierSizeAndBlockFee)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // Size 0 means that data carriers are off. It is written as datacarrier=0 and leaves the pool
    // without a limit value; a size of 80 turns them on again and needs both lines in the file.
    ASSERT_TRUE(Write(*f.model, OptionsModel::DatacarrierSize, 0));
    EXPECT_EQ(Read(*f.model, OptionsModel::DatacarrierSize).toInt(), 0);
    EXPECT_FALSE(f.Pool().m_opts.datacarrier_size_limit);
    EXPECT_NE(f.RWConfig().find("datacarrier=0\n"), std::string::npos);
    ASSERT_TRUE(Write(*f.model, OptionsModel::DatacarrierSize, 80));
    EXPECT_NE(f.RWConfig().find("datacarrier=1\n"), std::string::npos);
    EXPECT_NE(f.RWConfig().find("datacarriersize=80\n"), std::string::npos);
    EXPECT_EQ(f.Pool().m_opts.datacarrier_size_limit, 80u);

    EXPECT_EQ(Read(*f.model, OptionsModel::BlockMinTxFee).toLongLong(), 1000);
    // The row is read from the arguments at the time of the call, so the forced text shows up at
    // once. Text that does not parse as an amount reads as 0 instead of failing.
    f.args.ForceSetOption("-blockmintxfee", "not an amount");
    EXPECT_EQ(Read(*f.model, OptionsModel::BlockMinTxFee).toLongLong(), 0);
}

TEST(OptionsModel, PeerBlockFilters)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    f.model->markRestartRequired(false);
    ASSERT_TRUE(Write(*f.model, OptionsModel::PeerBlockFilters, false));
    // Switching off raises no flag here, so the one checked at the end comes from switching on.
    EXPECT_FALSE(f.model->restartRequired());
    ASSERT_TRUE(Write(*f.model, OptionsModel::PeerBlockFilters, true));
    const std::string rw{f.RWConfig()};
    // One row writes three lines. Filters are served to peers from the basic filter index, so that
    // index has to be enabled along with them.
    for (const char* line : {"peerblockfilters=1\n", "peercfilters=1\n", "blockfilterindex=basic\n"}) {
        EXPECT_NE(rw.find(line), std::string::npos) << line;
    }
    EXPECT_FALSE(f.SettingsFile().exists("peercfilters"));
    EXPECT_TRUE(f.args.GetBoolOption("-peerblockfilters", false));
    EXPECT_TRUE(f.model->restartRequired());
}

TEST(OptionsModel, DustRelayFee)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // Dynamic dust off: the rate takes effect at once, lower or higher.
    ASSERT_TRUE(Write(*f.model, OptionsModel::DustRelayFee, 1000));
    EXPECT_EQ(f.Pool().GetDustRelayFeeRate(), CFeeRate{1000});
    // The file holds the rate as a decimal coin amount: 1000 / 100,000,000 is 0.00001.
    EXPECT_NE(f.RWConfig().find("dustrelayfee=0.00001\n"), std::string::npos);
    // Dynamic dust on over an empty pool: a lower rate makes the pool recompute, which holds it
    // at the configured floor.
    ASSERT_TRUE(Write(*f.model, OptionsModel::DustDynamic, "mempool:100"));
    // The rate is raised to 5000 first so that the following 4000 is a decrease, the case that
    // makes the pool recompute.
    ASSERT_TRUE(Write(*f.model, OptionsModel::DustRelayFee, 5000));
    EXPECT_EQ(f.Pool().GetDustRelayFeeRate(), CFeeRate{5000});
    ASSERT_TRUE(Write(*f.model, OptionsModel::DustRelayFee, 4000));
    EXPECT_EQ(Read(*f.model, OptionsModel::DustRelayFee).toLongLong(), 4000);
    EXPECT_EQ(f.Pool().GetDustRelayFeeRate(), CFeeRate{4000});
}

TEST(OptionsModel, OrphanLimit)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    ASSERT_TRUE(Write(*f.model, OptionsModel::MaxOrphanTx, 50));
    EXPECT_EQ(f.args.GetIntOption("-maxorphantx", 0), 50);
    EXPECT_NE(f.RWConfig().find("maxorphantx=50\n"), std::string::npos);
    // Going from 50 to 200 is a raise, which does not need the peer manager; it has to update the
    // argument all the same.
    ASSERT_TRUE(Write(*f.model, OptionsModel::MaxOrphanTx, 200));
    EXPECT_EQ(f.args.GetIntOption("-maxorphantx", 0), 200);
}

TEST(OptionsModel, LoweringPoolLimitsTrims)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    // A fixed clock makes the age of the entries known, so that the expiry step further down does
    // not depend on real time.
    SetMockTime(1'700'000'000);
    std::vector<CTransactionRef> txs;
    Chainstate& active{f.chain.Active()};
    int n{0};
    // The pool is filled past 1,300,000 bytes so that a later limit of 1,000,000 has something to
    // evict. The cap on n ends the loop if the usage does not grow. Reading the usage needs the
    // pool's lock, which is released again before the entry is added.
    while (WITH_LOCK(f.Pool().cs, return f.Pool().DynamicMemoryUsage()) < 1'300'000 && n < 20'000) {
        const COutPoint coin{f.chain.AddCoin(100'000, test::TrueScript())};
        // Each transaction spends its own coin, so none depends on another. The stated fee matches
        // the amounts: for n = 5 it is 100,000 - 89,995 = 10,005. Rising fees also make the
        // entries differ in fee rate.
        test::AddToPoolUnchecked(f.Pool(), active, test::Spend({coin}, {90'000 - n}), 10'000 + n, 1);
        ++n;
    }
    const size_t filled{f.Pool().size()};
    // With an empty pool the checks on trimming below would show nothing.
    ASSERT_GT(filled, 0u);
    // Raising needs no work.
    ASSERT_TRUE(Write(*f.model, OptionsModel::MaxMempool, 400));
    // The row counts millions of bytes, not MiB, so 400 becomes 400,000,000.
    EXPECT_EQ(f.Pool().m_opts.size_limit_bytes, 400'000'000);
    EXPECT_EQ(f.Pool().size(), filled);
    EXPECT_EQ(f.args.GetStringOption("-maxmempool", ""), "400");
    // Lowering the limit trims during the write itself: 1 allows 1,000,000 bytes, and the pool
    // must be under that when the call returns.
    ASSERT_TRUE(Write(*f.model, OptionsModel::MaxMempool, 1));
    EXPECT_LE(WITH_LOCK(f.Pool().cs, return f.Pool().DynamicMemoryUsage()), 1'000'000u);
    EXPECT_LT(f.Pool().size(), filled);

    // Thirty hours later: an expiry of 336 hours keeps the entries, 24 hours drops them.
    SetMockTime(1'700'000'000 + 30 * 3600);
    // The size is counted again because the trim has removed entries since the first count.
    const size_t left{f.Pool().size()};
    ASSERT_TRUE(Write(*f.model, OptionsModel::MempoolExpiry, 400));
    EXPECT_EQ(f.Pool().size(), left);
    // The entries are 30 hours old, so a limit of 24 hours expires them all within this write. The
    // option is held in seconds: 24 * 3600 is 86,400.
    ASSERT_TRUE(Write(*f.model, OptionsModel::MempoolExpiry, 24));
    EXPECT_EQ(f.Pool().m_opts.expiry_seconds, 24 * 3600);
    EXPECT_EQ(f.Pool().size(), 0u);
}

TEST(OptionsModel, PolicyDefaultsWrittenEveryTime)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    ASSERT_TRUE(Write(*f.model, OptionsModel::PolicyDefaults, 2));
    EXPECT_NE(f.RWConfig().find("keelpolicy=2\n"), std::string::npos);
    // Removing the file between two equal writes shows that the second is not skipped as
    // unchanged. The row has no readable value to compare with, so each write has to store it.
    fs::remove(f.args.GetRWConfigFilePath());
    ASSERT_TRUE(Write(*f.model, OptionsModel::PolicyDefaults, 2));
    EXPECT_NE(f.RWConfig().find("keelpolicy=2\n"), std::string::npos);
}

} // namespace

namespace {
TEST(OptionsModel, LiveRowsWithoutTheirNodeObjects)
{
    OptionsFixture f;
    ASSERT_TRUE(f.Load());
    f.context.peerman.reset();
    f.context.connman.reset();
    // Reading the target must cope with a missing connection manager, and answers 0 then.
    EXPECT_EQ(Read(*f.model, OptionsModel::MaxUploadTarget).toInt(), 0);
    // Stored for the next start, but not in force: not reported as accepted.
    EXPECT_FALSE(Write(*f.model, OptionsModel::MaxUploadTarget, 500));
    EXPECT_NE(f.RWConfig().find("maxuploadtarget=500\n"), std::string::npos);
    // Lowering the orphan limit has to reach the peer manager to take effect, so without one the
    // write cannot be reported as accepted.
    EXPECT_FALSE(Write(*f.model, OptionsModel::MaxOrphanTx, 10));
    // A larger orphan limit needs no peer manager.
    EXPECT_TRUE(Write(*f.model, OptionsModel::MaxOrphanTx, 300));
}
} // namespace

namespace {
TEST(OptionsModel, PruneTargetOfTheDataDirectoryChooser)
{
    OptionsFixture f;
    // The old size is stored before any load, because setPruneTargetMiB is called on a model that
    // has not loaded its settings.
    ASSERT_TRUE(f.node->updateRwSetting("prune", UniValue{"4000"}));
    // A target of 0 means no pruning. The choice goes into both files and the running arguments,
    // and the earlier 4000 is moved to prune-prev so that the size row can still offer it.
    EXPECT_TRUE(f.model->setPruneTargetMiB(0));
    EXPECT_EQ(f.SettingsFile()["prune"].getValStr(), "0");
    EXPECT_EQ(f.SettingsFile()["prune-prev"].getValStr(), "4000");
    EXPECT_NE(f.RWConfig().find("prune=0\n"), std::string::npos);
    EXPECT_EQ(f.args.GetIntOption("-prune", -1), 0);
    EXPECT_TRUE(f.args.RWConfigHasPrune());
    // The forced choice is not checked against an override, and loads.
    ASSERT_TRUE(f.Load());
    EXPECT_EQ(Read(*f.model, OptionsModel::Prune).toInt(), 0);
    EXPECT_EQ(Read(*f.model, OptionsModel::PruneSize).toInt(), 4000);
}

TEST(OptionsModel, PruneTargetThatCannotBeStored)
{
    OptionsFixture f;
    // A directory in the read-write configuration file's place cannot be replaced.
    fs::create_directories(f.args.GetRWConfigFilePath());
    // False reports that the choice could not be stored; the argument for the current run is set
    // regardless, so a caller must not take it to mean that nothing changed.
    EXPECT_FALSE(f.model->setPruneTargetMiB(5000));
    // It still holds for this run.
    EXPECT_EQ(f.args.GetIntOption("-prune", -1), 5000);
}
} // namespace
