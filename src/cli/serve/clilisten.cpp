/*
 * Reads a listening address from text and writes it back: parsing takes the brackets off an IPv6
 * host and Text() puts them on again.
 */
#include "serve/clilisten.h"

#include <arpa/inet.h>

QString CliListen::Text() const
{
    if (host.isEmpty())
        return QStringLiteral(":%1").arg(port);
    if (ipv6)
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

std::optional<CliListen> parseListenText(const QString& text)
{
    // The last colon, as an IPv6 host has its own: "[::1]:80" gives "[::1]" and 80, while a bare
    // "::1" leaves ":" as the host, which inet_pton refuses.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535 || text.mid(colon + 1).startsWith(QLatin1Char('+')))
        return std::nullopt;
    QString host = text.left(colon);
    CliListen listen;
    listen.port = static_cast<quint16>(port);
    if (host.isEmpty())
        return listen;
    listen.ipv6 = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (listen.ipv6)
        host = host.mid(1, host.size() - 2);
    // Addresses only: a name could stand for several, or for none tomorrow.
    unsigned char address[16];
    // "[]" gets here with an empty host, which must not pass: in a CliListen that means every
    // address.
    if (host.isEmpty() || inet_pton(listen.ipv6 ? AF_INET6 : AF_INET, host.toLatin1().constData(), address) != 1)
        return std::nullopt;
    listen.host = host;
    return listen;
}
