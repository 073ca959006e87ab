// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_RECORDING_CHAIN_CLIENT_H
#define VESSARO_TEST_LIB_RECORDING_CHAIN_CLIENT_H

#include <interfaces/chain.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/** A chain client that writes "<name>:<call>" into a journal shared with its siblings, so a test
 *  sees the order in which the node drives all of them. It answers verify and load as told, and
 *  its stop throws when told to. Its release is journalled too. */
class RecordingChainClient : public interfaces::ChainClient
{
public:
    RecordingChainClient(std::string name, std::shared_ptr<std::vector<std::string>> journal)
        : m_name{std::move(name)}, m_journal{std::move(journal)} {}
    ~RecordingChainClient() override { Note("released"); }

    bool verify_answer{true};
    bool load_answer{true};
    bool stop_throws{false};

    void registerRpcs() override { Note("registerRpcs"); }
    bool verifyWallets() override { Note("verify"); return verify_answer; }
    bool loadWallets() override { Note("load"); return load_answer; }
    void startWallets(CScheduler&) override { Note("start"); }
    void flushWallets() override { Note("flush"); }
    void stopWallets() override
    {
        Note("stop");
        if (stop_throws) throw std::runtime_error{m_name + " lost its connection"};
    }
    void setMockClock(int64_t time) override { Note("mocktime=" + std::to_string(time)); }
    void schedulerMockForward(std::chrono::seconds delta) override { Note("forward=" + std::to_string(delta.count())); }

private:
    void Note(const std::string& call) { m_journal->push_back(m_name + ":" + call); }

    std::string m_name;
    std::shared_ptr<std::vector<std::string>> m_journal;
};

#endif // VESSARO_TEST_LIB_RECORDING_CHAIN_CLIENT_H
