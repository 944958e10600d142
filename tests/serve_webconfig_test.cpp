// serve's web configuration: files in the Prometheus exporters' format that
// it takes (what each sets), and files it refuses, each with the line its
// message names. Certificates made by the test.
#include "serve/webconfig.h"
#include "support/testcerts.h"

#include <QSslSocket>

#include <gtest/gtest.h>

namespace {

using testing_support::TestCerts;

// Feeds small YAML texts to WebConfig and checks either the start of the error or the settings
// that come out. The parsing tests share one set of certificates, held by certs(), and pass its
// folder so that relative file names in the YAML can be found. Refusals are table-driven: each row
// of RefusedCases runs through the Refuses fixture. Accepted input has tests of its own, from
// empty sections to a full configuration, a load from disk and the comparison helper.
const TestCerts& certs()
{
    // Built on the first call and kept until the process ends, so a run filtered to tests that
    // never ask for it makes no certificates. Tests in one process share the folder, so none may
    // overwrite the certificate files in it.
    static const TestCerts made;
    return made;
}

const QByteArray Tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";

struct Refused {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    QByteArray yaml;
    const char* message;  // what the message says after "web.yml:"
};

// gtest finds this by argument-dependent lookup and prints the case's name on failure; without it,
// it would fall back to a dump of the struct's bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class Refuses : public ::testing::TestWithParam<Refused> {};

TEST_P(Refuses, NamingTheLine)
{
    ASSERT_TRUE(certs().Ok()) << certs().Error().toStdString();
    const Refused& c = GetParam();
    QString error;
    // The YAML comes from the table, so "web.yml" serves here only as the name that messages begin
    // with.
    EXPECT_FALSE(WebConfig::Parse(c.yaml, QStringLiteral("web.yml"), certs().Folder(), error));
    // Only the beginning is compared, which leaves the rest of the wording free, such as the
    // reason that follows "cert_file 'none.crt': ".
    EXPECT_TRUE(error.startsWith(QStringLiteral("web.yml:") + QString::fromLatin1(c.message)))
        << error.toStdString() << "\nexpected: web.yml:" << c.message;
}

// Line numbers count from 1 and include blank lines: in an_unknown_key the bad key follows an
// empty line and is expected on 3. A missing key has no line of its own, so tls_no_cert expects 2,
// where the section's contents start. For a repeated key the second occurrence counts, and for a
// bad list entry the entry's own line.
const Refused RefusedCases[] = {
    {"not_yaml", "tls_server_config: [\n", "2: "},
    {"a_list", "- a\n- b\n", "1: expected keys"},
    {"an_unknown_key", "basic_auth_users:\n\nnonsense: 1\n", "3: unknown key 'nonsense'"},
    {"a_key_given_twice", "basic_auth_users:\nbasic_auth_users:\n", "2: 'basic_auth_users' is given twice"},
    {"http_server_config", "http_server_config:\n  http2: false\n", "1: 'http_server_config' is not offered"},
    {"tls_not_a_map", "tls_server_config: yes\n", "1: tls_server_config: expected keys and values"},
    {"tls_an_unknown_key", Tls + "  cert: x\n", "4: tls_server_config: 'cert' is not offered"},
    {"tls_a_misspelt_key", Tls + "  min-version: TLS13\n", "4: tls_server_config: unknown key 'min-version'"},
    {"tls_no_cert", "tls_server_config:\n  key_file: server.key\n", "2: tls_server_config: cert_file is missing"},
    {"tls_no_key", "tls_server_config:\n  cert_file: server.crt\n", "2: tls_server_config: key_file is missing"},
    {"tls_a_cert_that_is_not_there", "tls_server_config:\n  cert_file: none.crt\n  key_file: server.key\n",
     "2: cert_file 'none.crt': "},
    {"tls_a_cert_that_is_a_key", "tls_server_config:\n  cert_file: server.key\n  key_file: server.key\n",
     "2: cert_file 'server.key': no PEM certificate"},
    {"tls_a_key_that_is_a_cert", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.crt\n",
     "3: key_file 'server.crt': no unencrypted PEM private key"},
    {"tls_another_certificates_key", "tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n",
     "3: cert_file 'server.crt' and key_file 'client.key': "},
    {"tls_an_unknown_client_auth_type", Tls + "  client_auth_type: Sometimes\n", "4: client_auth_type 'Sometimes': one of"},
    {"tls_a_ca_without_a_policy", Tls + "  client_ca_file: ca.crt\n", "4: client_ca_file is given but"},
    {"tls_verification_without_a_ca", Tls + "  client_auth_type: RequireAndVerifyClientCert\n",
     "4: client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
    {"tls_a_ca_that_is_not_there", Tls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: none.crt\n",
     "5: client_ca_file 'none.crt': "},
    {"tls_1_0", Tls + "  min_version: TLS10\n", "4: TLS10: TLS 1.0 and 1.1 are not offered"},
    {"tls_1_1", Tls + "  min_version: TLS11\n", "4: TLS11: TLS 1.0 and 1.1 are not offered"},
    {"tls_an_unknown_version", Tls + "  min_version: SSL3\n", "4: SSL3: TLS12 or TLS13"},
    {"tls_max_below_min", Tls + "  min_version: TLS13\n  max_version: TLS12\n", "5: max_version TLS12 is below"},
    {"tls_a_version_that_is_a_list", Tls + "  min_version: [TLS13]\n", "4: min_version: expected a text"},
    {"users_not_a_map", "basic_auth_users: [a, b]\n", "1: basic_auth_users: expected keys and values"},
    {"users_a_plain_password", "basic_auth_users:\n  alice: s3cret\n", "2: basic_auth_users: the password of 'alice' is not a bcrypt hash"},
    {"users_an_md5_hash", "basic_auth_users:\n  alice: $apr1$x$abcdefghijklmnopqrstuv\n", "2: basic_auth_users: the password"},
    {"users_a_short_hash", "basic_auth_users:\n  alice: $2y$10$tooshort\n", "2: basic_auth_users: the password"},
    {"users_a_user_twice", "basic_auth_users:\n  alice: " + TestCerts::Bcrypt("a") + "\n  alice: " + TestCerts::Bcrypt("b") + "\n",
     "3: 'alice' is given twice"},
    {"hosts_not_a_list", "allowed_hosts: serve.example\n", "1: allowed_hosts: expected a list"},
    {"hosts_with_a_port", "allowed_hosts: [serve.example:9840]\n", "1: allowed_hosts: 'serve.example:9840' is not"},
    {"hosts_with_a_path", "allowed_hosts:\n  - ok.example\n  - bad.example/x\n", "3: allowed_hosts: 'bad.example/x' is not"},
};

INSTANTIATE_TEST_SUITE_P(WebConfigs, Refuses, ::testing::ValuesIn(RefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WebConfig, AnEmptyFileOrEmptySectionsServePlainHttpToAnyone)
{
    // Four ways to say nothing: no text, a comment alone, keys without a value, and empty maps. A
    // key without a value is a YAML null, which must count as an absent section and not as a wrong
    // type.
    for (const QByteArray yaml : {"", "# nothing\n", "tls_server_config:\nbasic_auth_users:\nallowed_hosts:\n",
                                  "tls_server_config: {}\nbasic_auth_users: {}\n"}) {
        QString error;
        const auto config = WebConfig::Parse(yaml, QStringLiteral("web.yml"), certs().Folder(), error);
        ASSERT_TRUE(config) << yaml.toStdString() << ": " << error.toStdString();
        EXPECT_FALSE(config->Tls());
        EXPECT_FALSE(config->HasUsers());
        EXPECT_TRUE(config->AllowedHosts().isEmpty());
    }
}

TEST(WebConfig, TakesTlsUsersAndNames)
{
    ASSERT_TRUE(certs().Ok()) << certs().Error().toStdString();
    // The three users cover the bcrypt prefixes $2y$, $2b$ and $2a$, each of which must be both
    // accepted by the parser and usable for a password check.
    const QByteArray yaml = Tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
                                  "  min_version: TLS13\n"
                                  "basic_auth_users:\n  prometheus: " + TestCerts::Bcrypt("s3cret", "$2y$") +
                            "\n  grafana: " + TestCerts::Bcrypt("other", "$2b$") +
                            "\n  old: " + TestCerts::Bcrypt("older", "$2a$") +
                            "\nallowed_hosts: [Serve.Example, 192.0.2.10, '::1']\n";
    QString error;
    const auto config = WebConfig::Parse(yaml, QStringLiteral("web.yml"), certs().Folder(), error);
    ASSERT_TRUE(config) << error.toStdString();
    EXPECT_TRUE(config->Tls());
    const QSslConfiguration& ssl = config->TlsConfiguration();
    EXPECT_EQ(ssl.protocol(), QSsl::TlsV1_3OrLater);
    EXPECT_EQ(ssl.peerVerifyMode(), QSslSocket::VerifyPeer);
    EXPECT_EQ(config->ClientAuthType(), WebConfig::ClientAuth::RequireAndVerifyClientCert);
    EXPECT_EQ(ssl.localCertificate(), QSslCertificate::fromPath(certs().Path(QStringLiteral("server.crt"))).at(0));
    // Equality and not mere containment: with further roots in the list, client certificates
    // issued by those would verify as well.
    EXPECT_EQ(ssl.caCertificates(), QSslCertificate::fromPath(certs().Path(QStringLiteral("ca.crt"))));
    // The host name is expected in lower case, the YAML quotes gone and the order kept.
    EXPECT_EQ(config->AllowedHosts(), (QStringList{"serve.example", "192.0.2.10", "::1"}));

    EXPECT_TRUE(config->HasUsers());
    // The wrong pairs include another user's valid password, an empty password, an unknown user,
    // an empty user and a name that differs only in case.
    const struct {
        QByteArray user, password;
        bool right;
    } checks[] = {
        {"prometheus", "s3cret", true}, {"grafana", "other", true}, {"old", "older", true},
        {"prometheus", "other", false}, {"prometheus", "", false},  {"nobody", "s3cret", false},
        {"", "", false},                {"Prometheus", "s3cret", false},
    };
    for (const auto& c : checks)
        EXPECT_EQ(config->CheckPassword(c.user, c.password), c.right) << c.user.toStdString() << ':' << c.password.toStdString();

    // The default protocol floor and a pinned TLS 1.2.
    for (const auto& [extra, protocol] : {std::pair{QByteArray(), QSsl::TlsV1_2OrLater},
                                          std::pair{QByteArray("  max_version: TLS12\n"), QSsl::TlsV1_2}}) {
        // Tls alone gives 1.2 or later. With max_version TLS12 the default floor and the ceiling
        // meet, so the result is exactly 1.2.
        const auto c = WebConfig::Parse(Tls + extra, QStringLiteral("web.yml"), certs().Folder(), error);
        ASSERT_TRUE(c) << error.toStdString();
        EXPECT_EQ(c->TlsConfiguration().protocol(), protocol);
        EXPECT_EQ(c->TlsConfiguration().peerVerifyMode(), QSslSocket::VerifyNone);
    }
}

TEST(WebConfig, LoadsFromAFileWithPathsBesideIt)
{
    ASSERT_TRUE(certs().Ok());
    QString error;
    // Written into the certificates' folder, because Load gets no folder argument and must find
    // server.crt and server.key next to the file.
    const QString path = certs().Write(QStringLiteral("web.yml"), Tls);
    const auto config = WebConfig::Load(path, error);
    ASSERT_TRUE(config) << error.toStdString();
    EXPECT_TRUE(config->Tls());
    EXPECT_FALSE(WebConfig::Load(certs().Path(QStringLiteral("none.yml")), error));
    // The message starts with the path as it was passed in, not with the bare file name.
    EXPECT_TRUE(error.startsWith(certs().Path(QStringLiteral("none.yml")) + QStringLiteral(": "))) << error.toStdString();
}

TEST(WebConfig, ConstantTimeEqualIsEquality)
{
    EXPECT_TRUE(WebConfig::ConstantTimeEqual("", ""));
    EXPECT_TRUE(WebConfig::ConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(WebConfig::ConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(WebConfig::ConstantTimeEqual("abc", "abcd"));
    // The explicit length keeps the zero byte inside the array. A comparison that stopped at it,
    // as C string functions do, would see "a" twice and call the two equal.
    EXPECT_FALSE(WebConfig::ConstantTimeEqual(QByteArray("a\0b", 3), QByteArray("a\0c", 3)));
}

}  // namespace
