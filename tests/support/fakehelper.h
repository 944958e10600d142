// The rights helper as tests see it: every run of it goes to a recorder
// (platform::SetNetPrepRunner)
// (the argument vector, and an exit status the test chose) instead of the
// program, and $TAVREL_NETPREP names a file that is there and executable
// (Ready, NoRight), there and not executable (NotInGroup: what a user
// outside the group meets), or not there (Missing).
#pragma once

#include "netprepclient.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace testing_support {

class FakeHelper {
public:
    enum class State { Ready, Missing, NotInGroup, NoRight };

    explicit FakeHelper(State state = State::Ready, int assignStatus = 0)
        : m_state(state), m_assignStatus(assignStatus), m_previousPath(qgetenv("TAVREL_NETPREP"))
    {
        const QString path = m_dir.filePath(QStringLiteral("tavrel-netprep"));
        if (state != State::Missing) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("#!/bin/sh\nexit 70\n");
            file.close();
            file.setPermissions(state == State::NotInGroup ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner);
        }
        qputenv("TAVREL_NETPREP", path.toLocal8Bit());
        m_previous = platform::SetNetPrepRunner([this](const QStringList& argv) {
            runs.push_back(argv);
            if (argv.value(1) == QLatin1String("check"))
                return m_state == State::NoRight ? 77 : 0;
            return m_assignStatus;
        });
    }
    ~FakeHelper()
    {
        platform::SetNetPrepRunner(m_previous);
        if (m_previousPath.isEmpty())
            qunsetenv("TAVREL_NETPREP");
        else
            qputenv("TAVREL_NETPREP", m_previousPath);
    }
    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;

    // The runs that asked for an AssignRequest frame, their words after the program.
    std::vector<QStringList> assigns() const
    {
        std::vector<QStringList> out;
        for (const QStringList& run : runs)
            if (run.value(1) == QLatin1String("assign"))
                out.push_back(run.mid(1));
        return out;
    }

    std::vector<QStringList> runs;

private:
    QTemporaryDir m_dir;
    State m_state;
    int m_assignStatus;
    QByteArray m_previousPath;
    platform::NetPrepRunner m_previous;
};

}  // namespace testing_support
