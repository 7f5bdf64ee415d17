// SPDX-License-Identifier: MIT
#include "models/payload_detail_model.h"

#include "support/inspector_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;

class TestPayloadDetailModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Selecting reads the row, its parent and its family off the GUI thread.
    void selectionReadsPayloadParentAndChain()
    {
        InspectorFixture fixture;
        PayloadReads reads(*fixture.database);
        PayloadDetailModel model(reads);
        const qint64 app = fixture.addApp(QStringLiteral("a"));
        const qint64 original = fixture.add(app, at(1), QStringLiteral("one"));
        // The replay is built by hand instead of through fixture.add so that parentId can point at
        // the original before insertion, making a family of two rows.
        Payload replay = InspectorFixture::payload(app, at(2), QStringLiteral("two"));
        replay.parentId = original;
        const qint64 replayId = fixture.database->insertPayload(replay);

        QSignalSpy changed(&model, &PayloadDetailModel::detailChanged);
        model.setPayloadId(replayId);
        // setPayloadId returns before the read finishes, so isLoaded is still false right after
        // the call; only the detailChanged signal awaited next marks the read as done.
        QVERIFY(!model.isLoaded());
        QVERIFY(changed.wait());
        QVERIFY(model.isLoaded());
        QCOMPARE(model.payload()->body, QStringLiteral("two"));
        QCOMPARE(model.detail().parent->id, std::optional(original));
        // The chain holds both the original and the replay, so its size is 2.
        QCOMPARE(model.detail().replayChain.size(), 2);

        // Clearing takes effect at once: payload() is checked without waiting for any signal.
        model.setPayloadId(std::nullopt);
        QVERIFY(!model.payload());
    }

    // Commits that touch other rows (another app's captures) read nothing;
    // a commit on the shown row reads it again and shows the change.
    void onlyCommitsOnShownRowsReadAgain()
    {
        InspectorFixture fixture;
        PayloadReads reads(*fixture.database);
        PayloadDetailModel model(reads);
        const qint64 app = fixture.addApp(QStringLiteral("a"));
        const qint64 other = fixture.addApp(QStringLiteral("b"));
        const qint64 shown = fixture.add(app, at(1), QStringLiteral("shown"));
        const qint64 neighbour = fixture.add(app, at(2), QStringLiteral("neighbour"));

        QSignalSpy changed(&model, &PayloadDetailModel::detailChanged);
        model.setPayloadId(shown);
        QVERIFY(changed.wait());
        // Baseline taken after the first read, so later comparisons count only reads caused by
        // commits.
        const int reads0 = model.readCount();

        // payloadRowsChanged fires once per commit: 20 captures for the other app plus one forward
        // result on the neighbour makes 21.
        QSignalSpy commits(&reads, &PayloadReads::payloadRowsChanged);
        for (int i = 0; i < 20; ++i)
            fixture.add(other, at(3, i), QStringLiteral("capture"));
        fixture.database->updateForwardResult(neighbour, 200, QStringLiteral("ok"), std::nullopt);
        // Waiting for all 21 notifications first means an unchanged readCount afterwards shows
        // that none of them started a read.
        QTRY_COMPARE(commits.size(), 21);
        QCOMPARE(model.readCount(), reads0);

        // A commit on the shown row must cause exactly one more read, which brings in the new 502
        // status.
        fixture.database->updateForwardResult(shown, 502, QStringLiteral("bad gateway"), std::nullopt);
        QVERIFY(changed.wait());
        QCOMPARE(model.readCount(), reads0 + 1);
        QCOMPARE(model.payload()->forwardStatus, std::optional<qint64>(502));

        // Deleted: the model shows no payload.
        fixture.database->deletePayload(*model.payload());
        // After the delete the model is loaded but holds no payload, which tells a deleted row
        // apart from one still being read.
        QVERIFY(changed.wait());
        QVERIFY(model.isLoaded());
        QVERIFY(!model.payload());
    }

    // A read overtaken by a newer selection is dropped.
    void fastSelectionShowsTheLast()
    {
        InspectorFixture fixture;
        PayloadReads reads(*fixture.database);
        PayloadDetailModel model(reads);
        const qint64 app = fixture.addApp(QStringLiteral("a"));
        QList<qint64> ids;
        for (int i = 0; i < 5; ++i)
            ids.append(fixture.add(app, at(1, i), QString::number(i)));
        // Five selections are made back to back without waiting, so reads for earlier ids can
        // still be running when later ones start.
        for (qint64 id : ids)
            model.setPayloadId(id);
        QTRY_VERIFY(model.isLoaded());
        QCOMPARE(model.payload()->id, std::optional(ids.last()));
    }

    // A large body is read after the rest of its payload, which shows first.
    void largeBodyShowsTheRestFirst()
    {
        InspectorFixture fixture;
        PayloadReads reads(*fixture.database);
        PayloadDetailModel model(reads);
        const qint64 app = fixture.addApp(QStringLiteral("a"));
        // The body is one character longer than kLargeBody, so it takes the two-step path.
        const QString body(PayloadDetailModel::kLargeBody + 1, QLatin1Char('x'));
        const qint64 id = fixture.add(app, at(1), body, QStringLiteral("big.event"));

        QList<PayloadReads::Detail> seen;
        // Each emission appends a copy of the detail as it stands then, so the test can inspect
        // both stages afterwards.
        connect(&model, &PayloadDetailModel::detailChanged, this, [&] { seen.append(model.detail()); });
        model.setPayloadId(id);
        QTRY_VERIFY(model.isLoaded());
        // Exactly two emissions: first the payload without its body, with eventType already set,
        // then the same payload with the full body.
        QCOMPARE(seen.size(), 2);
        QVERIFY(!seen.first().bodyLoaded);
        QCOMPARE(seen.first().payload->eventType, std::optional<QString>("big.event"));
        QVERIFY(seen.first().payload->body.isEmpty());
        QVERIFY(seen.last().bodyLoaded);
        QCOMPARE(seen.last().payload->body, body);
    }
};

// The test runs without a GUI but still with an event loop, which QSignalSpy::wait and the QTRY
// macros need.
QTEST_GUILESS_MAIN(TestPayloadDetailModel)
#include "tst_payload_detail_model.moc"
