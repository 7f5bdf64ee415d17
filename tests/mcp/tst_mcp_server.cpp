// SPDX-License-Identifier: MIT
// velquist-mcp as a process: start-up, the line loop and JSON-RPC handling.

#include "mcp_harness.h"

#include <QFile>
#include <QScopeGuard>

#include <atomic>
#include <thread>

using namespace velquist;
using namespace velquist::testing;

namespace {

// Runs the MCP server as a child process and checks its start-up, how it splits standard input
// into lines, the JSON-RPC replies it writes, and which database file it opens. Most tests send a
// byte string through runMcp and compare each output line, parsed as JSON, with a reply built from
// ping, pong or kParseError, so member order and spacing do not matter. The shared m_environment
// serves tests that need only a default database. Tests about database location, concurrent
// starts, an empty folder or a missing data home build their own environment so their files stay
// apart.
QJsonObject replyObject(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// The reply to any line that cannot be taken as a request. Its id is null, even when the line held
// an id.
const QByteArray kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

// Builds a ping request with a numeric id. pong builds the matching empty-result reply, so ping(3)
// is answered by pong(3).
QByteArray ping(int id)
{
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"method":"ping"})";
}

QByteArray pong(int id)
{
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"result":{}})";
}

} // namespace

class TestMcpServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The message names the path, so a missing build shows where the program was looked for.
        QVERIFY2(QFile::exists(mcpProgramPath()), qPrintable(mcpProgramPath()));
        m_environment.database();
    }

    void endOfInputEndsTheRun()
    {
        // With no input at all, the server must exit 0 at end of input and write nothing to either
        // stream.
        const McpRun run = runMcp(m_environment, {});
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
    }

    // Input framing: what each input yields, reply by reply.
    void lineFraming_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QList<QByteArray>>("replies");

        // Only lines holding nothing, or a lone CR before the LF, count as empty and get no reply.
        // A line of three spaces goes to the parser and fails.
        QTest::newRow("empty lines are skipped") << QByteArray("\n\n\r\n") << QList<QByteArray>{};
        QTest::newRow("a line of blanks is a parse error") << QByteArray("   \n") << QList<QByteArray>{kParseError};
        QTest::newRow("CR LF endings") << ping(1) + "\r\n" + ping(2) + "\r\n" << QList<QByteArray>{pong(1), pong(2)};
        QTest::newRow("last line without LF") << ping(1) + "\n" + ping(2) << QList<QByteArray>{pong(1), pong(2)};
        QTest::newRow("notification, then a request")
            << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") + "\n" + ping(3) + "\n"
            << QList<QByteArray>{pong(3)};
        // Each line is one message. Two objects joined on one line give a single parse error, and
        // an object spread over four lines gives one error per line, none of them answered as a
        // ping.
        QTest::newRow("two objects on one line") << ping(1) + ping(2) + "\n" << QList<QByteArray>{kParseError};
        QTest::newRow("an object over four lines")
            << QByteArray("{\n\"id\": 1,\n\"method\": \"ping\"\n}\n")
            << QList<QByteArray>{kParseError, kParseError, kParseError, kParseError};
        // Ids 5 then 4, with a bad line between them, show two things. Replies follow input order,
        // not id order, and one bad line does not stop the lines after it.
        QTest::newRow("replies keep input order") << ping(5) + "\nnot json\n" + ping(4) + "\n"
                                                  << QList<QByteArray>{pong(5), kParseError, pong(4)};
    }

    void lineFraming()
    {
        QFETCH(QByteArray, input);
        QFETCH(QList<QByteArray>, replies);

        const McpRun run = runMcp(m_environment, input);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        const QList<QByteArray> lines = run.lines();
        QCOMPARE(lines.size(), replies.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(replyObject(lines[i]), replyObject(replies[i]));
        // The last reply must end in LF as well, so a reader splitting on LF sees every reply
        // whole.
        QVERIFY(run.out.isEmpty() || run.out.endsWith('\n'));
    }

    void linesOfAnyLengthAreReadWhole()
    {
        // An 8 MiB pad inside params. The reply to id 1 shows the long line was read as one
        // message, and the reply to id 2 shows reading went on past it.
        const QByteArray filler(8 * 1024 * 1024, 'x');
        const QByteArray input =
            "{\"id\":1,\"method\":\"ping\",\"params\":{\"pad\":\"" + filler + "\"}}\n" + ping(2) + "\n";
        const McpRun run = runMcp(m_environment, input);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines().size(), 2);
        QCOMPARE(replyObject(run.lines().at(0)), replyObject(pong(1)));
        QCOMPARE(replyObject(run.lines().at(1)), replyObject(pong(2)));
    }

    void malformedUtf8IsReadAsReplacementCharacters()
    {
        // Byte 0xFF is not valid UTF-8. The line must still be answered, with the id echoed back
        // and U+FFFD in place of that byte.
        const QByteArray input = "{\"id\":\"a\xff\",\"method\":\"ping\"}\n";
        const McpRun run = runMcp(m_environment, input);
        QCOMPARE(run.lines().size(), 1);
        QCOMPARE(replyObject(run.lines().at(0)).value("id").toString(), QStringLiteral("a\uFFFD"));
    }

    // One message in, one reply out, compared as JSON (member order is free).
    void messages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("reply");

        QTest::newRow("invalid JSON") << QByteArray("{\"id\":1,") << kParseError;
        QTest::newRow("top-level array") << QByteArray(R"([{"id":1,"method":"ping"}])") << kParseError;
        QTest::newRow("top-level text") << QByteArray(R"("ping")") << kParseError;
        QTest::newRow("top-level number") << QByteArray("7") << kParseError;
        // This row and the non-text method below are both answered as unreadable lines with a null
        // id, not as errors for id 7.
        QTest::newRow("id but no method") << QByteArray(R"({"id":7})") << kParseError;
        QTest::newRow("method not text") << QByteArray(R"({"id":7,"method":5})") << kParseError;
        // What RFC 8259 refuses is refused, not read leniently.
        QTest::newRow("raw tab in a string") << QByteArray("{\"id\":\"a\tb\",\"method\":\"ping\"}") << kParseError;
        QTest::newRow("raw 0x01 in a string") << QByteArray("{\"id\":\"a\x01\",\"method\":\"ping\"}") << kParseError;
        QTest::newRow("unpaired surrogate escape")
            << QByteArray("{\"id\":\"\\ud800\",\"method\":\"ping\"}") << kParseError;
        QTest::newRow("null id") << QByteArray(R"({"id":null,"method":"ping"})")
                                 << QByteArray(R"({"jsonrpc":"2.0","id":null,"result":{}})");
        QTest::newRow("text id") << QByteArray(R"({"id":"req-1","method":"ping"})")
                                 << QByteArray(R"({"jsonrpc":"2.0","id":"req-1","result":{}})");
        QTest::newRow("object id") << QByteArray(R"({"id":{"a":[1]},"method":"ping"})")
                                   << QByteArray(R"({"jsonrpc":"2.0","id":{"a":[1]},"result":{}})");
        // Neither the jsonrpc member nor the type of params is checked for ping, so each of these
        // three rows still gets pong(1).
        QTest::newRow("other jsonrpc version") << QByteArray(R"({"jsonrpc":"1.0","id":1,"method":"ping"})") << pong(1);
        QTest::newRow("no jsonrpc member") << QByteArray(R"({"id":1,"method":"ping"})") << pong(1);
        QTest::newRow("params not an object") << QByteArray(R"({"id":1,"method":"ping","params":[1]})") << pong(1);
        // Method names are matched with case, so "Tools/List" is unknown, and the error message
        // repeats the name as sent.
        QTest::newRow("method in other case")
            << QByteArray(R"({"id":2,"method":"Tools/List"})")
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: Tools/List"}})");
        QTest::newRow("unknown method")
            << QByteArray(R"({"id":2,"method":"resources/list"})")
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: resources/list"}})");
        const QByteArray missingName =
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Missing tool name"}})";
        // Missing params, params as an array and a numeric name all give the same -32602 error. An
        // empty text name passes this check instead and becomes an isError tool result.
        QTest::newRow("tools/call without params") << QByteArray(R"({"id":3,"method":"tools/call"})") << missingName;
        QTest::newRow("tools/call with params array")
            << QByteArray(R"({"id":3,"method":"tools/call","params":["list_apps"]})") << missingName;
        QTest::newRow("tools/call with numeric name")
            << QByteArray(R"({"id":3,"method":"tools/call","params":{"name":1}})") << missingName;
        QTest::newRow("tools/call with empty name")
            << QByteArray(R"({"id":4,"method":"tools/call","params":{"name":""}})")
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"Unknown tool: "}],"isError":true}})");
        QTest::newRow("tool name in capitals")
            << QByteArray(R"({"id":4,"method":"tools/call","params":{"name":"LIST_APPS"}})")
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"Unknown tool: LIST_APPS"}],"isError":true}})");
        // An arguments array is treated as no arguments. get_payload therefore runs and reports
        // its required argument as a tool error, not as a protocol error.
        QTest::newRow("arguments array runs with empty arguments")
            << QByteArray(R"({"id":5,"method":"tools/call","params":{"name":"get_payload","arguments":[1]}})")
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"payload_id is required"}],"isError":true}})");
        const QByteArray initialized =
            R"({"jsonrpc":"2.0","id":6,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"velquist","version":"1.0.0"}}})";
        QTest::newRow("initialize") << QByteArray(R"({"id":6,"method":"initialize"})") << initialized;
        // The reply to initialize is fixed: a requested protocol version does not change the
        // version returned.
        QTest::newRow("initialize with another protocol version")
            << QByteArray(R"({"id":6,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})") << initialized;
    }

    void messages()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, reply);

        const McpRun run = runMcp(m_environment, message + '\n');
        QCOMPARE(run.lines().size(), 1);
        QCOMPARE(replyObject(run.lines().at(0)), replyObject(reply));
    }

    void idsKeepTheirJsonType_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::newRow("small integer") << QByteArray("7");
        // 2^53 + 1 is the first integer a double cannot hold exactly. Together with the values
        // beyond 64 bits and "1E2", this row requires the id to be echoed as the same JSON text,
        // not read into a number and written back.
        QTest::newRow("64-bit integer") << QByteArray("9007199254740993");
        QTest::newRow("negative") << QByteArray("-12");
        QTest::newRow("fraction") << QByteArray("1.5");
        QTest::newRow("text") << QByteArray("\"7\"");
        QTest::newRow("beyond 64 bits") << QByteArray("123456789012345678901234567890");
        QTest::newRow("2 to the 64") << QByteArray("18446744073709551616");
        QTest::newRow("exponent") << QByteArray("1E2");
        QTest::newRow("text with a leading byte order mark") << QByteArray("\"\xEF\xBB\xBF"
                                                                           "a\"");
    }

    void idsKeepTheirJsonType()
    {
        QFETCH(QByteArray, id);
        const McpRun run = runMcp(m_environment, R"({"method":"ping","id":)" + id + "}\n");
        QCOMPARE(run.lines().size(), 1);
        // A substring match on the raw line, so "1E2" must stay "1E2" and not become 100. The
        // trailing comma also requires that id is not the last member of the reply.
        QVERIFY2(run.lines().at(0).contains("\"id\":" + id + ","), run.lines().at(0).constData());
    }

    void toolsListHasTheCatalogue()
    {
        const McpRun run = runMcp(m_environment,
                                  R"({"id":1,"method":"tools/list"})"
                                  "\n");
        const QJsonArray tools = replyObject(run.lines().value(0)).value("result").toObject().value("tools").toArray();
        QStringList names;
        for (const QJsonValue &tool : tools)
            names << tool.toObject().value("name").toString();
        // Names and order must match exactly, so a tool that is added, removed or moved fails
        // here.
        QCOMPARE(names,
                 (QStringList{"list_apps", "get_payloads", "get_payload", "get_replays", "get_errors",
                              "search_payloads", "replay_payload", "configure_app"}));
    }

    void missingDataFolderEndsWithStatusOne()
    {
        McpEnvironment empty;
        // Removing the data home leaves no folder in which the server could open or create a
        // database.
        QDir(empty.dataHome()).removeRecursively();
        const McpRun run = runMcp(empty, ping(1) + "\n");
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        // The start fails with exactly one diagnostic line and nothing on standard output. Neither
        // the file nor the data home may exist afterwards.
        QVERIFY2(run.err.startsWith("Failed to open database: "), run.err.constData());
        QVERIFY(run.err.endsWith('\n'));
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY(!QFile::exists(empty.databasePath()));
        QVERIFY(!QDir(empty.dataHome()).exists());
    }

    // VELQUIST_BUNDLE_ID names the folder; a set but empty value means the data folder itself.
    void databaseLocation_data()
    {
        QTest::addColumn<std::optional<QString>>("bundleId");
        QTest::addColumn<QString>("folder");
        QTest::newRow("unset: built-in bundle id") << std::optional<QString>() << QString::fromLatin1(kBuiltInBundleId);
        QTest::newRow("set: that folder")
            << std::optional<QString>(QStringLiteral("com.example.Other")) << QStringLiteral("com.example.Other");
        QTest::newRow("set but empty: the data folder") << std::optional<QString>(QString()) << QString();
    }

    void databaseLocation()
    {
        QFETCH(std::optional<QString>, bundleId);
        QFETCH(QString, folder);

        McpEnvironment environment;
        for (const QString &candidate :
             {QString::fromLatin1(kBuiltInBundleId), QStringLiteral("com.example.Other"), QString()}) {
            // Each of the three locations gets one app whose slug shows which file it is: the last
            // dot-separated part in lower case, so "com.example.Other" gives "other", or "root"
            // for the data folder itself.
            environment.database(candidate).insertApp(
                AppBuilder(candidate.isEmpty() ? QStringLiteral("root") : candidate.section(u'.', -1).toLower())
                    .createdAt(utc("2025-01-01 00:00:00")));
        }
        const QString expectedSlug = folder.isEmpty() ? QStringLiteral("root") : folder.section(u'.', -1).toLower();

        const McpRun run = runMcp(environment,
                                  R"({"id":1,"method":"tools/call","params":{"name":"list_apps"}})"
                                  "\n",
                                  bundleId);
        const QJsonObject result = replyObject(run.lines().value(0)).value("result").toObject();
        const QJsonArray apps = resultValue(result).toArray();
        // A single app means the server read exactly one of the three files, and its slug tells
        // which one.
        QCOMPARE(apps.size(), 1);
        QCOMPARE(apps.at(0).toObject().value("slug").toString(), expectedSlug);
    }

    void emptyFolderGetsAFileWithoutTables()
    {
        McpEnvironment environment;
        // The folder exists but holds no file. Unlike the missing data home, this start succeeds
        // and leaves a file behind. list_apps then fails as a tool error, because the file has no
        // app table.
        QVERIFY(QDir().mkpath(environment.folderFor(QString::fromLatin1(kBuiltInBundleId))));
        const McpRun run = runMcp(environment,
                                  R"({"id":1,"method":"tools/call","params":{"name":"list_apps"}})"
                                  "\n");
        QCOMPARE(run.exitCode, 0);
        const QJsonObject result = replyObject(run.lines().value(0)).value("result").toObject();
        QVERIFY(isErrorResult(result));
        QVERIFY2(resultText(result).contains("no such table: app"), qPrintable(resultText(result)));
        QVERIFY(QFile::exists(environment.databasePath()));
    }

    // A connection that closes locks the file for a moment to checkpoint; a
    // start that meets that moment waits for it instead of failing.
    void startsWhileOtherConnectionsClose()
    {
        McpEnvironment environment;
        const QString bundleId = QStringLiteral("com.example.Busy");
        const QString path = environment.databasePath(bundleId);
        {
            AppDatabase database(path);
            database.insertApp(AppBuilder(QStringLiteral("shop")).createdAt(utc("2025-01-01 00:00:00")));
        }

        // Another program that keeps opening, reading and closing the file.
        std::atomic_bool stop = false;
        std::thread churner([&] {
            while (!stop) {
                try {
                    Connection connection = Connection::open(path, Connection::OpenMode::readWrite);
                    connection.execute("SELECT count(*) FROM app");
                } catch (const DatabaseError &) {
                    // Its own collisions with the programs' closes don't matter here.
                }
            }
        });
        // The guard stops and joins the thread on every way out of the test, including the early
        // return of a failing QVERIFY. Destroying a std::thread that is still joinable calls
        // std::terminate.
        auto stopChurner = qScopeGuard([&] {
            stop = true;
            churner.join();
        });

        // Several loops of start, list_apps, exit, run side by side.
        constexpr int kLoops = 3;
        constexpr int kRounds = 8;
        // Three processes per round over eight rounds makes 24 starts, all with the churner
        // running. Each must exit 0, write nothing on standard error and list the single app.
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::unique_ptr<QProcess>> processes;
            for (int loop = 0; loop < kLoops; ++loop) {
                auto &process = processes.emplace_back(std::make_unique<QProcess>());
                process->setProcessEnvironment(environment.processEnvironment(bundleId));
                process->start(mcpProgramPath(), {});
                // The request is written and input is closed right after start, so each server
                // reads one line, answers it and exits at end of input.
                process->write(R"({"id":1,"method":"tools/call","params":{"name":"list_apps"}})"
                               "\n");
                process->closeWriteChannel();
            }
            for (auto &process : processes) {
                QVERIFY(process->waitForFinished(60000));
                const QByteArray err = process->readAllStandardError();
                QVERIFY2(process->exitCode() == 0 && err.isEmpty(), err.constData());
                // The whole standard output is the one reply line, which fromJson reads as a
                // single object.
                const QJsonObject result = replyObject(process->readAllStandardOutput()).value("result").toObject();
                QVERIFY2(!isErrorResult(result), qPrintable(resultText(result)));
                QCOMPARE(resultValue(result).toArray().size(), 1);
            }
        }
    }

    void closedStandardOutputEndsQuietly()
    {
        QProcess process;
        process.setProcessEnvironment(m_environment.processEnvironment());
        process.start(mcpProgramPath(), {});
        QVERIFY(process.waitForStarted(30000));
        // Kills a server that is still running when the test returns early, so a failed check does
        // not leave the process behind.
        auto guard = qScopeGuard([&] {
            if (process.state() != QProcess::NotRunning)
                process.kill();
        });
        // From here on the test reads nothing from the server's output, so its replies meet a
        // closed pipe. The run must still end normally, with status 0 and an empty standard error.
        process.closeReadChannel(QProcess::StandardOutput);
        // Enough replies to fill any pipe buffer the first write might land in.
        QByteArray input;
        // 2000 tools/list requests, each answered with the whole catalogue.
        for (int i = 0; i < 2000; ++i)
            input += R"({"id":)" + QByteArray::number(i)
                + R"(,"method":"tools/list"})"
                  "\n";
        process.write(input);
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardError(), QByteArray());
    }

private:
    // Environment shared by the tests that need only the default database. It lives as long as the
    // test object and is first used in initTestCase.
    McpEnvironment m_environment;
};

QTEST_GUILESS_MAIN(TestMcpServer)
#include "tst_mcp_server.moc"
