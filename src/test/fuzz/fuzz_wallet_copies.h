// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_WALLET_COPIES_H
#define VESSARO_TEST_FUZZ_FUZZ_WALLET_COPIES_H

#include <sync.h>
#include <test/fuzz/fuzz_input_dir.h>
#include <util/fs.h>
#include <wallet/context.h>

#include <filesystem>
#include <string>

/**
 * Fresh copies of wallet files made once, and a wallet context for one input to open them in: no
 * input finds what an earlier one left in a wallet, and memory stays flat however many inputs run.
 */
class FuzzWalletCopies
{
public:
    FuzzWalletCopies(const fs::path& originals, const std::string& prefix) : m_dir{prefix}
    {
        std::filesystem::copy(originals, m_dir.Path(), std::filesystem::copy_options::recursive);
    }
    ~FuzzWalletCopies()
    {
        // The context holds the only references: the wallets are gone before their files are.
        LOCK(context.wallets_lock);
        context.wallets.clear();
    }
    FuzzWalletCopies(const FuzzWalletCopies&) = delete;
    FuzzWalletCopies& operator=(const FuzzWalletCopies&) = delete;

    const fs::path& Path() const { return m_dir.Path(); }

private:
    const FuzzInputDir m_dir;

public:
    wallet::WalletContext context;
};

#endif // VESSARO_TEST_FUZZ_FUZZ_WALLET_COPIES_H
