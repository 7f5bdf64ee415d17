// SPDX-License-Identifier: MIT
// A reply of 200 means the row is stored: the capture path, as a process of
// its own, is killed with SIGKILL while many clients post to it, and every
// request that was answered 200 is in the database afterwards, byte for
// byte, in a file that passes SQLite's integrity check.

#include "storage/app_database.h"
#include "support/isolated_home.h"
#include "support/raw_client.h"

#include <QProcess>
#include <QSet>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace velquist;
using velquist::testing::RawClient;
using namespace std::chrono_literals;

namespace {

const QByteArray received = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
                            "Connection: close\r\n\r\n{\"status\":\"received\"}";

// A body that no other request has: small ones mostly, a large one now and
// then (read in several reads, stored in a batch of its own), some UTF-8.
QByteArray uniqueBody(int round, int client, int n)
{
    QByteArray body = QByteArrayLiteral("{\"id\":\"") + QByteArray::number(round) + '-' + QByteArray::number(client)
        + '-' + QByteArray::number(n) + "\",\"text\":\"caf\xC3\xA9 \xF0\x9F\x98\x80";
    body += QByteArray(n % 25 == 0 ? 96 * 1024 : (n * 37) % 700, 'x');
    return body + "\"}";
}

} // namespace

class TestCaptureDurability : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_home.isValid()); }

    void answeredRequestsSurviveKills()
    {
        constexpr int rounds = 6;
        constexpr int clients = 24;
        constexpr int answeredBeforeKill = 300;
        const QString path = m_home.filePath(QStringLiteral("durability/velquist.sqlite"));
        {
            AppDatabase database(path);
            WebhookApp app;
            app.name = app.slug = QStringLiteral("hook");
            app.baseRelayId = QStringLiteral("base");
            app.createdAt = QDateTime::currentDateTimeUtc();
            database.insertApp(app);
        }

        QSet<QByteArray> answered;
        for (int round = 0; round < rounds; ++round) {
            QProcess child;
            child.start(QStringLiteral(CAPTURE_CHILD_PATH), {path});
            QVERIFY(child.waitForStarted(30000));
            while (!child.canReadLine() && child.waitForReadyRead(30000)) {}
            const QByteArray ready = child.readLine().trimmed();
            QVERIFY2(ready.startsWith("ready port="), ready.constData());
            const quint16 port = quint16(ready.mid(11).toUInt());

            std::mutex mutex;
            std::condition_variable progressed;
            QSet<QByteArray> answeredNow;
            std::atomic_bool killed = false;
            std::vector<std::thread> senders;
            for (int c = 0; c < clients; ++c) {
                senders.emplace_back([&, c] {
                    for (int n = 0; !killed; ++n) {
                        const QByteArray body = uniqueBody(round, c, n);
                        RawClient client(port);
                        if (!client.isConnected()
                            || !client.send("POST /hook HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size())
                                            + "\r\n\r\n" + body)) {
                            continue;
                        }
                        if (client.readToEnd(10s) != received)
                            continue;
                        std::lock_guard lock(mutex);
                        answeredNow.insert(body);
                        progressed.notify_all();
                    }
                });
            }
            {
                std::unique_lock lock(mutex);
                progressed.wait_for(lock, 60s, [&] { return answeredNow.size() >= answeredBeforeKill; });
            }
            child.kill(); // SIGKILL, in the middle of the load
            QVERIFY(child.waitForFinished(30000));
            killed = true;
            for (std::thread &sender : senders)
                sender.join();
            QVERIFY2(answeredNow.size() >= answeredBeforeKill, qPrintable(QString::number(answeredNow.size())));
            answered += answeredNow;

            // Every 200 so far, byte for byte, in a sound file.
            Connection db = Connection::open(path, Connection::OpenMode::readWrite);
            Statement check = db.statement("PRAGMA integrity_check");
            QVERIFY(check.step());
            QCOMPARE(check.text(0), QStringLiteral("ok"));
            QSet<QByteArray> stored;
            Statement rows = db.statement("SELECT body FROM payload");
            while (rows.step())
                stored.insert(rows.bytes(0).toByteArray());
            const QSet<QByteArray> lost = answered - stored;
            QVERIFY2(
                lost.isEmpty(),
                qPrintable(
                    QStringLiteral("%1 of %2 answered requests are not stored").arg(lost.size()).arg(answered.size())));
        }
    }

private:
    testing::IsolatedHome m_home;
};

QTEST_GUILESS_MAIN(TestCaptureDurability)
#include "tst_capture_durability.moc"
