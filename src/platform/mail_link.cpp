// SPDX-License-Identifier: MIT
#include "platform/mail_link.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace velquist {

namespace {

Q_LOGGING_CATEGORY(lcMailLink, "velquist.mail")

std::unique_ptr<QProcess> process(const QString &program, const QStringList &arguments)
{
    auto child = std::make_unique<QProcess>();
    child->setProgram(program);
    child->setArguments(arguments);
    // With standard input at the null device, the child never waits on input from this program.
    child->setStandardInputFile(QProcess::nullDevice());
    return child;
}

// The handler's process may outlive the wait: it ends on its own, its
// object with it. A mail program it started in its foreground keeps our
// standard output and error, so it never writes into a closed pipe.
void leaveRunning(std::unique_ptr<QProcess> child)
{
    // Ownership leaves the unique_ptr; the application object becomes the parent, so a process
    // still running at exit is deleted with the application.
    QProcess *running = child.release();
    running->setParent(QCoreApplication::instance());
    QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
    QObject::connect(running, &QProcess::errorOccurred, running, &QObject::deleteLater);
}

} // namespace

QCoro::Task<MailLinkOutcome> openMailLink(QUrl link, std::chrono::milliseconds deadline)
{
    const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    const QString open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Without xdg-open nothing can open the link, whatever xdg-mime would say.
    if (open.isEmpty())
        co_return MailLinkOutcome::noOpener;

    if (!mime.isEmpty()) {
        std::unique_ptr<QProcess> query = process(
            mime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
        query->start(QIODevice::ReadOnly);
        // Waits at most `deadline`; false when the query has not ended by then.
        const bool answered = co_await qCoro(*query).waitForFinished(deadline);
        // A query that fails says nothing either way; xdg-open decides then.
        if (answered && query->exitStatus() == QProcess::NormalExit && query->exitCode() == 0
            && query->readAllStandardOutput().trimmed().isEmpty()) {
            qCInfo(lcMailLink) << "No program is registered for mailto: links";
            co_return MailLinkOutcome::noMailProgram;
        }
        // A query still running past the deadline is killed before xdg-open is started.
        if (!answered)
            query->kill();
    }

    std::unique_ptr<QProcess> opener = process(open, {link.toString(QUrl::FullyEncoded)});
    // The opener writes into this program's standard output and error directly, so nothing here
    // has to read its channels.
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->start(QIODevice::NotOpen);
    if (!co_await qCoro(*opener).waitForStarted(deadline)) {
        qCWarning(lcMailLink).noquote() << "Could not start xdg-open:" << opener->errorString();
        co_return MailLinkOutcome::noMailProgram;
    }
    // An opener still running at the deadline counts as opened and is left to end on its own.
    if (!co_await qCoro(*opener).waitForFinished(deadline)) {
        leaveRunning(std::move(opener));
        co_return MailLinkOutcome::opened;
    }
    // A crash or a nonzero exit code means xdg-open could not hand the link to a mail program.
    if (opener->exitStatus() != QProcess::NormalExit || opener->exitCode() != 0) {
        qCInfo(lcMailLink) << "xdg-open could not open the mail link, exit code" << opener->exitCode();
        co_return MailLinkOutcome::noMailProgram;
    }
    co_return MailLinkOutcome::opened;
}

} // namespace velquist
