// serve's web configuration (--web-config FILE): TLS and users, in the YAML
// format and with the meanings of the Prometheus exporters' web
// configuration, so that one file and one habit serve both:
//
//   tls_server_config:
//     cert_file: tls.crt          # PEM: the certificate, then its chain
//     key_file: tls.key           # PEM: its private key
//     client_auth_type: RequireAndVerifyClientCert   # default NoClientCert
//     client_ca_file: clients.crt # the CAs a client certificate must come from
//     min_version: TLS13          # default TLS12
//   basic_auth_users:
//     prometheus: $2y$10$...      # bcrypt hashes (htpasswd -nBC 10 NAME)
//   allowed_hosts: [serve.example]  # ours: more names a request's Host may give
//
// Paths are relative to the file's folder. Anything the file holds beyond
// these is an error, named with its line, as is a file that cannot be read,
// a certificate or key that cannot be loaded, or a hash that is not bcrypt:
// a configuration is either whole or refused.
#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class QSslSocket;

class WebConfig {
public:
    // What is asked of a client's certificate (client_auth_type).
    enum class ClientAuth { NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert };

    // The file, read and checked; null with `error` ("FILE:LINE: what") when
    // it cannot be used.
    static std::shared_ptr<const WebConfig> Load(const QString& path, QString& error);
    // The same from text: `name` for the messages, `folder` for relative paths.
    static std::shared_ptr<const WebConfig> Parse(const QByteArray& text, const QString& name, const QString& folder,
                                                  QString& error);

    bool Tls() const { return m_tls; }
    // For each new TLS connection: the certificate, key, protocols and the
    // verification of clients.
    const QSslConfiguration& TlsConfiguration() const { return m_ssl; }
    ClientAuth ClientAuthType() const { return m_clientAuth; }
    // After its handshake: whether the client's certificate (or its lack) is
    // what client_auth_type asks for.
    bool AcceptsPeer(const QSslSocket& socket) const;

    bool HasUsers() const { return !m_users.empty(); }
    // Whether the password is the user's, by bcrypt; as slow for a user who
    // does not exist as for one who does (the system's crypt, libxcrypt).
    bool CheckPassword(const QByteArray& user, const QByteArray& password) const;

    const QStringList& AllowedHosts() const { return m_allowedHosts; }

    // A name or address a Host header may give (without a port).
    static bool IsHostName(const QString& text);

    // Equal bytes, compared in a time that does not depend on where they differ.
    static bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b);

private:
    bool m_tls = false;
    QSslConfiguration m_ssl;
    ClientAuth m_clientAuth = ClientAuth::NoClientCert;
    std::map<QByteArray, QByteArray> m_users;  // name -> bcrypt hash
    QByteArray m_absentUser;                   // a hash to check against for a name that has none
    QStringList m_allowedHosts;
};
