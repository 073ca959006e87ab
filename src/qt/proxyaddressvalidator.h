// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_PROXYADDRESSVALIDATOR_H
#define VESSARO_QT_PROXYADDRESSVALIDATOR_H

#include <netaddress.h>

#include <QValidator>

namespace interfaces {
class Node;
} // namespace interfaces

/** Accepts a numeric proxy address without a port (the port has its own field). */
class ProxyAddressValidator : public QValidator
{
    Q_OBJECT

public:
    explicit ProxyAddressValidator(QObject* parent);

    State validate(QString& input, int& pos) const override;
};

/** The address-and-port text of a proxy entered as host and port, as the node's proxies are
 *  compared with it ("[::]" for a host that is no numeric address, port 0 for a bad port). */
QString ProxyCompareText(const QString& host, const QString& port);

/** Whether the node reaches the network through the proxy whose compare text is given. */
bool NodeUsesProxy(interfaces::Node& node, Network net, const QString& compare_text);

#endif // VESSARO_QT_PROXYADDRESSVALIDATOR_H
