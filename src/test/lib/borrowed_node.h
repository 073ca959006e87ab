// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_BORROWED_NODE_H
#define VESSARO_TEST_LIB_BORROWED_NODE_H

#include <interfaces/chain.h>
#include <node/context.h>
#include <validation.h>
#include <validationinterface.h>

#include <memory>

namespace test {

/**
 * A node context around a chain-state manager it borrows (and validation signals, when given), for
 * code that reaches the node only through chain interfaces of its own, such as the indexes. It
 * hands back what it borrowed when it goes, so it must go before them, and the chain interfaces
 * it made must go before it.
 */
class BorrowedNode
{
public:
    explicit BorrowedNode(ChainstateManager& chainman, ValidationSignals* signals = nullptr)
    {
        m_node.chainman.reset(&chainman);
        m_node.validation_signals.reset(signals);
    }
    ~BorrowedNode()
    {
        (void)m_node.chainman.release();
        (void)m_node.validation_signals.release();
    }
    BorrowedNode(const BorrowedNode&) = delete;
    BorrowedNode& operator=(const BorrowedNode&) = delete;

    std::unique_ptr<interfaces::Chain> MakeChain() { return interfaces::MakeChain(m_node); }
    node::NodeContext& Context() { return m_node; }

private:
    node::NodeContext m_node;
};

} // namespace test

#endif // VESSARO_TEST_LIB_BORROWED_NODE_H
