// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <chainparams.h>
#include <common/args.h>
#include <logging.h>
#include <node/context.h>
#include <test/lib/recording_chain_client.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_options.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/fs.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Journal = std::vector<std::string>;

/** A node context holding clients "a", "b" and "c" over one journal. */
class ChainClientTest : public ::testing::Test
{
protected:
    // Declared first, so the chain is selected before the other members are built and stays
    // selected until they are destroyed.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        m_node.args = &m_args;
        for (const char* name : {"a", "b", "c"}) {
            auto client{std::make_unique<RecordingChainClient>(name, m_journal)};
            // The raw pointer must be taken before the move empties the unique_ptr. It dangles
            // once Shutdown releases the client, so tests set answers through m_clients
            // beforehand.
            m_clients.push_back(client.get());
            m_node.chain_clients.push_back(std::move(client));
        }
    }

    ScratchDir m_dir;
    // Reads m_dir while being constructed, so it must stay declared after it.
    ScopedOptions m_datadir{{{"-datadir", {PathToUtf8String(m_dir.path())}}}};
    ArgsManager m_args;
    node::NodeContext m_node;
    // Destroyed before m_node, which may still hold clients; one that records its release then
    // needs its own share of the journal.
    std::shared_ptr<Journal> m_journal{std::make_shared<Journal>()};
    std::vector<RecordingChainClient*> m_clients;
};

TEST_F(ChainClientTest, VerifyAndLoadAskEveryClientInOrderAndStopAtTheFirstRefusal)
{
    EXPECT_TRUE(VerifyChainClients(m_node));
    EXPECT_TRUE(LoadChainClients(m_node));
    EXPECT_EQ(*m_journal, (Journal{"a:verify", "b:verify", "c:verify", "a:load", "b:load", "c:load"}));

    // Emptied so that the next comparison sees only the calls of the next run.
    m_journal->clear();
    m_clients[1]->verify_answer = false;
    EXPECT_FALSE(VerifyChainClients(m_node));
    // The refusal by "b" ends the round: "c" is not asked.
    EXPECT_EQ(*m_journal, (Journal{"a:verify", "b:verify"}));

    m_journal->clear();
    m_clients[0]->load_answer = false;
    EXPECT_FALSE(LoadChainClients(m_node));
    EXPECT_EQ(*m_journal, (Journal{"a:load"}));
}

TEST_F(ChainClientTest, ShutdownFlushesAllBeforeStoppingAnyAndReleasesAThrowingClientAtOnce)
{
    // The disconnect message counted below appears only with this category enabled at debug level.
    GlobalLogger().EnableCategory(VXLog::IPC);
    GlobalLogger().SetCategoryLogLevel(VXLog::IPC, VXLog::Level::Debug);
    LogCapture log;
    m_clients[1]->stop_throws = true;
    g_pid_file_created = false;
    Shutdown(m_node);
    // The logger is global, so the category would otherwise stay enabled for later tests.
    GlobalLogger().DisableCategory(VXLog::IPC);

    // The throwing "b" is released before "c" is stopped, while "a" and "c" are kept until the
    // stops are over.
    EXPECT_EQ(*m_journal, (Journal{"a:flush", "b:flush", "c:flush", "a:stop", "b:stop", "b:released", "c:stop",
                                   "a:released", "c:released"}));
    EXPECT_TRUE(m_node.chain_clients.empty());
    size_t logged{0};
    for (const std::string& line : log.Lines()) {
        // The comparison adds 1 for a matching line and 0 otherwise; the total must be exactly
        // one.
        logged += line.find("Chain client did not disconnect cleanly: b lost its connection") != std::string::npos;
    }
    EXPECT_EQ(logged, 1u);
}

TEST_F(ChainClientTest, AThrowingStopIsNotLoggedOutsideTheIpcCategory)
{
    GlobalLogger().DisableCategory(VXLog::IPC);
    LogCapture log;
    m_clients[0]->stop_throws = true;
    g_pid_file_created = false;
    Shutdown(m_node);
    // Silence in the log changes nothing in the handling: "a" is still released right after its
    // failed stop, and the others are stopped as usual.
    EXPECT_EQ(*m_journal, (Journal{"a:flush", "b:flush", "c:flush", "a:stop", "a:released", "b:stop", "c:stop",
                                   "b:released", "c:released"}));
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("did not disconnect"), std::string::npos) << line;
}

} // namespace
