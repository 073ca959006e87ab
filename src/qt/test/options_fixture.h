// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_OPTIONS_FIXTURE_H
#define VESSARO_QT_TEST_OPTIONS_FIXTURE_H

#include <qt/optionsmodel.h>

#include <addrman.h>
#include <chainparams.h>
#include <common/args.h>
#include <connman.h>
#include <init.h>
#include <interfaces/node.h>
#include <net_processing.h>
#include <netgroup.h>
#include <node/context.h>
#include <node/warnings.h>
#include <txmempool.h>
#include <univalue.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>

#include <test/common/args_test_util.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/socks5_interrupt_guard.h>

#include <gtest/gtest.h>

#include <QSettings>
#include <QVariant>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A node in process over a scratch regtest data directory, with an empty GUI settings store.
struct OptionsFixture {
    // These two are declared ahead of the other members, so they are set up before the argument
    // manager, the chain and the node, and undone after all of them.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    const Socks5InterruptGuard m_socks5;
    explicit OptionsFixture(const std::vector<std::string>& extra_args = {})
    {
        // Default format and path have to be set before the first QSettings object is made. From
        // then on a plain QSettings{} works on a file below the scratch directory and not on the
        // settings of the user running the tests.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(PathToUtf8String(dir.path())));
        QSettings{}.clear();
        AddNodeOptions(args, false);
        std::vector<std::string> words{"-regtest", "-datadir=" + PathToUtf8String(dir.path())};
        // The extra arguments follow the fixed ones, so a test can add options such as "-listen=0"
        // to the same command line.
        words.insert(words.end(), extra_args.begin(), extra_args.end());
        EXPECT_TRUE(args.Parse(words));
        fs::create_directories(args.GetDataDirectory(true));
        std::string config_error;
        EXPECT_TRUE(args.ReadConfigFiles(config_error)) << config_error;
        context.args = &args;
        bilingual_str error;
        // The parts are built in order of need: the connection manager refers to the address
        // manager, and the peer manager to both of them, the pool and the warnings.
        context.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        context.warnings = std::make_unique<node::Warnings>();
        context.addrman = std::make_unique<AddrMan>(netgroups, /*deterministic=*/true, /*consistency_check_ratio=*/0);
        context.connman = std::make_unique<CConnman>(1, 2, *context.addrman, netgroups, CurrentChainParams());
        context.peerman = PeerManager::make(*context.connman, *context.addrman, nullptr, chain.Chainman(),
                                            *context.mempool, *context.warnings, PeerManager::Options{});
        // The chain builder owns this object and the context merely borrows it. The destructor
        // must release the pointer, or it would be deleted twice.
        context.chainman.reset(&chain.Chainman());
        node = interfaces::MakeNode(context);
        model = std::make_unique<OptionsModel>(*node);
    }
    ~OptionsFixture()
    {
        // Teardown runs against the order of construction: the model goes before the node it uses,
        // and the peer manager before the connection and address managers it refers to.
        model.reset();
        context.peerman.reset();
        context.connman.reset();
        context.addrman.reset();
        (void)context.chainman.release();
        QSettings{}.clear();
        // The mock clock is global to the process, and zero switches it off for the tests that
        // follow.
        SetMockTime(0);
    }
    OptionsFixture(const OptionsFixture&) = delete;
    OptionsFixture& operator=(const OptionsFixture&) = delete;

    std::string ReadFile(const fs::path& path) const
    {
        std::ifstream in{path};
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string RWConfig() const { return ReadFile(args.GetRWConfigFilePath()); }
    /** The settings file as written on disk. */
    UniValue SettingsFile() const
    {
        UniValue value;
        // A file that is absent or does not parse gives an empty object, so looking up a key
        // yields a null value.
        if (!value.read(ReadFile(args.GetDataDirectory(true) / "settings.json"))) return UniValue{UniValue::VOBJ};
        return value;
    }
    /** The GUI settings store's value as read back from its file. */
    QVariant StoredGuiValue(const QString& key) const
    {
        // Pending writes are flushed first, then the store is opened again by its file name.
        QSettings{}.sync();
        return QSettings{QSettings{}.fileName(), QSettings::IniFormat}.value(key);
    }
    bool Load()
    {
        bilingual_str error;
        const bool ok{model->loadSettings(error)};
        EXPECT_TRUE(ok) << error.original;
        return ok;
    }
    CTxMemPool& Pool() { return *context.mempool; }

    // The order of these members is also a lifetime rule: node refers to context and model to
    // node, so each is declared after what it uses and destroyed before it.
    ScratchDir dir;
    TestArgsManager args;
    NetGroupManager netgroups{{}};
    test::ChainBuilder chain;
    node::NodeContext context;
    std::unique_ptr<interfaces::Node> node;
    std::unique_ptr<OptionsModel> model;
};

// Both helpers use the edit role, so what a test reads is the value that an editor would get, not
// a display text.
inline QVariant Read(OptionsModel& model, int row) { return model.data(model.index(row), Qt::EditRole); }
inline bool Write(OptionsModel& model, int row, const QVariant& value) { return model.setData(model.index(row), value, Qt::EditRole); }

#endif // VESSARO_QT_TEST_OPTIONS_FIXTURE_H
