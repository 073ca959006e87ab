// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_FAKE_NODE_H
#define VESSARO_QT_TEST_FAKE_NODE_H

#include <coins.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <net.h>
#include <util/check.h>

/** A node for GUI tests: every query answers an empty value; the dust relay fee is settable. */
class FakeNode : public interfaces::Node
{
public:
    // Public, so a test can change the rate at any time; getDustRelayFee reads it anew on each
    // call.
    CFeeRate m_dust_relay_fee{3000};

    void initLogging() override {}
    void initParameterInteraction() override {}
    // Returning {} gives the empty value of the return type, here and below: 0, false, an empty
    // string or container, a null pointer, or an optional without a value.
    bilingual_str getWarnings() override { return {}; }
    int getExitStatus() override { return {}; }
    uint64_t getLogCategories() override { return {}; }
    // False means failure, here and in appInitMain, so code that starts the node through this
    // class sees the start fail.
    bool baseInitialize() override { return {}; }
    bool appInitMain(interfaces::BlockAndHeaderTipInfo*) override { return {}; }
    void appShutdown() override {}
    void startShutdown() override {}
    bool shutdownRequested() override { return {}; }
    bool isSettingIgnored(const std::string&) override { return {}; }
    // The answer is a null UniValue, so each setting looks as if it had never been stored. Values
    // passed to the setters are dropped.
    UniValue getPersistentSetting(const std::string&) override { return {}; }
    bool updateRwSetting(const std::string&, const UniValue&) override { return {}; }
    void forceSetting(const std::string&, const UniValue&) override {}
    bool resetSettings() override { return {}; }
    void mapPort(bool, bool) override {}
    // Returns false and leaves the output argument as it was. The same holds for getBanList,
    // getPeerStats and getHeaderTip, so a caller must check the result before it reads the output.
    bool getProxy(Network, Proxy&) override { return {}; }
    bool getBanList(banmap_t&) override { return {}; }
    bool ban(const CNetAddr&, int64_t) override { return {}; }
    bool unban(const CSubNet&) override { return {}; }
    size_t getNodeCount(ConnectionDirection) override { return {}; }
    bool getPeerStats(std::vector<PeerStatsEntry>&) override { return {}; }
    bool disconnectByAddress(const CNetAddr&) override { return {}; }
    bool disconnectById(int64_t) override { return {}; }
    std::vector<std::unique_ptr<interfaces::ExternalSigner>> getExternalSigners() override { return {}; }
    int64_t getTotalBytesRecv() override { return {}; }
    int64_t getTotalBytesSent() override { return {}; }
    std::map<CNetAddr, LocalAddressInfo> getLocalAddresses() override { return {}; }
    void setNetworkActive(bool) override {}
    // Stays false even after setNetworkActive(true), since the setter stores nothing.
    bool getNetworkActive() override { return {}; }
    // A reference has no empty value to return, so this and walletLoader stop the program instead.
    // Code under test must not reach either of them.
    CTxMemPool& getMempool() override { ASSERT_UNREACHABLE("the fake node has no memory pool"); }
    interfaces::WalletLoader& walletLoader() override { ASSERT_UNREACHABLE("the fake node has no wallet loader"); }
    size_t getMempoolSize() override { return {}; }
    size_t getMempoolDynamicUsage() override { return {}; }
    // The limit is 0, so a caller that divides the usage by it has to handle that.
    int64_t getMempoolMaxUsage() override { return {}; }
    CFeeRate getDustRelayFee() override { return m_dust_relay_fee; }
    bool getHeaderTip(int&, int64_t&) override { return {}; }
    int getNumBlocks() override { return {}; }
    uint256 getBestBlockHash() override { return {}; }
    int64_t getLastBlockTime() override { return {}; }
    double getVerificationProgress() override { return {}; }
    // False although the progress is 0 and there are no blocks: these answers are independent and
    // don't describe a consistent chain state.
    bool isInitialBlockDownload() override { return {}; }
    bool isImportingBlocks() override { return {}; }
    std::optional<Coin> findUnspentOutput(const COutPoint&) override { return {}; }
    // Sends nothing and leaves the error string alone. The result is the enumerator with the value
    // zero.
    TransactionError broadcastTransaction(std::shared_ptr<const CTransaction>, const std::variant<CAmount, CFeeRate>&, std::string&) override { return {}; }
    // Each command gets a null result and none throws, so error paths of RPC callers can't be
    // tested with this class.
    UniValue executeRpc(const std::string&, const UniValue&, const std::string&) override { return {}; }
    std::vector<std::string> listRpcCommands() override { return {}; }
    void rpcSetTimerInterfaceIfUnset(RPCTimerInterface*) override {}
    void rpcUnsetTimerInterface(RPCTimerInterface*) override {}
    // The callback is dropped and the handler is null, here and in the functions below. No
    // notification ever reaches the code under test, and a caller must not dereference the
    // handler.
    std::unique_ptr<interfaces::Handler> handleInitMessage(InitMessageFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleMessageBox(MessageBoxFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleQuestion(QuestionFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleShowProgress(ShowProgressFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleInitWallet(InitWalletFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleNotifyNumConnectionsChanged(NotifyNumConnectionsChangedFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleNotifyNetworkActiveChanged(NotifyNetworkActiveChangedFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleNotifyNetworkLocalChanged(NotifyNetworkLocalChangedFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleNotifyAlertChanged(NotifyAlertChangedFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleBannedListChanged(BannedListChangedFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleNotifyBlockTip(NotifyBlockTipFn) override { return {}; }
    std::unique_ptr<interfaces::Handler> handleNotifyHeaderTip(NotifyHeaderTipFn) override { return {}; }
};

#endif // VESSARO_QT_TEST_FAKE_NODE_H
