// SPDX-License-Identifier: MIT
// velquist-mcp: the MCP server that coding agents start over stdio.

#include "mcp/mcp_database.h"
#include "mcp/stdio_loop.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace velquist;

namespace {

// Standard error carries only the start-up failure, so Qt's own diagnostics are dropped.
void quietMessageHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char *argv[])
{
    // A closed standard output must end the loop through a failed write, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    qInstallMessageHandler(quietMessageHandler);
    QCoreApplication application(argc, argv);

    std::unique_ptr<MCPDatabase> db;
    try {
        db = std::make_unique<MCPDatabase>();
    } catch (const DatabaseError &error) {
        std::fprintf(stderr, "Failed to open database: %s\n", error.description().toUtf8().constData());
        return 1;
    }

    LineReader input(STDIN_FILENO);
    LineWriter output(STDOUT_FILENO);
    QCoro::waitFor(runStdioLoop(*db, input, output));
    // Replays release their network sessions with deleteLater().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
