// SPDX-License-Identifier: MIT
#include "models/inspector_view_model.h"

#include "storage/payload_list_queries.h"
#include "support/inspector_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace velquist;
using namespace velquist::testing;

namespace {

QList<qint64> idsOf(const QList<PayloadSummary> &rows)
{
    QList<qint64> ids;
    for (const PayloadSummary &row : rows)
        ids.append(row.id);
    return ids;
}

// Everything written to standard output while `run` runs.
template<typename Run>
QByteArray capturedStdout(Run run)
{
    std::fflush(stdout);
    FILE *file = std::tmpfile();
    const int saved = dup(fileno(stdout));
    dup2(fileno(file), fileno(stdout));
    run();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::rewind(file);
    QByteArray out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file))
        out.append(buffer, qsizetype(n));
    std::fclose(file);
    return out;
}

} // namespace

class TestInspectorViewModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<InspectorFixture> m_fixture;
    qint64 m_app = 0;
    QHash<QString, qint64> m_ids;

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<InspectorFixture>();
        m_app = m_fixture->addApp(QStringLiteral("a"));
        m_ids.clear();
        m_ids["push"] = m_fixture->add(m_app, at(1), QStringLiteral(R"({"ref":"main"})"), QStringLiteral("push"));
        m_ids["Upper"] = m_fixture->add(m_app, at(2), QStringLiteral("Hello World"), QStringLiteral("Upper"));
        m_ids["umlaut"] = m_fixture->add(m_app, at(3), QStringLiteral("\u00C4rger"), {});
        m_ids["empty"] = m_fixture->add(m_app, at(4), QString(), {}, QStringLiteral("GET"));
        m_ids["percent"] = m_fixture->add(m_app, at(5), QStringLiteral("100% done"), QStringLiteral("order.paid"));
    }
    void cleanup() { m_fixture.reset(); }

    void query_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("eventType");
        QTest::addColumn<QStringList>("expected"); // newest first

        QTest::newRow("no filter") << ""
                                   << "" << QStringList{"percent", "empty", "umlaut", "Upper", "push"};
        QTest::newRow("percent is a wildcard") << "%"
                                               << "" << QStringList{"percent", "empty", "umlaut", "Upper", "push"};
        // "_" needs one character; every row has a method.
        QTest::newRow("underscore") << "_"
                                    << "" << QStringList{"percent", "empty", "umlaut", "Upper", "push"};
        QTest::newRow("o_d matches order.paid") << "o_d"
                                                << "" << QStringList{"percent"};
        QTest::newRow("one space") << " "
                                   << "" << QStringList{"percent", "Upper"};
        QTest::newRow("ASCII case folds") << "hello"
                                          << "" << QStringList{"Upper"};
        QTest::newRow("event type searched") << "UPPER"
                                             << "" << QStringList{"Upper"};
        QTest::newRow("method searched") << "get"
                                         << "" << QStringList{"empty"};
        QTest::newRow("other letters keep case") << "\u00E4rger"
                                                 << "" << QStringList{};
        QTest::newRow("same case matches") << "\u00C4rger"
                                           << "" << QStringList{"umlaut"};
        QTest::newRow("event filter") << ""
                                      << "push" << QStringList{"push"};
        QTest::newRow("event filter and search") << "main"
                                                 << "Upper" << QStringList{};
    }

    void query()
    {
        QFETCH(QString, search);
        QFETCH(QString, eventType);
        QFETCH(QStringList, expected);
        InspectorViewModel model;
        model.setSearchText(search);
        if (!eventType.isEmpty())
            model.setFilterEventType(eventType);
        model.observe(m_app, *m_fixture->database);
        QList<qint64> want;
        for (const QString &name : expected)
            want.append(m_ids.value(name));
        if (!want.isEmpty())
            QTRY_COMPARE(idsOf(model.payloads()), want);
        QTest::qWait(20);
        QCOMPARE(idsOf(model.payloads()), want);
        QCOMPARE(model.hasActiveFilters(), !search.isEmpty() || !eventType.isEmpty());
    }

    void eventTypesIgnoreFilterAndSortBytewise()
    {
        InspectorViewModel model;
        model.setSearchText(QStringLiteral("nothing matches this"));
        model.observe(m_app, *m_fixture->database);
        QTRY_COMPARE(model.availableEventTypes(), (QStringList{"Upper", "order.paid", "push"}));
        QVERIFY(model.payloads().isEmpty());
    }

    // The first value arrives after observe() returns; then commits to the
    // observed app show up, commits elsewhere notify nothing.
    void liveUpdates()
    {
        const qint64 other = m_fixture->addApp(QStringLiteral("b"));
        InspectorViewModel model;
        QSignalSpy changed(&model, &InspectorViewModel::payloadsChanged);
        model.observe(m_app, *m_fixture->database);
        QVERIFY(model.payloads().isEmpty());
        QTRY_COMPARE(model.payloads().size(), 5);
        QCOMPARE(changed.size(), 1);

        const qint64 fresh = m_fixture->add(m_app, at(9), QStringLiteral("new"));
        QTRY_COMPARE(model.payloads().first().id, fresh);

        changed.clear();
        m_fixture->add(other, at(10), QStringLiteral("elsewhere"));
        m_fixture->database->updateForwardResult(m_fixture->add(other, at(11), "x"), 200, {}, {});
        QTest::qWait(100);
        QCOMPARE(changed.size(), 0);

        // A forward result changes the row even though the list shows no response.
        m_fixture->database->updateForwardResult(fresh, 200, QStringLiteral("ok"), {});
        QTRY_COMPARE(model.payloads().first().forwardStatus, std::optional<qint64>(200));
    }

    void deletingEverythingEmptiesBoth()
    {
        InspectorViewModel model;
        model.observe(m_app, *m_fixture->database);
        QTRY_COMPARE(model.payloads().size(), 5);
        QTRY_COMPARE(model.availableEventTypes().size(), 3);
        m_fixture->database->deletePayloads(m_app);
        QTRY_VERIFY(model.payloads().isEmpty());
        QTRY_VERIFY(model.availableEventTypes().isEmpty());
    }

    void observeTwiceAndRefreshBeforeObserve()
    {
        InspectorViewModel model;
        QSignalSpy started(&model, &InspectorViewModel::payloadObservationChanged);
        model.refreshPayloads(*m_fixture->database);
        QCOMPARE(started.size(), 0);
        model.observe(m_app, *m_fixture->database);
        model.observe(m_app, *m_fixture->database);
        QCOMPARE(started.size(), 1);
        model.refreshPayloads(*m_fixture->database);
        QCOMPARE(started.size(), 2);
    }

    // Switching apps keeps the search and filter; the old app's commits no
    // longer reach the model.
    void switchingAppsKeepsFiltersAndStopsTheOld()
    {
        const qint64 other = m_fixture->addApp(QStringLiteral("b"));
        const qint64 otherPush = m_fixture->add(other, at(1), QStringLiteral("main branch"), QStringLiteral("push"));
        m_fixture->add(other, at(2), QStringLiteral("main"), QStringLiteral("pull"));
        InspectorViewModel model;
        model.setSearchText(QStringLiteral("main"));
        model.setFilterEventType(QStringLiteral("push"));
        model.observe(m_app, *m_fixture->database);
        QTRY_COMPARE(idsOf(model.payloads()), QList<qint64>{m_ids["push"]});
        model.observe(other, *m_fixture->database);
        QTRY_COMPARE(idsOf(model.payloads()), QList<qint64>{otherPush});

        QSignalSpy changed(&model, &InspectorViewModel::payloadsChanged);
        m_fixture->add(m_app, at(20), QStringLiteral("main"), QStringLiteral("push"));
        QTest::qWait(100);
        QCOMPARE(changed.size(), 0);
    }

    void refreshAppliesTheNewFilter()
    {
        InspectorViewModel model;
        model.observe(m_app, *m_fixture->database);
        QTRY_COMPARE(model.payloads().size(), 5);
        model.setSearchText(QStringLiteral("World"));
        model.refreshPayloads(*m_fixture->database);
        QTRY_COMPARE(idsOf(model.payloads()), QList<qint64>{m_ids["Upper"]});
    }

    // A model that goes away takes its observations with it.
    void destroyedModelGetsNothing()
    {
        auto model = std::make_unique<InspectorViewModel>();
        model->observe(m_app, *m_fixture->database);
        m_fixture->add(m_app, at(30), QStringLiteral("queued"));
        model.reset();
        m_fixture->add(m_app, at(31), QStringLiteral("after"));
        QTest::qWait(50);
    }

    void errorLines()
    {
        m_fixture->database->writer().write([](Connection &db) {
            db.execute("UPDATE payload SET receivedAt = 'not a date' WHERE body = 'Hello World'");
        });
        InspectorViewModel model;
        const QByteArray out = capturedStdout([&] {
            model.observe(m_app, *m_fixture->database);
            QTest::qWait(500);
        });
        QVERIFY2(out.startsWith("Payload observation error: "), out.constData());
        QVERIFY(model.payloads().isEmpty());

        // The event-type query reads no date, so it still works.
        QTRY_COMPARE(model.availableEventTypes().size(), 3);
    }

    // Commits that touch no row of the list read nothing of it: a row made
    // unreadable behind the pool's back (as another program's write would)
    // goes unnoticed until the list is read again in full.
    void otherAppsCommitsReadNoListedRow()
    {
        const qint64 other = m_fixture->addApp(QStringLiteral("b"));
        InspectorViewModel model;
        model.observe(m_app, *m_fixture->database);
        QTRY_COMPARE(model.payloads().size(), 5);
        QTRY_COMPARE(model.availableEventTypes().size(), 3);
        {
            Connection outside = Connection::open(m_fixture->dir.filePath(QStringLiteral("velquist.sqlite")),
                                                  Connection::OpenMode::readWrite);
            outside.execute("UPDATE payload SET receivedAt = 'not a date' WHERE body = 'Hello World'");
        }
        QSignalSpy changed(&model, &InspectorViewModel::payloadsChanged);
        QSignalSpy types(&model, &InspectorViewModel::availableEventTypesChanged);
        const QByteArray quiet = capturedStdout([&] {
            for (int i = 0; i < 20; ++i) {
                const qint64 id = m_fixture->add(other, at(40, i), QStringLiteral("elsewhere"), QStringLiteral("push"));
                m_fixture->database->updateForwardResult(id, 200, {}, {});
            }
            QTest::qWait(300);
        });
        QCOMPARE(quiet, QByteArray());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(types.size(), 0);

        // Read afresh (another app, then this one again), the row fails.
        const QByteArray full = capturedStdout([&] {
            model.observe(other, *m_fixture->database);
            model.observe(m_app, *m_fixture->database);
            QTest::qWait(300);
        });
        QVERIFY2(full.startsWith("Payload observation error: "), full.constData());
    }

    // A new search reuses the rows it has already read only while their
    // forward result is the same: one written by another program shows.
    void refreshSeesForwardResultsWrittenElsewhere()
    {
        InspectorViewModel model;
        model.observe(m_app, *m_fixture->database);
        QTRY_COMPARE(model.payloads().size(), 5);
        {
            Connection outside = Connection::open(m_fixture->dir.filePath(QStringLiteral("velquist.sqlite")),
                                                  Connection::OpenMode::readWrite);
            outside.statement("UPDATE payload SET forwardStatus = 502 WHERE id = ?").bindAll(m_ids["push"]).execute();
        }
        model.setSearchText(QStringLiteral("_"));
        model.refreshPayloads(*m_fixture->database);
        QTRY_COMPARE(model.payloads().last().forwardStatus, std::optional<qint64>(502));
        QCOMPARE(model.payloads().last().id, m_ids["push"]);
    }

    // Each key starts a read and drops the one before; whatever order the
    // reads end in, the list ends with the last text's rows and stays so.
    void searchTypedFastEndsWithItsResult()
    {
        for (int i = 0; i < 300; ++i)
            m_fixture->add(m_app, at(20).addSecs(i), QStringLiteral("order %1 of the day").arg(i));
        InspectorViewModel model;
        model.observe(m_app, *m_fixture->database);
        QTRY_COMPARE(model.payloads().size(), 305);
        const QString typed = QStringLiteral("order 12");
        for (int i = 1; i <= typed.size(); ++i) {
            model.setSearchText(typed.left(i));
            model.refreshPayloads(*m_fixture->database);
            if (i % 3 == 0)
                QCoreApplication::processEvents();
        }
        const QList<PayloadSummary> expected = m_fixture->database->writer().read([&](Connection &db) {
            return queries::payloadSummaries(db, m_app, {typed, {}});
        });
        QCOMPARE(expected.size(), 11); // 12 and 120 to 129
        QTRY_COMPARE(model.payloads(), expected);
        QTest::qWait(200);
        QCOMPARE(model.payloads(), expected);
    }

    void bodyPreview_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("preview");

        const QString e = QStringLiteral("e\u0301"); // e and a combining acute
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        const QString zalgo = QStringLiteral("a\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308"); // 9 code points
        QTest::newRow("121 ASCII") << QString(121, 'x') << QString(120, 'x');
        QTest::newRow("120 ASCII") << QString(120, 'x') << QString(120, 'x');
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("underscore") << QStringLiteral("{\"id\":\"evt_1\"}") << QStringLiteral("{\"id\":\"evt_1\"}");
        QTest::newRow("combining") << e.repeated(130) << e.repeated(120);
        QTest::newRow("emoji family") << family.repeated(125) << family.repeated(120);
        // Needs more of the body than the first read takes.
        QTest::newRow("long clusters") << zalgo.repeated(121) << zalgo.repeated(120);
    }

    void bodyPreview()
    {
        QFETCH(QString, body);
        QFETCH(QString, preview);
        const qint64 app = m_fixture->addApp(QStringLiteral("preview"));
        m_fixture->add(app, at(1), body);
        const QList<PayloadSummary> rows =
            m_fixture->database->writer().read([&](Connection &db) { return queries::payloadSummaries(db, app, {}); });
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().bodyPreview, preview);
    }
};

QTEST_GUILESS_MAIN(TestInspectorViewModel)
#include "tst_inspector_view_model.moc"
