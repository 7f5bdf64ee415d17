// SPDX-License-Identifier: MIT
#include "models/payload_list_model.h"

#include "models/inspector_view_model.h"
#include "support/inspector_fixture.h"

#include "storage/payload_list_queries.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <thread>
#include <vector>

using namespace velquist;
using namespace velquist::testing;

namespace {

// Copies every row from top to bottom through summary(i), so a whole model can be compared with a
// stored query in one QCOMPARE.
QList<PayloadSummary> rowsOf(const PayloadListModel &model)
{
    QList<PayloadSummary> rows;
    for (int i = 0; i < model.rowCount(); ++i)
        rows.append(model.summary(i));
    return rows;
}

// Reads the summaries for app and filter straight from the database through writer().read, giving
// the content and order the model must end up with; the default filter is empty.
QList<PayloadSummary> stored(InspectorFixture &fixture, qint64 app, const PayloadFilter &filter = {})
{
    return fixture.database->writer().read([&](Connection &db) { return queries::payloadSummaries(db, app, filter); });
}

} // namespace

class TestPayloadListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Captures insert rows at the top, deletes remove their row, forward
    // results change data: no reset while ids keep their order.
    void appliesSmallChanges()
    {
        InspectorFixture fixture;
        const qint64 app = fixture.addApp(QStringLiteral("a"));
        const qint64 first = fixture.add(app, at(1), QStringLiteral("one"));
        const qint64 second = fixture.add(app, at(2), QStringLiteral("two"));
        const qint64 third = fixture.add(app, at(3), QStringLiteral("three"));

        InspectorViewModel viewModel;
        PayloadListModel model(viewModel);
        // The tester checks the model's structure and signals on every change, and in QtTest mode
        // any violation fails the test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // observe starts loading, and rows arrive later, which is why row counts are polled with
        // QTRY_COMPARE.
        viewModel.observe(app, *fixture.database);
        QTRY_COMPARE(model.rowCount(), 3);
        // Rows are newest first: third is at row 0 and first at row 2.
        QCOMPARE(model.data(model.index(0), PayloadListModel::IdRole).toLongLong(), third);
        QCOMPARE(model.data(model.index(0)).toString(), QStringLiteral("three"));
        QCOMPARE(model.rowOfId(first), 2);
        QCOMPARE(model.rowOfId(12345), -1);

        // The spies are created after the initial load, so they count only the changes that
        // follow.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        const qint64 fourth = fixture.add(app, at(4), QStringLiteral("four"));
        QTRY_COMPARE(model.rowCount(), 4);
        QCOMPARE(inserted.size(), 1);
        // rowsInserted carries parent, first and last; a first row of 0 means the new capture went
        // to the top.
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(model.summary(0).id, fourth);

        fixture.database->deletePayload(*fixture.database->payload(second));
        QTRY_COMPARE(model.rowCount(), 3);
        QCOMPARE(removed.size(), 1);
        // After the insert the order is fourth, third, second, first, so second sits at row 2.
        QCOMPARE(removed.first().at(1).toInt(), 2);

        fixture.database->updateForwardResult(first, 502, QStringLiteral("bad gateway"), {});
        QTRY_COMPARE(changed.size(), 1);
        // After the removal the order is fourth, third, first, so first is now at row 2.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(model.summary(2).forwardStatus, std::optional<qint64>(502));
        // No reset across insert, remove and change shows that all three were applied as small
        // edits.
        QCOMPARE(reset.size(), 0);

        // Another app's list replaces every row.
        const qint64 other = fixture.addApp(QStringLiteral("b"));
        const qint64 elsewhere = fixture.add(other, at(1), QStringLiteral("elsewhere"));
        viewModel.observe(other, *fixture.database);
        QTRY_COMPARE(model.rowCount(), 1);
        QCOMPARE(model.summary(0).id, elsewhere);
    }

    // A long list arrives newest first, then whole; after that a forward
    // result or a delete anywhere in it changes that one row.
    void oldRowsFollowCommits()
    {
        InspectorFixture fixture;
        const qint64 app = fixture.addApp(QStringLiteral("a"));
        QList<qint64> ids;
        // Receive times one second apart give a strict order in which ids.first() is the oldest
        // row.
        for (int i = 0; i < 450; ++i)
            ids.append(fixture.add(app, at(0).addSecs(i), QStringLiteral("row %1").arg(i)));

        InspectorViewModel viewModel;
        PayloadListModel model(viewModel);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        viewModel.observe(app, *fixture.database);
        QTRY_COMPARE(model.rowCount(), 450);
        QVERIFY(viewModel.isPayloadListComplete());
        QCOMPARE(rowsOf(model), stored(fixture, app));

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The oldest row is last; it never had a forward result.
        fixture.database->updateForwardResult(ids.first(), 504, QStringLiteral("timeout"), {});
        QTRY_COMPARE(model.summary(449).forwardStatus, std::optional<qint64>(504));
        QCOMPARE(changed.size(), 1);
        // With 450 rows newest first, the oldest row is at row 449.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 449);

        fixture.database->deletePayload(*fixture.database->payload(ids.at(100)));
        QTRY_COMPARE(model.rowCount(), 449);
        QCOMPARE(removed.size(), 1);
        // ids.at(100) is the 101st oldest, so newest first it is at row 449 - 100 = 349.
        QCOMPARE(removed.first().at(1).toInt(), 349);
        QCOMPARE(model.rowOfId(ids.at(100)), -1);
        QCOMPARE(reset.size(), 0);
        // After both edits the model must still match the database row for row.
        QCOMPARE(rowsOf(model), stored(fixture, app));
    }

    // A narrower search takes rows out and a wider one puts them back,
    // without a reset, so the rows that stay keep their place.
    void searchChangesRemoveAndInsert()
    {
        InspectorFixture fixture;
        const qint64 app = fixture.addApp(QStringLiteral("a"));
        // Indices 0, 3, …, 27 are kept, which is ten rows; the other twenty are dropped.
        for (int i = 0; i < 30; ++i)
            fixture.add(app, at(1, i),
                        i % 3 == 0 ? QStringLiteral("keep %1").arg(i) : QStringLiteral("drop %1").arg(i));

        InspectorViewModel viewModel;
        PayloadListModel model(viewModel);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        viewModel.observe(app, *fixture.database);
        QTRY_COMPARE(model.rowCount(), 30);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

        viewModel.setSearchText(QStringLiteral("keep"));
        viewModel.refreshPayloads(*fixture.database);
        QTRY_COMPARE(model.rowCount(), 10);
        QCOMPARE(rowsOf(model), stored(fixture, app, {QStringLiteral("keep"), {}}));
        // Newest first, the twenty dropped rows fall into ten runs of two (29–28, 26–25, …, 2–1),
        // and each run is removed with one rowsRemoved.
        QCOMPARE(removed.size(), 10); // one run between each two kept rows

        viewModel.setSearchText(QString());
        viewModel.refreshPayloads(*fixture.database);
        QTRY_COMPARE(model.rowCount(), 30);
        QCOMPARE(rowsOf(model), stored(fixture, app));
        // Widening the search puts the same ten runs back, each with one rowsInserted.
        QCOMPARE(inserted.size(), 10);
        QCOMPARE(reset.size(), 0);
    }

    // Captures from several threads, forward results and deletes, for the
    // shown app and another one, out of time order and with equal times: the
    // list ends with exactly the stored rows, in the stored order.
    void burstOfCommitsLosesNothing()
    {
        InspectorFixture fixture;
        const qint64 app = fixture.addApp(QStringLiteral("a"));
        const qint64 other = fixture.addApp(QStringLiteral("b"));
        for (int i = 0; i < 50; ++i)
            fixture.add(app, at(30, i), QStringLiteral("seed %1").arg(i));

        InspectorViewModel viewModel;
        PayloadListModel model(viewModel);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        viewModel.observe(app, *fixture.database);
        QTRY_COMPARE(model.rowCount(), 50);

        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&fixture, app, other, t] {
                // A fixed seed per thread makes each writer's sequence of times repeatable between
                // runs.
                QRandomGenerator random(quint32(t + 1));
                for (int i = 0; i < 150; ++i) {
                    // Some minutes repeat, so rows share receive times.
                    const QDateTime when = at(int(random.bounded(59)), int(random.bounded(2)));
                    const qint64 id =
                        fixture.add(i % 5 == 0 ? other : app, when, QStringLiteral("t%1 %2").arg(t).arg(i));
                    // Every third capture gets a forward result and every seventh is deleted right
                    // after; i = 0 goes to the other app and gets both.
                    if (i % 3 == 0)
                        fixture.database->updateForwardResult(id, 200 + i, QStringLiteral("ok"), {});
                    if (i % 7 == 0)
                        fixture.database->deletePayload(*fixture.database->payload(id));
                }
            });
        }
        // Joining every writer first makes the stored rows final before expected is read, but the
        // model may still be applying commits, hence the QTRY_COMPARE on the count.
        for (std::thread &writer : writers)
            writer.join();
        const QList<PayloadSummary> expected = stored(fixture, app);
        QTRY_COMPARE(model.rowCount(), int(expected.size()));
        // Equality with the stored list shows no row was lost or duplicated, and that rows sharing
        // a receive time have the same order as in storage.
        QCOMPARE(rowsOf(model), expected);
    }
};

// Runs without a GUI but with the event loop that the model's asynchronous loading and the QTRY
// macros need.
QTEST_GUILESS_MAIN(TestPayloadListModel)
#include "tst_payload_list_model.moc"
