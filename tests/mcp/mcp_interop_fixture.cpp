// SPDX-License-Identifier: MIT
// Writes the small database that the MCP SDK interoperability test reads:
// the desktop application's schema (through its migrations) with two apps
// and a few payloads. Usage: mcp_interop_fixture <database file>

#include "core/stored_date.h"
#include "storage/app_database.h"

#include <cstdio>

using namespace velquist;

// Exits with 2 on a wrong argument count, 1 when the database layer throws DatabaseError, and 0
// once both apps and all payloads are written.
int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <database file>\n", argv[0]);
        return 2;
    }
    try {
        // Opening AppDatabase on the given file runs the desktop schema migrations before any
        // insert.
        AppDatabase db(QString::fromLocal8Bit(argv[1]));

        WebhookApp shop;
        shop.name = QStringLiteral("Shop");
        shop.slug = QStringLiteral("shop");
        shop.appType = WebhookApp::AppType::incoming;
        shop.localUrl = QStringLiteral("http://localhost:8000/webhooks");
        // The date literal is fixed, so its parse result is dereferenced without a check.
        shop.createdAt = *readStoredDate(u"2025-01-01 00:00:00");
        const qint64 shopId = db.insertApp(shop);

        // Copying shop carries over the fields not set below. The local URL is cleared because the
        // second app is the outgoing one.
        WebhookApp cli = shop;
        cli.name = QStringLiteral("CLI");
        cli.slug = QStringLiteral("cli");
        cli.appType = WebhookApp::AppType::outgoing;
        cli.localUrl.reset();
        cli.createdAt = *readStoredDate(u"2025-01-02 00:00:00");
        db.insertApp(cli);

        // Three payloads are written, received at 10:00:01, :02 and :03. The third gets status 500
        // and the others 200. The single "0%1" digit fits only while i stays below 10.
        for (int i = 1; i <= 3; ++i) {
            Payload payload;
            payload.appId = shopId;
            payload.method = QStringLiteral("POST");
            payload.headers = QStringLiteral("{\"X-GitHub-Event\":\"push\"}");
            payload.body = QStringLiteral("{\"n\":%1}").arg(i);
            payload.eventType = QStringLiteral("push");
            payload.receivedAt = *readStoredDate(QStringLiteral("2025-03-01 10:00:0%1").arg(i));
            payload.forwardStatus = i == 3 ? 500 : 200;
            db.insertPayload(payload);
        }
    } catch (const DatabaseError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }
    return 0;
}
