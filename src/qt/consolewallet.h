// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_CONSOLEWALLET_H
#define VESSARO_QT_CONSOLEWALLET_H

#include <QString>

/** What the console needs of a loaded wallet: its name as shown and its name at the node. The
 *  wallet models implement it; the node views include no wallet header. */
class ConsoleWallet
{
public:
    virtual ~ConsoleWallet() = default;
    //! The name shown to the user ("default wallet" for the empty name).
    virtual QString displayName() const = 0;
    //! The name the node's wallet endpoint uses; may be empty.
    virtual QString walletName() const = 0;
};

#endif // VESSARO_QT_CONSOLEWALLET_H
