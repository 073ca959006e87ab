// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CLI_REPORTS_H
#define VESSARO_CLI_REPORTS_H

#include <cli_call.h>

#include <univalue.h>

#include <memory>
#include <string>
#include <vector>

/** -getinfo: network, chain, wallet and balance calls in one batch, merged into one summary. */
class GetinfoRequestHandler : public BaseRequestHandler
{
public:
    static constexpr int ID_NETWORKINFO{0};
    static constexpr int ID_BLOCKCHAININFO{1};
    static constexpr int ID_WALLETINFO{2};
    static constexpr int ID_BALANCES{3};

    UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) override;
    UniValue HandleReply(const UniValue& batch) override;
};

/** -addrinfo: the known addresses counted per network. */
class AddrinfoRequestHandler : public BaseRequestHandler
{
public:
    UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) override;
    UniValue HandleReply(const UniValue& reply) override;
};

/** -generate: generatetoaddress to the address that FetchNewAddress obtained. */
class GenerateToAddressRequestHandler : public BaseRequestHandler
{
public:
    UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) override;
    UniValue HandleReply(const UniValue& reply) override;

private:
    std::string m_address;
};

/** "getnewaddress" on the wallet endpoint of -rpcwallet: the whole reply. */
UniValue FetchNewAddress();

/** The -generate arguments: nblocks (default "1"), the address, and maxtries when given. */
void PrepareGenerateArgs(const std::string& address, std::vector<std::string>& args);

/** Adds "balances" and "total_balance" when the node has more than one wallet loaded. */
void AddWalletBalances(UniValue& result);

/** Replaces the -getinfo summary by its text (left alone when it carries an error). */
void FormatGetinfoResult(UniValue& result);

/** The progress bar before the verification percentage; empty from 0.99 on. */
std::string GetinfoProgressBar(double progress);

#endif // VESSARO_CLI_REPORTS_H
