// SPDX-License-Identifier: MIT
#include "models/inspector_view_model.h"

#include "storage/payload_list_queries.h"
#include "storage/queries.h"
#include "support/inspector_fixture.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velquist;
using namespace velquist::testing;

namespace {

// Standard output written while it lives, readable as it grows.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = dup(fileno(stdout));
        dup2(fileno(m_file), fileno(stdout));
    }
    ~StdoutCapture()
    {
        std::fflush(stdout);
        dup2(m_saved, fileno(stdout));
        close(m_saved);
        std::fclose(m_file);
    }
    QByteArray text() const
    {
        std::fflush(stdout);
        QByteArray out;
        std::rewind(m_file);
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, m_file))
            out.append(buffer, qsizetype(n));
        return out;
    }

private:
    FILE *m_file = nullptr;
    int m_saved = -1;
};

// The list as the Part's own statement orders it (no second sort key; the
// rows here have distinct receive times).
QList<qint64> partsQuery(InspectorFixture &fixture, qint64 app, const QString &search,
                         const std::optional<QString> &eventType)
{
    return fixture.database->writer().read([&](Connection &db) {
        QByteArray sql = "SELECT id FROM payload WHERE appId = ?";
        if (!search.isEmpty())
            sql += " AND (body LIKE ? OR eventType LIKE ? OR method LIKE ?)";
        if (eventType)
            sql += " AND eventType = ?";
        sql += " ORDER BY receivedAt DESC";
        Statement statement = db.prepare(sql);
        int index = 1;
        statement.bind(index++, app);
        if (!search.isEmpty()) {
            const QString pattern = QLatin1Char('%') + search + QLatin1Char('%');
            for (int i = 0; i < 3; ++i)
                statement.bind(index++, pattern);
        }
        if (eventType)
            statement.bind(index++, *eventType);
        QList<qint64> ids;
        while (statement.step())
            ids.append(statement.int64(0));
        return ids;
    });
}

QList<qint64> stored(InspectorFixture &fixture, qint64 app, const PayloadFilter &filter = {})
{
    return fixture.database->writer().read([&](Connection &db) { return queries::payloadListIds(db, app, filter); });
}

QList<PayloadSummary> storedRows(InspectorFixture &fixture, qint64 app, const PayloadFilter &filter = {})
{
    return fixture.database->writer().read([&](Connection &db) { return queries::payloadSummaries(db, app, filter); });
}

// Every row's contents, loading the ones not held yet.
bool allRowsLoaded(InspectorViewModel &model)
{
    bool all = true;
    for (int row = 0; row < model.rowCount(); ++row)
        all = model.summaryAt(row) != nullptr && all;
    return all;
}

QList<PayloadSummary> rowsOf(InspectorViewModel &model)
{
    QList<PayloadSummary> rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(*model.summaryAt(row));
    return rows;
}

} // namespace

class TestInspectorViewModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<InspectorFixture> m_fixture;
    qint64 m_app = 0;
    QHash<QString, qint64> m_ids;

    // Commits are read in order: once a capture for the observed app made
    // after them shows, the model has seen every commit before it.
    void waitForCommitsBefore(InspectorViewModel &model, qint64 app, int minute)
    {
        const qint64 marker = m_fixture->add(app, at(minute), QStringLiteral("marker"));
        QTRY_VERIFY(model.rowOfId(marker) >= 0);
    }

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

    // The rows are those of the Part's query, in its order, whatever the
    // filter; the first value arrives after observe() has returned.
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
        InspectorViewModel model(*m_fixture->database);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSearchText(search);
        if (!eventType.isEmpty())
            model.setFilterEventType(eventType);
        model.observe(m_app);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.isPayloadListComplete());
        QList<qint64> want;
        for (const QString &name : expected)
            want.append(m_ids.value(name));
        QTRY_VERIFY(model.isPayloadListComplete());
        QCOMPARE(model.payloadIds(), want);
        const std::optional<QString> type = eventType.isEmpty() ? std::nullopt : std::optional(eventType);
        QCOMPARE(model.payloadIds(), partsQuery(*m_fixture, m_app, search, type));
        QCOMPARE(model.hasActiveFilters(), !search.isEmpty() || !eventType.isEmpty());
        // The rows of the first screen come with their ids.
        QVERIFY(allRowsLoaded(model));
        QCOMPARE(rowsOf(model), storedRows(*m_fixture, m_app, {search, type}));
    }

    void eventTypesIgnoreFilterAndSortBytewise()
    {
        InspectorViewModel model(*m_fixture->database);
        model.setSearchText(QStringLiteral("nothing matches this"));
        model.observe(m_app);
        QTRY_COMPARE(model.availableEventTypes(), (QStringList{"Upper", "order.paid", "push"}));
        QTRY_VERIFY(model.isPayloadListComplete());
        QCOMPARE(model.rowCount(), 0);
    }

    // Captures insert rows at their place, deletes remove their row, forward
    // results change data: no reset while ids keep their order. Commits of
    // another app change nothing.
    void commitsChangeRowByRow()
    {
        const qint64 other = m_fixture->addApp(QStringLiteral("b"));
        InspectorViewModel model(*m_fixture->database);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.observe(m_app);
        QTRY_VERIFY(model.isPayloadListComplete());
        QCOMPARE(model.rowCount(), 5);

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy storedChanged(&model, &InspectorViewModel::storedRowsChanged);

        const qint64 fresh = m_fixture->add(m_app, at(9), QStringLiteral("new"));
        QTRY_COMPARE(model.rowCount(), 6);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(model.idAt(0), fresh);
        QCOMPARE(model.summaryAt(0)->bodyPreview, QStringLiteral("new"));

        // Received between two listed rows: in the middle.
        const qint64 between = m_fixture->add(m_app, at(2, 30), QStringLiteral("between"));
        QTRY_COMPARE(model.rowCount(), 7);
        QCOMPARE(inserted.last().at(1).toInt(), 4);
        QCOMPARE(model.idAt(4), between);

        m_fixture->database->deletePayload(*m_fixture->database->payload(m_ids["umlaut"]));
        QTRY_COMPARE(model.rowCount(), 6);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 3);

        m_fixture->database->updateForwardResult(m_ids["push"], 502, QStringLiteral("bad gateway"), {});
        QTRY_COMPARE(storedChanged.size(), 1);
        QCOMPARE(storedChanged.first().first().value<QList<qint64>>(), QList<qint64>{m_ids["push"]});
        QCOMPARE(changed.last().at(0).toModelIndex().row(), 5);
        QCOMPARE(model.summaryAt(5)->forwardStatus, std::optional<qint64>(502));

        // Another app's captures and forward results reach no row.
        const qsizetype changesBefore = changed.size() + inserted.size() + removed.size();
        m_fixture->add(other, at(10), QStringLiteral("elsewhere"));
        m_fixture->database->updateForwardResult(m_fixture->add(other, at(11), "x"), 200, {}, {});
        waitForCommitsBefore(model, m_app, 12);
        QCOMPARE(changed.size() + inserted.size() + removed.size(), changesBefore + 1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(model.payloadIds(), stored(*m_fixture, m_app));
    }

    // A long list: its first screen comes with its rows, the rest as ids;
    // rows asked for load with their neighbours, and rows far from what was
    // asked for last are let go, so memory follows the screen, not the list.
    void rowsLoadNearWhatIsShown()
    {
        const qint64 app = m_fixture->addApp(QStringLiteral("long"));
        m_fixture->database->writer().write([&](Connection &db) {
            for (int i = 0; i < 5000; ++i)
                queries::insertPayload(
                    db, InspectorFixture::payload(app, at(0).addSecs(i), QStringLiteral("row %1").arg(i)));
        });
        InspectorViewModel model(*m_fixture->database);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.observe(app);
        QTRY_VERIFY(model.isPayloadListComplete());
        QCOMPARE(model.payloadIds(), stored(*m_fixture, app));
        QCOMPARE(model.loadedRowCount(), 200);
        QVERIFY(model.summaryAt(199));

        // Row 3000 isn't loaded: it shows empty, then arrives.
        const QModelIndex far = model.index(3000);
        QVERIFY(!far.data(InspectorViewModel::SummaryRole).isValid());
        QCOMPARE(far.data(InspectorViewModel::IdRole).toLongLong(), model.idAt(3000));
        QSignalSpy arrived(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(arrived.wait());
        const auto row = far.data(InspectorViewModel::SummaryRole).value<PayloadSummary>();
        QCOMPARE(row.id, model.idAt(3000));
        QCOMPARE(row.bodyPreview, QStringLiteral("row 1999"));
        // Its neighbours came with it.
        QVERIFY(model.summaryAt(3000 - InspectorViewModel::kRowsReadBefore));
        QVERIFY(model.summaryAt(3000 + InspectorViewModel::kRowsReadAfter));

        // Scrolling through everything holds no more than the bound.
        for (int i = 0; i < model.rowCount(); i += 100) {
            if (!model.summaryAt(i))
                QTRY_VERIFY(model.summaryAt(i));
            QVERIFY(model.loadedRowCount() <= InspectorViewModel::kMaxLoadedRows);
        }
        QTRY_VERIFY(model.summaryAt(model.rowCount() - 1));
        QCOMPARE(model.summaryAt(model.rowCount() - 1)->bodyPreview, QStringLiteral("row 0"));
    }

    void deletingEverythingEmptiesBoth()
    {
        InspectorViewModel model(*m_fixture->database);
        model.observe(m_app);
        QTRY_COMPARE(model.rowCount(), 5);
        QTRY_COMPARE(model.availableEventTypes().size(), 3);
        m_fixture->database->deletePayloads(m_app);
        QTRY_COMPARE(model.rowCount(), 0);
        QTRY_VERIFY(model.availableEventTypes().isEmpty());
    }

    void observeTwiceAndRefreshBeforeObserve()
    {
        InspectorViewModel model(*m_fixture->database);
        QSignalSpy started(&model, &InspectorViewModel::payloadObservationChanged);
        model.refreshPayloads();
        model.setSearchText(QStringLiteral("x"));
        QCOMPARE(started.size(), 0);
        model.observe(m_app);
        model.observe(m_app);
        QCOMPARE(started.size(), 1);
        // A new filter reads the list again by itself.
        model.setSearchText(QStringLiteral("y"));
        QCOMPARE(started.size(), 2);
        model.refreshPayloads();
        QCOMPARE(started.size(), 3);
    }

    // Another app empties the list at once (nothing of the old app can be
    // chosen meanwhile) and keeps the search and filter; the old app's
    // commits and row reads no longer reach the model.
    void switchingAppsClearsAtOnceAndStopsTheOld()
    {
        const qint64 other = m_fixture->addApp(QStringLiteral("b"));
        const qint64 otherPush = m_fixture->add(other, at(1), QStringLiteral("main branch"), QStringLiteral("push"));
        m_fixture->add(other, at(2), QStringLiteral("main"), QStringLiteral("pull"));
        m_fixture->database->writer().write([&](Connection &db) {
            for (int i = 0; i < 1000; ++i)
                queries::insertPayload(db,
                                       InspectorFixture::payload(m_app, at(30).addSecs(i),
                                                                 QStringLiteral("main %1").arg(i),
                                                                 QStringLiteral("push")));
        });
        InspectorViewModel model(*m_fixture->database);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSearchText(QStringLiteral("main"));
        model.setFilterEventType(QStringLiteral("push"));
        model.observe(m_app);
        QTRY_VERIFY(model.isPayloadListComplete());
        QCOMPARE(model.rowCount(), 1001);

        // A row read on its way when the app changes.
        QVERIFY(!model.summaryAt(900));
        QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
        QVERIFY(model.isLoadingRows());
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.observe(other);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.loadedRowCount(), 0);
        QTRY_VERIFY(model.isPayloadListComplete());
        QCOMPARE(model.payloadIds(), QList<qint64>{otherPush});
        QCOMPARE(model.searchText(), QStringLiteral("main"));

        QSignalSpy changed(&model, &InspectorViewModel::payloadsChanged);
        m_fixture->add(m_app, at(20), QStringLiteral("main"), QStringLiteral("push"));
        const qint64 marker = m_fixture->add(other, at(21), QStringLiteral("main marker"), QStringLiteral("push"));
        QTRY_COMPARE(model.rowCount(), 2);
        QCOMPARE(model.idAt(0), marker);
        QCOMPARE(changed.size(), 1);
        // Only rows of this app are held: the old app's read was dropped.
        QTRY_VERIFY(!model.isLoadingRows());
        QCOMPARE(model.loadedRowCount(), 2);
    }

    void refreshAppliesTheNewFilter()
    {
        InspectorViewModel model(*m_fixture->database);
        model.observe(m_app);
        QTRY_COMPARE(model.rowCount(), 5);
        model.setSearchText(QStringLiteral("World"));
        QTRY_COMPARE(model.payloadIds(), QList<qint64>{m_ids["Upper"]});
        model.setSearchText(QString());
        QTRY_COMPARE(model.payloadIds(), stored(*m_fixture, m_app));
    }

    // A model that goes away takes its observations and row reads with it
    // (the sanitizer sees any late delivery).
    void destroyedModelGetsNothing()
    {
        InspectorViewModel witness(*m_fixture->database);
        witness.observe(m_app);
        auto model = std::make_unique<InspectorViewModel>(*m_fixture->database);
        model->observe(m_app);
        QTRY_VERIFY(model->isPayloadListComplete());
        m_fixture->add(m_app, at(30), QStringLiteral("queued"));
        model.reset();
        const qint64 after = m_fixture->add(m_app, at(31), QStringLiteral("after"));
        QTRY_VERIFY(witness.rowOfId(after) >= 0);
    }

    void errorLines()
    {
        m_fixture->database->writer().write([](Connection &db) {
            db.execute("UPDATE payload SET receivedAt = 'not a date' WHERE body = 'Hello World'");
        });
        InspectorViewModel model(*m_fixture->database);
        StdoutCapture out;
        model.observe(m_app);
        // The list's ids read no date; its first rows do.
        QTRY_VERIFY2(out.text().startsWith("Payload observation error: "), out.text().constData());
        QCOMPARE(model.rowCount(), 0);

        // The event-type query reads no date, so it still works.
        QTRY_COMPARE(model.availableEventTypes().size(), 3);
    }

    // Commits that touch no row of the list read nothing of it: a row made
    // unreadable behind the pool's back (as another program's write would)
    // goes unnoticed until the list is read again in full.
    void otherAppsCommitsReadNoListedRow()
    {
        const qint64 other = m_fixture->addApp(QStringLiteral("b"));
        InspectorViewModel model(*m_fixture->database);
        model.observe(m_app);
        QTRY_COMPARE(model.rowCount(), 5);
        QTRY_COMPARE(model.availableEventTypes().size(), 3);
        {
            Connection outside = Connection::open(m_fixture->dir.filePath(QStringLiteral("velquist.sqlite")),
                                                  Connection::OpenMode::readWrite);
            outside.execute("UPDATE payload SET receivedAt = 'not a date' WHERE body = 'Hello World'");
        }
        QSignalSpy types(&model, &InspectorViewModel::availableEventTypesChanged);
        {
            StdoutCapture quiet;
            for (int i = 0; i < 20; ++i) {
                const qint64 id = m_fixture->add(other, at(40, i), QStringLiteral("elsewhere"), QStringLiteral("push"));
                m_fixture->database->updateForwardResult(id, 200, {}, {});
            }
            waitForCommitsBefore(model, m_app, 41);
            QCOMPARE(quiet.text(), QByteArray());
        }
        QCOMPARE(model.rowCount(), 6);
        QCOMPARE(types.size(), 0);

        // Read afresh (another app, then this one again), the row fails.
        StdoutCapture full;
        model.observe(other);
        model.observe(m_app);
        QTRY_VERIFY2(full.text().startsWith("Payload observation error: "), full.text().constData());
    }

    // A new search reads the rows again: a forward result written by another
    // program shows.
    void refreshSeesForwardResultsWrittenElsewhere()
    {
        InspectorViewModel model(*m_fixture->database);
        model.observe(m_app);
        QTRY_COMPARE(model.rowCount(), 5);
        {
            Connection outside = Connection::open(m_fixture->dir.filePath(QStringLiteral("velquist.sqlite")),
                                                  Connection::OpenMode::readWrite);
            outside.statement("UPDATE payload SET forwardStatus = 502 WHERE id = ?").bindAll(m_ids["push"]).execute();
        }
        model.setSearchText(QStringLiteral("_"));
        QTRY_VERIFY(model.isPayloadListComplete());
        QCOMPARE(model.idAt(4), m_ids["push"]);
        QTRY_VERIFY(model.summaryAt(4));
        QCOMPARE(model.summaryAt(4)->forwardStatus, std::optional<qint64>(502));
    }

    // Each key starts a read and drops the one before; whatever order the
    // reads end in, the list ends with the last text's rows and stays so.
    void searchTypedFastEndsWithItsResult()
    {
        m_fixture->database->writer().write([&](Connection &db) {
            for (int i = 0; i < 300; ++i)
                queries::insertPayload(
                    db,
                    InspectorFixture::payload(m_app, at(20).addSecs(i), QStringLiteral("order %1 of the day").arg(i)));
        });
        InspectorViewModel model(*m_fixture->database);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.observe(m_app);
        QTRY_COMPARE(model.rowCount(), 305);
        const QString typed = QStringLiteral("order 12");
        QSignalSpy changed(&model, &InspectorViewModel::payloadsChanged);
        for (int i = 1; i <= typed.size(); ++i) {
            model.setSearchText(typed.left(i));
            // Let some reads deliver before the next key.
            if (i % 3 == 0)
                QVERIFY(changed.wait());
        }
        const QList<qint64> expected = stored(*m_fixture, m_app, {typed, {}});
        QCOMPARE(expected.size(), 11); // 12 and 120 to 129
        QTRY_VERIFY(model.isPayloadListComplete());
        QCOMPARE(model.payloadIds(), expected);
        QCOMPARE(model.payloadIds(), partsQuery(*m_fixture, m_app, typed, {}));
        // A matching capture lands on the final list, not on a stale one.
        const qint64 marker = m_fixture->add(m_app, at(59), QStringLiteral("order 12 again"));
        QTRY_COMPARE(model.rowCount(), 12);
        QCOMPARE(model.payloadIds(), QList<qint64>{marker} + expected);
    }

    // Captures from several threads, forward results and deletes, for the
    // shown app and another one, out of time order and with equal times: the
    // list ends with exactly the stored rows, in the stored order.
    void burstOfCommitsLosesNothing()
    {
        const qint64 other = m_fixture->addApp(QStringLiteral("b"));
        for (int i = 0; i < 50; ++i)
            m_fixture->add(m_app, at(30, i), QStringLiteral("seed %1").arg(i));

        InspectorViewModel model(*m_fixture->database);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.observe(m_app);
        QTRY_COMPARE(model.rowCount(), 55);

        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([this, other, t] {
                QRandomGenerator random(quint32(t + 1));
                for (int i = 0; i < 150; ++i) {
                    // Some minutes repeat, so rows share receive times.
                    const QDateTime when = at(int(random.bounded(59)), int(random.bounded(2)));
                    const qint64 id =
                        m_fixture->add(i % 5 == 0 ? other : m_app, when, QStringLiteral("t%1 %2").arg(t).arg(i));
                    if (i % 3 == 0)
                        m_fixture->database->updateForwardResult(id, 200 + i, QStringLiteral("ok"), {});
                    if (i % 7 == 0)
                        m_fixture->database->deletePayload(*m_fixture->database->payload(id));
                }
            });
        }
        for (std::thread &writer : writers)
            writer.join();
        const QList<PayloadSummary> expected = storedRows(*m_fixture, m_app);
        QTRY_COMPARE(model.rowCount(), int(expected.size()));
        QTRY_VERIFY(allRowsLoaded(model));
        QCOMPARE(rowsOf(model), expected);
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
        InspectorViewModel model(*m_fixture->database);
        model.observe(app);
        QTRY_COMPARE(model.rowCount(), 1);
        QVERIFY(model.summaryAt(0));
        QCOMPARE(model.summaryAt(0)->bodyPreview, preview);
        QCOMPARE(model.index(0).data().toString(), preview);
    }
};

QTEST_GUILESS_MAIN(TestInspectorViewModel)
#include "tst_inspector_view_model.moc"
