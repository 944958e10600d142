/*
 * Turns a YAML text into a shared configuration that is read-only once built, and answers from it
 * whether a client's certificate or password will do. Load reads the file and passes it to Parse,
 * which hands each section to a lambda filling one new object. A Reader common to those lambdas
 * holds the error text; the first failure travels up as false, and Parse then returns null instead
 * of a half-filled object. Certificates and keys are read while parsing, so a change to them on
 * disk needs a new Load. AcceptsPeer and CheckPassword only read the finished object.
 */
#include "serve/webconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <crypt.h>
#include <sys/socket.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <optional>
#include <set>

namespace {

// What the Prometheus exporters' web configuration has and serve does not
// offer: named as such rather than as unknown.
const std::set<std::string> NotOffered{"http_server_config", "rate_limit"};
const std::set<std::string> TlsNotOffered{"cert", "key", "client_ca", "cipher_suites", "curve_preferences",
                                          "prefer_server_cipher_suites", "client_allowed_sans"};

// bcrypt as crypt(3) writes it: $2a$, $2b$ or $2y$, the cost, 53 characters
// of salt and hash.
const QRegularExpression Bcrypt(QStringLiteral("^\\$2[aby]\\$(0[4-9]|[12][0-9]|3[01])\\$[./A-Za-z0-9]{53}$"));

// A name a Host header may give: letters, digits, dots and dashes.
const QRegularExpression HostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));

// Failure comes back as false or an empty optional, with its text left in here. A caller must
// return at once, because a further Fail would overwrite the first message.
class Reader {
public:
    Reader(QString name, QString folder) : m_name(std::move(name)), m_folder(std::move(folder)) {}

    // Sets the error, at the node's line; false to return.
    bool Fail(const YAML::Node& node, const QString& what)
    {
        // yaml-cpp counts lines from 0 and gives -1 for a node without a position: a mark of 4 is
        // shown as FILE:5, one of -1 as FILE alone.
        const int line = node.Mark().line;
        m_error = line >= 0 ? QStringLiteral("%1:%2: %3").arg(m_name).arg(line + 1).arg(what)
                            : QStringLiteral("%1: %2").arg(m_name, what);
        return false;
    }
    const QString& Error() const { return m_error; }

    // A scalar's text, or an error saying what was expected.
    std::optional<QString> Text(const YAML::Node& node, const QString& key)
    {
        // A key with nothing after it is a null node, not a scalar, and so an error here. A quoted
        // empty text passes, and the caller has to deal with it.
        if (!node.IsScalar()) {
            Fail(node, QStringLiteral("%1: expected a text").arg(key));
            return std::nullopt;
        }
        return QString::fromStdString(node.Scalar());
    }

    // A map's entries by key, each key once; an error for anything else.
    template <class Each>
    bool Entries(const YAML::Node& node, const QString& what, Each each)
    {
        // A section header with nothing under it counts as a section with no entries.
        if (node.IsNull())
            return true;
        if (!node.IsMap())
            return Fail(node, QStringLiteral("%1: expected keys and values").arg(what));
        // Without this set a repeated key would let one value silently replace the other.
        std::set<std::string> seen;
        for (const auto& entry : node) {
            if (!entry.first.IsScalar())
                return Fail(entry.first, QStringLiteral("%1: a key must be a text").arg(what));
            const std::string& key = entry.first.Scalar();
            if (!seen.insert(key).second)
                return Fail(entry.first, QStringLiteral("'%1' is given twice").arg(QString::fromStdString(key)));
            // The callback has already set the error by its own Fail, so only the false is passed
            // on, and the remaining entries are not looked at.
            if (!each(key, entry.first, entry.second))
                return false;
        }
        return true;
    }

    // QDir::filePath joins a relative path to the folder and returns an absolute one unchanged.
    QString Path(const QString& path) const { return QDir(m_folder).filePath(path); }

    // An empty file gives empty bytes, not an empty optional; the callers find out when no
    // certificate or key comes out of them.
    std::optional<QByteArray> File(const YAML::Node& at, const QString& key, const QString& path)
    {
        QFile file(Path(path));
        if (!file.open(QIODevice::ReadOnly)) {
            Fail(at, QStringLiteral("%1 '%2': %3").arg(key, path, file.errorString()));
            return std::nullopt;
        }
        return file.readAll();
    }

    // The PEM certificates of a file, at least one.
    std::optional<QList<QSslCertificate>> Certificates(const YAML::Node& at, const QString& key, const QString& path)
    {
        const auto bytes = File(at, key, path);
        if (!bytes)
            return std::nullopt;
        QList<QSslCertificate> certificates = QSslCertificate::fromData(*bytes, QSsl::Pem);
        if (certificates.isEmpty()) {
            Fail(at, QStringLiteral("%1 '%2': no PEM certificate in it").arg(key, path));
            return std::nullopt;
        }
        return certificates;
    }

private:
    QString m_name;
    QString m_folder;
    // Empty until the first Fail.
    QString m_error;
};

// Whether the TLS library takes the certificate and key together (a key
// that is not the certificate's is refused here, not at each handshake): a
// server handshake begun on a socket that was never connected, so nothing
// is sent anywhere.
QString contextError(const QSslConfiguration& configuration)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    QSslSocket socket;
    // On success the socket owns the descriptor and closes it; only after a failure is it still
    // ours to close.
    if (!socket.setSocketDescriptor(fd)) {
        ::close(fd);
        return {};
    }
    socket.setSslConfiguration(configuration);
    QString error;
    // Connected before the handshake starts, because a bad certificate and key pair is reported
    // from within startServerEncryption and no event loop runs here to deliver it later.
    QObject::connect(&socket, &QSslSocket::errorOccurred, &socket,
                     [&error, &socket](QAbstractSocket::SocketError) { error = socket.errorString(); });
    socket.startServerEncryption();
    socket.abort();
    return error;
}

// The same text means different things at the two ends: TLS12 as a minimum is 1.2 and up, as a
// maximum 1.2 alone. TLS13 gives the same value for both, being the highest version offered.
std::optional<QSsl::SslProtocol> versionOf(const QString& text, bool minimum)
{
    if (text == QLatin1String("TLS12"))
        return minimum ? QSsl::TlsV1_2OrLater : QSsl::TlsV1_2;
    if (text == QLatin1String("TLS13"))
        return QSsl::TlsV1_3OrLater;
    return std::nullopt;
}

}  // namespace

// The folder is made absolute, so that relative paths in the file do not depend on the working
// directory.
std::shared_ptr<const WebConfig> WebConfig::Load(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return nullptr;
    }
    return Parse(file.readAll(), path, QFileInfo(path).absolutePath(), error);
}

// On null the error is set; on success it is left as the caller passed it.
std::shared_ptr<const WebConfig> WebConfig::Parse(const QByteArray& text, const QString& name, const QString& folder,
                                                  QString& error)
{
    YAML::Node root;
    try {
        root = YAML::Load(text.toStdString());
    } catch (const YAML::Exception& e) {
        error = QStringLiteral("%1:%2: %3").arg(name).arg(e.mark.line + 1).arg(QString::fromStdString(e.msg));
        return nullptr;
    }
    auto config = std::make_shared<WebConfig>();
    Reader r(name, folder);
    // Checked after the keys: a CA needs a policy that asks for certificates.
    std::optional<YAML::Node> caKey;

    // Works in two steps: first all texts are collected with the nodes they came from, then they
    // are checked in a fixed order. The order of the keys in the file therefore does not matter,
    // and each later error can still name its key's line.
    const auto tls = [&](const YAML::Node& tlsNode) {
        QString certFile, keyFile, caFile, authType, minVersion, maxVersion;
        YAML::Node certAt, keyAt, caAt, authAt, minAt, maxAt;
        const bool read = r.Entries(tlsNode, QStringLiteral("tls_server_config"),
                                    [&](const std::string& key, const YAML::Node& at, const YAML::Node& value) {
            const QString k = QString::fromStdString(key);
            // Entry i here belongs to entry i of names below: a new key must be added to both at
            // the same position.
            const std::pair<QString*, YAML::Node*> fields[] = {
                {&certFile, &certAt}, {&keyFile, &keyAt}, {&caFile, &caAt},
                {&authType, &authAt}, {&minVersion, &minAt}, {&maxVersion, &maxAt}};
            const char* const names[] = {"cert_file", "key_file", "client_ca_file",
                                         "client_auth_type", "min_version", "max_version"};
            for (std::size_t i = 0; i < std::size(names); ++i) {
                if (key != names[i])
                    continue;
                const auto t = r.Text(value, k);
                if (!t)
                    return false;
                *fields[i].first = *t;
                *fields[i].second = at;
                return true;
            }
            if (TlsNotOffered.count(key))
                return r.Fail(at, QStringLiteral("tls_server_config: '%1' is not offered by tavrel-cli serve").arg(k));
            return r.Fail(at, QStringLiteral("tls_server_config: unknown key '%1'").arg(k));
        });
        if (!read)
            return false;
        // The two version keys do not count as TLS being asked for: a section with min_version
        // alone still means plain HTTP.
        if (certFile.isEmpty() && keyFile.isEmpty() && caFile.isEmpty() && authType.isEmpty())
            return true;  // nothing of TLS given: plain HTTP, as the exporters have it
        // An absent key has no line of its own, so the error points at the section.
        if (certFile.isEmpty())
            return r.Fail(tlsNode, QStringLiteral("tls_server_config: cert_file is missing"));
        if (keyFile.isEmpty())
            return r.Fail(tlsNode, QStringLiteral("tls_server_config: key_file is missing"));

        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        const auto chain = r.Certificates(certAt, QStringLiteral("cert_file"), certFile);
        if (!chain)
            return false;
        const auto keyBytes = r.File(keyAt, QStringLiteral("key_file"), keyFile);
        if (!keyBytes)
            return false;
        QSslKey key;
        // QSslKey has to be told the algorithm and is null when the bytes do not fit it, so each
        // is tried in turn. No passphrase is passed, so an encrypted key ends as null too.
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
            key = QSslKey(*keyBytes, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!key.isNull())
                break;
        }
        if (key.isNull())
            return r.Fail(keyAt, QStringLiteral("key_file '%1': no unencrypted PEM private key (RSA, EC) in it").arg(keyFile));
        // The order in the file counts: the first certificate is the server's own, the rest are
        // sent along as its chain.
        ssl.setLocalCertificateChain(*chain);
        ssl.setPrivateKey(key);

        // QueryPeer asks for a certificate but lets the handshake finish without a valid one, so
        // for those types the decision falls to AcceptsPeer afterwards. RequireClientCert is a
        // second spelling of RequireAnyClientCert and ends up as the same type.
        const struct {
            const char* name;
            ClientAuth type;
            QSslSocket::PeerVerifyMode mode;
        } types[] = {
            {"NoClientCert", ClientAuth::NoClientCert, QSslSocket::VerifyNone},
            {"RequestClientCert", ClientAuth::RequestClientCert, QSslSocket::QueryPeer},
            {"RequireAnyClientCert", ClientAuth::RequireAnyClientCert, QSslSocket::QueryPeer},
            {"RequireClientCert", ClientAuth::RequireAnyClientCert, QSslSocket::QueryPeer},
            {"VerifyClientCertIfGiven", ClientAuth::VerifyClientCertIfGiven, QSslSocket::QueryPeer},
            {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerifyClientCert, QSslSocket::VerifyPeer},
        };
        // Qt's default mode makes a server socket ask for a certificate; without this line clients
        // would be asked even when client_auth_type is not given.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (!authType.isEmpty()) {
            const auto type = std::find_if(std::begin(types), std::end(types),
                                           [&](const auto& t) { return authType == QLatin1String(t.name); });
            if (type == std::end(types))
                return r.Fail(authAt, QStringLiteral("client_auth_type '%1': one of NoClientCert, RequestClientCert, "
                                                     "RequireAnyClientCert, VerifyClientCertIfGiven, "
                                                     "RequireAndVerifyClientCert").arg(authType));
            config->m_clientAuth = type->type;
            ssl.setPeerVerifyMode(type->mode);
        }
        // The two types whose result depends on the issuer, and which therefore cannot do without
        // a CA file.
        const bool verifies = config->m_clientAuth == ClientAuth::VerifyClientCertIfGiven ||
                              config->m_clientAuth == ClientAuth::RequireAndVerifyClientCert;
        if (!caFile.isEmpty()) {
            if (config->m_clientAuth == ClientAuth::NoClientCert)
                return r.Fail(caAt, QStringLiteral("client_ca_file is given but client_auth_type asks for no client certificate"));
            const auto cas = r.Certificates(caAt, QStringLiteral("client_ca_file"), caFile);
            if (!cas)
                return false;
            // Replaces the default list, so that a certificate from one of the system's public CAs
            // does not pass as a client's.
            ssl.setCaCertificates(*cas);
        } else if (verifies) {
            // Verified against nothing, no client would ever pass.
            return r.Fail(authAt, QStringLiteral("client_auth_type %1 needs client_ca_file").arg(authType));
        } else {
            // Reached only by types that do not check the issuer; the list taken over from the
            // default configuration is emptied.
            ssl.setCaCertificates({});
        }

        const auto version = [&](const QString& text, const YAML::Node& at, bool minimum) -> std::optional<QSsl::SslProtocol> {
            if (text == QLatin1String("TLS10") || text == QLatin1String("TLS11")) {
                r.Fail(at, QStringLiteral("%1: TLS 1.0 and 1.1 are not offered (TLS12 or TLS13)").arg(text));
                return std::nullopt;
            }
            const auto v = versionOf(text, minimum);
            if (!v)
                r.Fail(at, QStringLiteral("%1: TLS12 or TLS13").arg(text));
            return v;
        };
        // With neither key given this stays at 1.2 and up. A minimum of TLS13 raises it to 1.3 and
        // up, and a maximum of TLS12 narrows it to 1.2 alone.
        QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater;
        if (!minVersion.isEmpty()) {
            const auto v = version(minVersion, minAt, true);
            if (!v)
                return false;
            protocol = *v;
        }
        if (!maxVersion.isEmpty()) {
            const auto v = version(maxVersion, maxAt, false);
            if (!v)
                return false;
            // Only TLS12 limits anything: with min_version TLS12 and max_version TLS13 the range
            // from the minimum already fits and is kept.
            if (*v == QSsl::TlsV1_2) {
                if (protocol == QSsl::TlsV1_3OrLater)
                    return r.Fail(maxAt, QStringLiteral("max_version TLS12 is below min_version TLS13"));
                protocol = QSsl::TlsV1_2;
            }
        }
        ssl.setProtocol(protocol);
        // Comes last because the test needs the chain, key, CAs and protocol all in place.
        if (const QString e = contextError(ssl); !e.isEmpty())
            return r.Fail(keyAt, QStringLiteral("cert_file '%1' and key_file '%2': %3").arg(certFile, keyFile, e));
        config->m_ssl = ssl;
        config->m_tls = true;
        return true;
    };

    const auto users = [&](const YAML::Node& node) {
        return r.Entries(node, QStringLiteral("basic_auth_users"),
                         [&](const std::string& user, const YAML::Node&, const YAML::Node& value) {
            const auto hash = r.Text(value, QString::fromStdString(user));
            if (!hash)
                return false;
            // The message names the user but does not repeat the rejected text, which may be a
            // password in the clear.
            if (!Bcrypt.match(*hash).hasMatch())
                return r.Fail(value, QStringLiteral("basic_auth_users: the password of '%1' is not a bcrypt hash "
                                                    "($2y$, $2b$ or $2a$)").arg(QString::fromStdString(user)));
            // toLatin1 loses nothing, as the pattern lets only ASCII through.
            config->m_users[QByteArray::fromStdString(user)] = hash->toLatin1();
            return true;
        });
    };

    const auto hosts = [&](const YAML::Node& node) {
        if (node.IsNull())
            return true;
        if (!node.IsSequence())
            return r.Fail(node, QStringLiteral("allowed_hosts: expected a list of names"));
        for (const YAML::Node& item : node) {
            const auto text = r.Text(item, QStringLiteral("allowed_hosts"));
            if (!text)
                return false;
            if (!IsHostName(*text))
                return r.Fail(item, QStringLiteral("allowed_hosts: '%1' is not a host name or address").arg(*text));
            // Kept in lower case, since host names do not differ by case; whoever compares against
            // the list must lower the other side too.
            config->m_allowedHosts << text->toLower();
        }
        return true;
    };

    // An empty file is valid and gives the defaults: no TLS, no users, no added hosts. Entries
    // would refuse a list or a bare text as well, but without naming the keys that are expected.
    if (!root.IsNull() && !root.IsMap()) {
        r.Fail(root, QStringLiteral("expected keys: tls_server_config, basic_auth_users, allowed_hosts"));
        error = r.Error();
        return nullptr;
    }
    const bool ok = r.Entries(root, QStringLiteral("the file"), [&](const std::string& key, const YAML::Node& at,
                                                                     const YAML::Node& value) {
        if (key == "tls_server_config")
            return tls(value);
        if (key == "basic_auth_users")
            return users(value);
        if (key == "allowed_hosts")
            return hosts(value);
        const QString k = QString::fromStdString(key);
        if (NotOffered.count(key))
            return r.Fail(at, QStringLiteral("'%1' is not offered by tavrel-cli serve").arg(k));
        return r.Fail(at, QStringLiteral("unknown key '%1' (tls_server_config, basic_auth_users, allowed_hosts)").arg(k));
    });
    if (!ok) {
        error = r.Error();
        return nullptr;
    }
    if (!config->m_users.empty()) {
        // A name without a hash is checked against one of the same cost, so
        // that the time of the answer does not tell which names exist.
        const QByteArray& any = config->m_users.begin()->second;
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        // The setting takes its prefix and cost from the first user's hash: from one beginning
        // $2y$10$ come "$2y$" and 10. With no random bytes passed, the library draws the salt
        // itself.
        if (crypt_gensalt_rn(any.left(4).constData(), any.mid(4, 2).toULong(), nullptr, 0, setting, sizeof setting)) {
            // On the heap because crypt_data is tens of kilobytes large.
            auto data = std::make_unique<crypt_data>();
            if (const char* hash = crypt_rn("no such user", setting, data.get(), sizeof *data); hash && hash[0] != '*')
                config->m_absentUser = hash;
        }
        // If no hash could be made, a real one stands in and costs the same time. A password that
        // matches it still lets nobody in, as CheckPassword also requires the name to exist.
        if (config->m_absentUser.isEmpty())
            config->m_absentUser = any;
    }
    return config;
}

// Meaningful only once the handshake is over, when the peer's certificate and the errors found in
// it are known.
bool WebConfig::AcceptsPeer(const QSslSocket& socket) const
{
    switch (m_clientAuth) {
    case ClientAuth::RequireAnyClientCert:
        return !socket.peerCertificate().isNull();
    case ClientAuth::VerifyClientCertIfGiven:
        // No certificate is fine here, but one that was given must have passed without errors.
        return socket.peerCertificate().isNull() || socket.sslHandshakeErrors().isEmpty();
    case ClientAuth::RequireAndVerifyClientCert:
        return !socket.peerCertificate().isNull() && socket.sslHandshakeErrors().isEmpty();
    case ClientAuth::NoClientCert:
    case ClientAuth::RequestClientCert:
        break;
    }
    return true;
}

// The hash is computed before it matters whether the name was found; returning early for an
// unknown name would make that answer faster.
bool WebConfig::CheckPassword(const QByteArray& user, const QByteArray& password) const
{
    // Without users every password is refused; HasUsers tells this case from a wrong password.
    if (m_users.empty())
        return false;
    const auto it = m_users.find(user);
    const QByteArray& hash = it != m_users.end() ? it->second : m_absentUser;
    auto data = std::make_unique<crypt_data>();
    // The stored hash doubles as the setting: crypt takes prefix, cost and salt from it, and the
    // right password gives the whole hash again.
    const char* out = crypt_rn(password.constData(), hash.constData(), data.get(), sizeof *data);
    // A failed crypt gives null or a text starting with '*', and neither equals a bcrypt hash.
    const bool same = out != nullptr && ConstantTimeEqual(QByteArray(out), hash);
    // crypt reads up to the first NUL: a password with one is not the one hashed.
    return same && it != m_users.end() && !password.contains('\0');
}

bool WebConfig::IsHostName(const QString& text)
{
    // The pattern already takes dotted IPv4 addresses; QHostAddress adds those with colons, such
    // as ::1. An empty text fails both.
    return HostName.match(text).hasMatch() || !QHostAddress(text).isNull();
}

bool WebConfig::ConstantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Gathers differing bits without leaving the loop: 'a' against 'b' sets 0x03, and no later
    // byte can clear it.
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}
