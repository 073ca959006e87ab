// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_APP_RECORDING_NODE_H
#define VESSARO_QT_TEST_APP_RECORDING_NODE_H

#include <qt/test/fake_node.h>

#include <atomic>
#include <cstdint>
#include <string>

/** A fake node that records shutdown requests and keeps the callbacks the GUI registers. */
class RecordingNode : public FakeNode
{
public:
    std::atomic<int> shutdown_requests{0};
    //! Signed: -1 comes out of the interface as the largest count, which the client model reads as -1.
    int64_t connections{0};
    bool network_active{true};
    bool importing{false};
    MessageBoxFn message_box;
    InitMessageFn init_message;
    ShowProgressFn show_progress;

    void startShutdown() override { ++shutdown_requests; }
    bool shutdownRequested() override { return shutdown_requests > 0; }
    size_t getNodeCount(ConnectionDirection) override { return static_cast<size_t>(connections); }
    bool getNetworkActive() override { return network_active; }
    bool isImportingBlocks() override { return importing; }

    std::unique_ptr<interfaces::Handler> handleMessageBox(MessageBoxFn fn) override
    {
        message_box = std::move(fn);
        return {};
    }
    std::unique_ptr<interfaces::Handler> handleInitMessage(InitMessageFn fn) override
    {
        init_message = std::move(fn);
        return {};
    }
    std::unique_ptr<interfaces::Handler> handleShowProgress(ShowProgressFn fn) override
    {
        show_progress = std::move(fn);
        return {};
    }
};

#endif // VESSARO_QT_TEST_APP_RECORDING_NODE_H
