// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INTERFACES_INIT_H
#define VESSARO_INTERFACES_INIT_H

#include <interfaces/chain.h>
#include <interfaces/echo.h>
#include <interfaces/mining.h>
#include <interfaces/node.h>
#include <interfaces/wallet_loader.h>

#include <memory>

namespace node {
struct NodeContext;
} // namespace node

namespace interfaces {
class Ipc;

/**
 * The process's factory of the interfaces it offers. Each program has its own; an operation the
 * program does not support answers with nothing, and callers test for that.
 */
class Init
{
public:
    virtual ~Init() = default;
    virtual std::unique_ptr<Node> makeNode() { return nullptr; }
    virtual std::unique_ptr<Chain> makeChain() { return nullptr; }
    virtual std::unique_ptr<Mining> makeMining() { return nullptr; }
    //! A wallet loader over the chain interface; nothing in a program without wallets.
    virtual std::unique_ptr<WalletLoader> makeWalletLoader(Chain& /*chain*/) { return nullptr; }
    virtual std::unique_ptr<Echo> makeEcho() { return nullptr; }
    virtual Ipc* ipc() { return nullptr; }
    virtual bool canListenIpc() { return false; }
};

/** The init object of the program being built (each program links its own). Returns nothing,
 *  with exit_status set, when the process must end at once. */
std::unique_ptr<Init> MakeNodeInit(node::NodeContext& node, int argc, char* argv[], int& exit_status);
/** The wallet tool's init object; same contract as MakeNodeInit. */
std::unique_ptr<Init> MakeWalletToolInit(int argc, char* argv[], int& exit_status);

} // namespace interfaces

#endif // VESSARO_INTERFACES_INIT_H
