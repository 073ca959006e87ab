// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/proxyaddressvalidator.h>

#include <interfaces/node.h>
#include <netaddress.h>
#include <netbase.h>
#include <util/strencodings.h>

namespace {
// Checks proxy addresses typed without a port, and turns an entered host and port into the text
// that NodeUsesProxy compares, character for character, with the node's own proxy.
constexpr uint16_t DEFAULT_PROXY_PORT{9050};
} // namespace

ProxyAddressValidator::ProxyAddressValidator(QObject* parent) : QValidator(parent) {}

QValidator::State ProxyAddressValidator::validate(QString& input, int&) const
{
    const std::string text{input.toStdString()};
    uint16_t port{0};
    std::string host;
    // A port belongs in the port field.
    if (!SplitHostAndPort(text, port, host) || port != 0) return Invalid;
    // The port only completes the service for parsing; the caller gets a state, not the port.
    const CService service{ResolveNumericService(text, DEFAULT_PROXY_PORT)};
    return service.IsValidAddress() ? Acceptable : Invalid;
}

QString ProxyCompareText(const QString& host, const QString& port)
{
    const std::string text{host.toStdString()};
    if (IsLocalSocketPath(text)) return host;
    // Lookup is off, so a host name ends up as the empty address.
    const CNetAddr address{ResolveHost(text, /*allow_lookup=*/false).value_or(CNetAddr{})};
    bool ok{false};
    const uint port_number{port.toUInt(&ok, 10)};
    // The range test comes before the narrowing cast, which would turn 65537 into port 1.
    const uint16_t port16{ok && port_number <= 65535 ? uint16_t(port_number) : uint16_t{0}};
    return QString::fromStdString(CService{address, port16}.ToAddressPortString());
}

bool NodeUsesProxy(interfaces::Node& node, Network net, const QString& compare_text)
{
    Proxy proxy;
    return node.getProxy(net, proxy) && QString::fromStdString(proxy.ToString()) == compare_text;
}
