// SPDX-License-Identifier: MIT
#pragma once

// Runs the built velquist-mcp program as a child process against fixture
// databases in a temporary data folder. Header-only; shared by the tests in
// this folder.

#include "storage/app_database.h"
#include "support/record_builders.h"
#include "velquist/build_config.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace velquist::testing {

inline QString mcpProgramPath()
{
    return QStringLiteral(VELQUIST_MCP_PATH);
}

// HOME and XDG_DATA_HOME inside one temporary folder, so nothing touches the
// user's files. The database of a bundle id lives where velquist-mcp looks.
class McpEnvironment
{
public:
    McpEnvironment()
    {
        QDir root(m_dir.path());
        root.mkpath(QStringLiteral("home"));
        root.mkpath(QStringLiteral("data"));
    }

    QString dataHome() const { return m_dir.filePath(QStringLiteral("data")); }
    QString folderFor(const QString &bundleId) const
    {
        return bundleId.isEmpty() ? dataHome() : dataHome() + u'/' + bundleId;
    }
    QString databasePath(const QString &bundleId = QString::fromLatin1(kBuiltInBundleId)) const
    {
        return folderFor(bundleId) + QStringLiteral("/velquist.sqlite");
    }

    // Creates and migrates the desktop application's database for `bundleId`.
    AppDatabase &database(const QString &bundleId = QString::fromLatin1(kBuiltInBundleId))
    {
        if (!m_databases.contains(bundleId))
            m_databases.emplace(bundleId, std::make_unique<AppDatabase>(databasePath(bundleId)));
        return *m_databases.at(bundleId);
    }

    // The child's environment; `bundleId` none leaves VELQUIST_BUNDLE_ID unset.
    QProcessEnvironment processEnvironment(const std::optional<QString> &bundleId = std::nullopt) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment.remove(QStringLiteral("VELQUIST_BUNDLE_ID"));
        if (bundleId)
            environment.insert(QStringLiteral("VELQUIST_BUNDLE_ID"), *bundleId);
        return environment;
    }

private:
    QTemporaryDir m_dir;
    std::map<QString, std::unique_ptr<AppDatabase>> m_databases;
};

// One whole run: all of `input` on standard input, then end of input.
struct McpRun
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;

    QList<QByteArray> lines() const
    {
        QList<QByteArray> result = out.split('\n');
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        return result;
    }
};

inline McpRun runMcp(const McpEnvironment &environment, const QByteArray &input,
                     const std::optional<QString> &bundleId = std::nullopt)
{
    QProcess process;
    process.setProcessEnvironment(environment.processEnvironment(bundleId));
    process.start(mcpProgramPath(), {});
    McpRun run;
    if (!process.waitForStarted(30000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A running server for request/reply exchanges, one line each way.
class McpSession
{
public:
    explicit McpSession(const McpEnvironment &environment, const std::optional<QString> &bundleId = std::nullopt)
    {
        m_process.setProcessEnvironment(environment.processEnvironment(bundleId));
        m_process.start(mcpProgramPath(), {});
        m_process.waitForStarted(30000);
    }
    ~McpSession()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // Ends input and waits for the program to exit; what it left on stderr is
    // where sanitizer reports would show.
    McpRun finish()
    {
        m_process.closeWriteChannel();
        McpRun run;
        if (m_process.waitForFinished(60000)) {
            run.exitCode = m_process.exitCode();
            run.exitStatus = m_process.exitStatus();
        }
        run.out = m_process.readAllStandardOutput();
        run.err = m_process.readAllStandardError();
        return run;
    }

    // Sends one line and waits for the next reply line; empty on time-out.
    QByteArray exchange(const QByteArray &line, int timeoutMs = 30000)
    {
        m_process.write(line + '\n');
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
                return {};
        }
        QByteArray reply = m_process.readLine();
        reply.chop(1);
        return reply;
    }

    QJsonObject request(const QJsonObject &message)
    {
        return QJsonDocument::fromJson(exchange(QJsonDocument(message).toJson(QJsonDocument::Compact))).object();
    }

    // The "result" of a tools/call.
    QJsonObject callTool(const QString &name, const QJsonObject &arguments = {})
    {
        const QJsonObject reply = request(QJsonObject{
            {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), ++m_nextId},
            {QStringLiteral("method"), QStringLiteral("tools/call")},
            {QStringLiteral("params"),
             QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}}},
        });
        return reply.value(QStringLiteral("result")).toObject();
    }

    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    int m_nextId = 0;
};

// The text of a tool result's one content item.
inline QString resultText(const QJsonObject &result)
{
    return result.value(QStringLiteral("content")).toArray().at(0).toObject().value(QStringLiteral("text")).toString();
}

inline bool isErrorResult(const QJsonObject &result)
{
    return result.value(QStringLiteral("isError")).toBool();
}

// The JSON value that a success result's text holds.
inline QJsonValue resultValue(const QJsonObject &result)
{
    const QJsonDocument document = QJsonDocument::fromJson(resultText(result).toUtf8());
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace velquist::testing
