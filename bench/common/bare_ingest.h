// SPDX-License-Identifier: MIT
#pragma once

// The ingest's one write per request (app lookup by slug + payload insert in
// one immediate transaction) on the bare SQLite C API: the ceiling the
// benchmarks hold the real code against. Same settings as the pool (WAL,
// synchronous = NORMAL, foreign keys on); the schema must exist already.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace velquist::bench {

class BareIngest
{
public:
    explicit BareIngest(const QString &path)
    {
        check(sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                              nullptr));
        check(sqlite3_exec(m_db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON",
                           nullptr, nullptr, nullptr));
        m_begin = prepare("BEGIN IMMEDIATE");
        m_commit = prepare("COMMIT");
        m_select = prepare("SELECT * FROM app WHERE slug = ? LIMIT 1");
        m_insert = prepare("INSERT INTO payload (appId, method, headers, body, eventType, receivedAt, forwardStatus, "
                           "forwardResponseBody, forwardResponseHeaders, parentId) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    }

    BareIngest(const BareIngest &) = delete;

    ~BareIngest()
    {
        for (sqlite3_stmt *statement : {m_begin, m_commit, m_select, m_insert})
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
    }

    // Stores one POST for the app with `slug`; returns the new row id.
    sqlite3_int64 storeOne(const QByteArray &slug, const QByteArray &headers, const QByteArray &body,
                           const QByteArray &eventType)
    {
        stepDone(m_begin);
        check(sqlite3_bind_text(m_select, 1, slug.constData(), int(slug.size()), SQLITE_STATIC));
        if (sqlite3_step(m_select) != SQLITE_ROW) {
            sqlite3_reset(m_select);
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw std::runtime_error("bare ingest: no app has the slug");
        }
        // What the ingester reads of the app: id, name, forwarding switch and URL.
        const sqlite3_int64 appId = sqlite3_column_int64(m_select, 0);
        volatile const unsigned char *name = sqlite3_column_text(m_select, 1);
        volatile const unsigned char *localUrl = sqlite3_column_text(m_select, 7);
        volatile const int forwarding = sqlite3_column_int(m_select, 9);
        (void)name, (void)localUrl, (void)forwarding;
        sqlite3_reset(m_select);

        char date[32];
        formatNow(date);
        check(sqlite3_bind_int64(m_insert, 1, appId));
        check(sqlite3_bind_text(m_insert, 2, "POST", 4, SQLITE_STATIC));
        check(sqlite3_bind_text(m_insert, 3, headers.constData(), int(headers.size()), SQLITE_STATIC));
        check(sqlite3_bind_text(m_insert, 4, body.constData(), int(body.size()), SQLITE_STATIC));
        check(sqlite3_bind_text(m_insert, 5, eventType.constData(), int(eventType.size()), SQLITE_STATIC));
        check(sqlite3_bind_text(m_insert, 6, date, -1, SQLITE_TRANSIENT));
        for (int column = 7; column <= 10; ++column)
            check(sqlite3_bind_null(m_insert, column));
        stepDone(m_insert);
        const sqlite3_int64 id = sqlite3_last_insert_rowid(m_db);
        stepDone(m_commit);
        return id;
    }

private:
    // The stored date form, "yyyy-MM-dd HH:mm:ss.SSS" in UTC.
    static void formatNow(char (&out)[32])
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm parts{};
        gmtime_r(&now.tv_sec, &parts);
        const size_t length = strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &parts);
        std::snprintf(out + length, sizeof out - length, ".%03ld", now.tv_nsec / 1000000);
    }

    void check(int rc) const
    {
        if (rc != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    sqlite3_stmt *prepare(const char *sql) const
    {
        sqlite3_stmt *statement = nullptr;
        check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
        return statement;
    }

    void stepDone(sqlite3_stmt *statement) const
    {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_begin = nullptr;
    sqlite3_stmt *m_commit = nullptr;
    sqlite3_stmt *m_select = nullptr;
    sqlite3_stmt *m_insert = nullptr;
};

} // namespace velquist::bench
