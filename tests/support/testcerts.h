// Certificates for the TLS tests, made by openssl in a temporary folder at
// each run (nothing secret is committed): a CA, a server certificate from it
// for 127.0.0.1 and localhost, a client certificate from it, and a client
// certificate from another CA. Plus bcrypt hashes by the system's crypt.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <crypt.h>

#include <memory>

namespace testing_support {

class TestCerts {
public:
    TestCerts()
    {
        const auto run = [this](const QStringList& arguments) {
            QProcess p;
            p.setWorkingDirectory(m_dir.path());
            p.start(QStringLiteral("openssl"), arguments);
            m_ok = m_ok && p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
            if (p.exitCode() != 0)
                m_error += QString::fromLocal8Bit(p.readAllStandardError());
        };
        const auto self = [&](const char* key, const char* cert, const char* subject) {
            run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", subject});
        };
        const auto signedBy = [&](const char* ca, const char* name, const char* subject, const char* extensions) {
            const QString key = QString::fromLatin1(name) + ".key", csr = QString::fromLatin1(name) + ".csr",
                          crt = QString::fromLatin1(name) + ".crt", ext = QString::fromLatin1(name) + ".ext";
            QFile e(Path(ext));
            m_ok = m_ok && e.open(QIODevice::WriteOnly) && e.write(extensions) >= 0;
            e.close();
            run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                 csr, "-subj", subject});
            run({"x509", "-req", "-in", csr, "-CA", QString::fromLatin1(ca) + ".crt", "-CAkey",
                 QString::fromLatin1(ca) + ".key", "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext});
        };
        self("ca.key", "ca.crt", "/CN=tavrel test CA");
        self("other-ca.key", "other-ca.crt", "/CN=another CA");
        signedBy("ca", "server", "/CN=localhost", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        signedBy("ca", "client", "/CN=prometheus", "extendedKeyUsage=clientAuth\n");
        signedBy("other-ca", "stranger", "/CN=stranger", "extendedKeyUsage=clientAuth\n");
    }

    bool Ok() const { return m_ok; }
    const QString& Error() const { return m_error; }
    QString Folder() const { return m_dir.path(); }
    QString Path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

    // Writes a file into the folder (a web configuration); its path.
    QString Write(const QString& name, const QByteArray& text) const
    {
        QFile f(Path(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        f.write(text);
        return f.fileName();
    }

    // A bcrypt hash of the password at the lowest cost, as htpasswd -B writes it.
    static QByteArray Bcrypt(const QByteArray& password, const char* prefix = "$2y$")
    {
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        if (!crypt_gensalt_rn(prefix, 4, nullptr, 0, setting, sizeof setting))
            return {};
        auto data = std::make_unique<crypt_data>();
        const char* hash = crypt_rn(password.constData(), setting, data.get(), sizeof *data);
        return hash ? QByteArray(hash) : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = true;
    QString m_error;
};

}  // namespace testing_support
