// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <common/args.h>
#include <node/interface_ui.h>
#include <test/common/args_test_util.h>
#include <test/lib/scoped_settings.h>
#include <util/translation.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::vector<std::string> words;
    std::string error; //!< empty: accepted
};

class HostPortChecksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_conn = g_node_ui_signals.ConnectThreadSafeMessageBox(
            [this](const bilingual_str& message, const std::string&, UiSignalInterface::MessageBoxStyle) {
                m_errors.push_back(message.original);
                return true;
            });
    }
    std::vector<std::string> m_errors;
    boost::signals2::scoped_connection m_conn;
};

TEST_F(HostPortChecksTest, PortAndAddressOptions)
{
    const std::vector<Case> cases{
        {{}, ""},
        {{"-port=0"}, "Invalid port specified in -port: '0'"},
        {{"-port=65536"}, "Invalid port specified in -port: '65536'"},
        {{"-port=8555x"}, "Invalid port specified in -port: '8555x'"},
        {{"-port"}, "Invalid port specified in -port: ''"},
        {{"-port=+8555"}, ""},
        {{"-rpcport=-1"}, "Invalid port specified in -rpcport: '-1'"},
        {{"-rpcport=70000", "-port=0"}, "Invalid port specified in -rpcport: '70000'"},
        {{"-proxy=127.0.0.1:9050=tor"}, ""},
        {{"-onion=127.0.0.1:9050=tor"}, "Invalid port specified in -onion: '127.0.0.1:9050=tor'"},
        {{"-bind=127.0.0.1:8556=onion"}, ""},
        {{"-bind=127.0.0.1:99999=onion"}, "Invalid port specified in -bind: '127.0.0.1:99999=onion'"},
        {{"-rpcbind=[::1]:70000"}, "Invalid port specified in -rpcbind: '[::1]:70000'"},
        {{"-rpcbind=localhost:0"}, "Invalid port specified in -rpcbind: 'localhost:0'"},
        {{"-rpcbind=fe80::1:2:3"}, ""},
        {{"-noproxy"}, ""},
        {{"-whitebind=noban@127.0.0.1:x"}, "Invalid port specified in -whitebind: 'noban@127.0.0.1:x'"},
        {{"-torcontrol=127.0.0.1:9051"}, ""},
        {{"-zmqpubsequence=host:12a"}, "Invalid port specified in -zmqpubsequence: 'host:12a'"},
        {{"-zmqpubsequence=unix:/tmp/seq", "-zmqpubrawtx=ipc:///tmp/raw"}, ""},
        {{"-zmqpubhashtx=unix:x:12a"}, ""},
        {{"-rpcbind=unix:/tmp/x"}, "Invalid port specified in -rpcbind: 'unix:/tmp/x'"},
        {{"-i2psam=127.0.0.1:7656", "-i2psam=127.0.0.1:76560"}, "Invalid port specified in -i2psam: '127.0.0.1:76560'"},
    };
    for (const Case& c : cases) {
        TestArgsManager args;
        AddNodeOptions(args, false);
        ASSERT_TRUE(args.Parse(c.words));
        m_errors.clear();
        const std::string label{c.words.empty() ? "none" : c.words[0]};
        EXPECT_EQ(ValidateHostPortOptions(args), c.error.empty()) << label;
        if (c.error.empty()) {
            EXPECT_TRUE(m_errors.empty()) << label;
        } else {
            EXPECT_EQ(m_errors, std::vector<std::string>{c.error}) << label;
        }
    }
}

TEST_F(HostPortChecksTest, ConsensusRules)
{
    static bool registered{false};
    if (!registered) AddNodeOptions(g_process_args, false);
    registered = true;
    const ScopedSettings command_line;
    const std::vector<Case> cases{
        {{}, ""},
        {{"-consensusrules=rdts"}, ""},
        {{"-noconsensusrules"}, ""},
        {{"-consensusrules=RDTS"}, "Unknown rule specified in -consensusrules: RDTS"},
        {{"-consensusrules=rdts", "-consensusrules=rdts,other"}, "Unknown rule specified in -consensusrules: rdts,other"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"vessarod"};
        for (const std::string& w : c.words) argv.push_back(w.c_str());
        std::string error;
        ASSERT_TRUE(g_process_args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error));
        m_errors.clear();
        EXPECT_EQ(ValidateConsensusRules(), c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(m_errors, std::vector<std::string>{c.error});
        }
    }
}

TEST(BadPortWarning, Text)
{
    const bilingual_str warning{BadPortWarning("-port", 22)};
    const std::string expected{"-port request to listen on port 22. This port is considered \"bad\" and thus it is unlikely "
                               "that any peer will connect to it. See doc/p2p-bad-ports.md for details and a full list."};
    EXPECT_EQ(warning.original, expected);
    EXPECT_EQ(warning.translated, expected);
}

} // namespace
