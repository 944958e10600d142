// serve's limits as docs/serving.md, the manual and docs/serve-design.md state
// them: each a block made here from ServeLimits (the one statement of them
// in the code), with the test that shows each bound; a document whose block
// differs fails, and TAVREL_UPDATE_DOCS=1 writes the blocks in.
#include "serve/servelimits.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// One row of the table, held as finished text: limits() fills the rows, markdown() and roff() lay
// them out for the documents, and EachIsShownByATestThatExists looks up the tests they name. The
// rows are filled by position, so a field added or moved here changes what each initialiser there
// means.
struct Limit {
    QString what;
    QString value;
    QString past;     // what a client past it gets; empty for a period
    // Full names as "Suite.Test", matched exactly against the registered tests; only the Markdown
    // table prints them.
    QStringList shownBy;
};

// Whole mebibytes are given as MiB, all else as KiB by integer division: 2097152 gives "2 MiB",
// 1572864 gives "1536 KiB", and a remainder under 1024 bytes is dropped.
QString bytes(std::int64_t n)
{
    if (n % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(n / (1024 * 1024));
    return QStringLiteral("%1 KiB").arg(n / 1024);
}

// Whole seconds are given as s, all else stays in ms, so nothing is rounded: 2000 ms gives "2 s",
// 1500 ms gives "1500 ms".
QString duration(std::chrono::milliseconds t)
{
    if (t.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(t.count() / 1000);
    return QStringLiteral("%1 ms").arg(t.count());
}

// The order here is the order in the documents. Since the values come from ServeLimits, a changed
// constant, like a changed wording, fails the document tests until the blocks are written anew.
std::vector<Limit> limits()
{
    using L = ServeLimits;
    return {
        {"open connections", QString::number(L::MaxConnections),
         "the one idle the longest is closed for a new one; with none idle, the new one is",
         {"ServiceTest.AFullServiceClosesTheLongestIdleForANewClient"}},
        {"bytes of a request not yet answered (its line, headers and body)", bytes(L::MaxRequestBytes),
         "414, 431 or 413 (the line, the headers or a body), then closed",
         {"ServiceTest.OversizedRequestsAreRefusedAndClosed"}},
        {"from a request's first byte (a TLS connection's accept) to its end", duration(L::RequestTime),
         "408, then closed", {"ServiceTest.SlowAndIdleClientsAreClosedAfterTheirTime"}},
        {"idle between requests on a kept-alive connection", duration(L::IdleTime), "closed",
         {"ServiceTest.SlowAndIdleClientsAreClosedAfterTheirTime"}},
        {"answers one client has not read", bytes(L::MaxUnsentBytes), "its next request closes it",
         {"ServiceTest.AClientThatDoesNotReadIsClosed"}},
        {"a client that takes nothing while answers wait", duration(L::StallTime), "closed",
         {"ServiceTest.AClientThatDoesNotReadIsClosed"}},
        {"what unread answers hold, all clients together (in the program, a rendering that several share once; "
         "and in the kernel's send queues)",
         bytes(L::MaxTotalUnsent),
         "an answer that would go past it first closes the connections that hold the most; nothing is written past it",
         {"ServiceTest.UnreadAnswersAllTogetherStayUnderTheBound", "ServeProgram.UnreadAnswersOfPipeliningNonReadersStayBounded"}},
        {"streams (/events) open at once", QString::number(L::MaxStreams), "the one furthest behind is closed",
         {"Streams.OneMoreThanTheMostClosesTheOldest"}},
        {"events a stream holds beyond what it was given on opening", bytes(L::MaxQueueBytes),
         "closed (a browser comes back with Last-Event-ID)",
         {"Streams.AClientThatReadsNothingIsDroppedTheOthersGetEverything"}},
        {"events kept for a client that comes back",
         QStringLiteral("%1 events, %2").arg(L::HistoryEvents).arg(bytes(static_cast<std::int64_t>(L::HistoryBytes))),
         "one that missed more gets the snapshot",
         {"EventHistory.HoldsAtMostItsCountAndBytes", "Streams.ComingBackGetsWhatWasMissedOrTheSnapshot"}},
        {"a keep-alive event on every stream", "every " + duration(L::KeepAlive), {},
         {"Streams.SnapshotFirstThenEachEventUnderTheNextId"}},
        {"a browser comes back after a lost stream", duration(L::Retry), {},
         {"Streams.SnapshotFirstThenEachEventUnderTheNextId"}},
        {"how old a scrape may be while devices answer", duration(L::MetricsReuse), {},
         {"ServeTest.AScrapeIsAtMostMetricsReuseOld"}},
    };
}

QString markdown()
{
    QString out = QStringLiteral("| limit | value | past it | shown by |\n|---|---|---|---|\n");
    for (const Limit& l : limits()) {
        QStringList tests;
        for (const QString& t : l.shownBy)
            tests << '`' + t + '`';
        // The arg() that takes all the texts at once fills the places in one pass, so a "%1"
        // inside a text would not be replaced again. A "|" is not escaped and would split the
        // cell, so the texts must have none.
        out += QStringLiteral("| %1 | %2 | %3 | %4 |\n").arg(l.what, l.value, l.past.isEmpty() ? QStringLiteral("-") : l.past,
                                                           tests.join(QStringLiteral(", ")));
    }
    return out;
}

// The same rows as a man page's tagged paragraphs: the value in bold as the tag, then the limit
// and, after a colon, what lies past it. A period has no colon part.
QString roff()
{
    // A bare "-" may be set as a hyphen by roff; "\-" keeps it a minus, so "kept-alive" becomes
    // "kept\-alive". The text is taken by value, so the row itself is unchanged.
    const auto escaped = [](QString text) { return text.replace('-', QStringLiteral("\\-")); };
    QString out;
    for (const Limit& l : limits()) {
        out += QStringLiteral(".TP\n.B %1\n%2%3\n").arg(escaped(l.value), escaped(l.what),
                                                         l.past.isEmpty() ? QString() : QStringLiteral(": ") + escaped(l.past));
    }
    return out;
}

struct Document {
    const char* path;
    // Both markers end in a newline, as does the block, so the end marker stays on a line of its
    // own after a rewrite.
    QString begin, end;
    QString block;
};

// GoogleTest finds this by the argument's type and prints the path for a parameter, not the
// object's raw bytes.
void PrintTo(const Document& d, std::ostream* os) { *os << d.path; }

std::vector<Document> documents()
{
    const QString mdBegin = QStringLiteral("<!-- limits: made by serve_docs_test (TAVREL_UPDATE_DOCS=1 writes them) -->\n");
    const QString mdEnd = QStringLiteral("<!-- end of limits -->\n");
    return {
        {"docs/serving.md", mdBegin, mdEnd, markdown()},
        {"docs/serve-design.md", mdBegin, mdEnd, markdown()},
        {"data/man/tavrel-cli.1", QStringLiteral(".\\\" limits: made by serve_docs_test (TAVREL_UPDATE_DOCS=1 writes them)\n"),
         QStringLiteral(".\\\" end of limits\n"), roff()},
    };
}

class StatedLimits : public ::testing::TestWithParam<Document> {};

TEST_P(StatedLimits, AreTheProgramsOwn)
{
    const Document& d = GetParam();
    QFile file(QStringLiteral(TAVREL_SOURCE_DIR "/") + QString::fromLatin1(d.path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << d.path;
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    const qsizetype begin = text.indexOf(d.begin);
    // Sought from the begin marker on, so an end marker earlier in the text is not taken. With no
    // begin marker this result means nothing, which is why begin is asserted first.
    const qsizetype end = text.indexOf(d.end, begin);
    ASSERT_GE(begin, 0) << d.path << " has no limits block";
    ASSERT_GT(end, begin) << d.path << " has no end to its limits block";
    const qsizetype from = begin + d.begin.size();
    // Being set is enough, whatever the value: "0" writes too. Only what lies between the markers
    // is replaced, and the return leaves the comparison to the next run without the variable.
    if (qEnvironmentVariableIsSet("TAVREL_UPDATE_DOCS")) {
        text.replace(from, end - from, d.block);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        return;
    }
    EXPECT_EQ(text.mid(from, end - from).toStdString(), d.block.toStdString())
        << d.path << ": run this test with TAVREL_UPDATE_DOCS=1 to write the limits in";
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, and each must be
// unique: "docs/serve-design.md" becomes "docs_serve_design_md".
INSTANTIATE_TEST_SUITE_P(Documents, StatedLimits, ::testing::ValuesIn(documents()), [](const auto& info) {
    QString name = QString::fromLatin1(info.param.path);
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
    return name.toStdString();
});

// Each bound is shown by a test: those of this program exist (the running
// program's, ServeProgram, are serve_program_test's).
TEST(StatedLimits, EachIsShownByATestThatExists)
{
    // The registry holds the tests linked into this program, those a filter leaves out included,
    // so a filtered run finds the names as well. Renaming a test named in limits() fails here.
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (const Limit& l : limits()) {
        EXPECT_FALSE(l.shownBy.isEmpty()) << l.what.toStdString();
        for (const QString& name : l.shownBy) {
            if (name.startsWith(QLatin1String("ServeProgram.")))
                continue;
            bool found = false;
            for (int i = 0; i < unit.total_test_suite_count() && !found; ++i) {
                const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
                for (int j = 0; j < suite.total_test_count() && !found; ++j)
                    found = QString::fromLatin1(suite.name()) + '.' + QString::fromLatin1(suite.GetTestInfo(j)->name()) == name;
            }
            EXPECT_TRUE(found) << name.toStdString() << " (for " << l.what.toStdString() << ")";
        }
    }
}

}  // namespace
