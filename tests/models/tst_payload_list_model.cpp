// SPDX-License-Identifier: MIT
#include "models/payload_list_model.h"

#include "models/inspector_view_model.h"
#include "support/inspector_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;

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
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        viewModel.observe(app, *fixture.database);
        QTRY_COMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(0), PayloadListModel::IdRole).toLongLong(), third);
        QCOMPARE(model.data(model.index(0)).toString(), QStringLiteral("three"));
        QCOMPARE(model.rowOfId(first), 2);
        QCOMPARE(model.rowOfId(12345), -1);

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        const qint64 fourth = fixture.add(app, at(4), QStringLiteral("four"));
        QTRY_COMPARE(model.rowCount(), 4);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(model.summary(0).id, fourth);

        fixture.database->deletePayload(*fixture.database->payload(second));
        QTRY_COMPARE(model.rowCount(), 3);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 2);

        fixture.database->updateForwardResult(first, 502, QStringLiteral("bad gateway"), {});
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(model.summary(2).forwardStatus, std::optional<qint64>(502));
        QCOMPARE(reset.size(), 0);

        // Another app's list replaces every row.
        const qint64 other = fixture.addApp(QStringLiteral("b"));
        const qint64 elsewhere = fixture.add(other, at(1), QStringLiteral("elsewhere"));
        viewModel.observe(other, *fixture.database);
        QTRY_COMPARE(model.rowCount(), 1);
        QCOMPARE(model.summary(0).id, elsewhere);
    }
};

QTEST_GUILESS_MAIN(TestPayloadListModel)
#include "tst_payload_list_model.moc"
