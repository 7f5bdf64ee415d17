// SPDX-License-Identifier: MIT
#include "models/app_list_model.h"

#include "capture/web_socket_manager.h"
#include "shell/app_state.h"
#include "storage/app_database.h"
#include "support/fake_relay.h"
#include "support/isolated_home.h"
#include "support/record_builders.h"
#include "support/wired_state.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;
using Dot = AppListModel::RelayDot;

// Registers RelayDot with Qt's meta-type system, so that QTest::addColumn<Dot> and QFETCH in
// helpTexts can hold it in a QVariant.
Q_DECLARE_METATYPE(velquist::AppListModel::RelayDot)

class TestAppListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<FakeRelay> m_relay;
    // Holds the database and the web socket manager that every model under test reads; cleanup
    // resets it first, before the relay and the home directory it was built on.
    std::unique_ptr<WiredState> m_state;

    // Stores a listed app and returns it with the id the insert assigned; the minute sets the
    // app's order, so inserting at minutes 1 to 5 gives the oldest-first order that searchFilter
    // expects.
    WebhookApp insert(const QString &name, const QString &slug, int minute, bool listening = true,
                      bool registered = false)
    {
        WebhookApp app = listedApp(name, slug, minute, registered).listening(listening);
        app.id = m_state->database().insertApp(app);
        return app;
    }

    bool waitForApps(int count)
    {
        // Apps reach the state's list only after the database commits, so this spins the event
        // loop for up to 5000 ms and returns false on timeout, letting QVERIFY fail instead of
        // hanging.
        return QTest::qWaitFor([&] { return m_state->apps().size() == count; }, 5000);
    }

    // Display text of every row, top to bottom, so the visible order can be compared with a plain
    // list.
    QStringList names(const AppListModel &model)
    {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row)
            result << model.index(row).data().toString();
        return result;
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_relay = std::make_unique<FakeRelay>();
        // The relay id, token and socket URL come from the environment; the socket base points at
        // the fake relay and the API base at local port 9, and all are set before WiredState is
        // constructed.
        qputenv("VELQUIST_RELAY_ID", "base");
        qputenv("VELQUIST_RELAY_TOKEN", "token");
        qputenv("VELQUIST_WS_BASE_URL", m_relay->baseURL().toUtf8());
        qputenv("VELQUIST_API_BASE_URL", "http://127.0.0.1:9/");
        m_state = std::make_unique<WiredState>(
            std::make_unique<AppDatabase>(m_home->filePath(QStringLiteral("velquist.sqlite"))), WiredState::Options{});
    }

    void cleanup()
    {
        // Torn down in reverse order of creation.
        m_state.reset();
        m_relay.reset();
        m_home.reset();
    }

    void searchFilter_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"payments", "Two  Spaces", "My App", "Café", "Cafe\u0301 Bis"};
        QTest::newRow("empty shows all, oldest first") << "" << all;
        QTest::newRow("case-insensitive") << "PAY" << QStringList{"payments"};
        // The search text is not trimmed: two spaces match only the name that contains two spaces
        // in a row.
        QTest::newRow("two spaces, untrimmed") << "  " << QStringList{"Two  Spaces"};
        QTest::newRow("one space") << " " << QStringList{"Two  Spaces", "My App", "Cafe\u0301 Bis"};
        QTest::newRow("slug is not searched") << "my-app" << QStringList{};
        // The search holds the composed é while the last name holds e plus a combining acute; both
        // names match, so matching folds case and ignores the normalization form.
        QTest::newRow("composed matches decomposed") << "CAFÉ" << QStringList{"Café", "Cafe\u0301 Bis"};
        QTest::newRow("no match") << "zzz" << QStringList{};
    }

    void searchFilter()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, shown);
        insert(QStringLiteral("payments"), QStringLiteral("payments"), 1);
        insert(QStringLiteral("Two  Spaces"), QStringLiteral("two--spaces"), 2);
        insert(QStringLiteral("My App"), QStringLiteral("my-app"), 3);
        insert(QStringLiteral("Café"), QStringLiteral("café"), 4);
        insert(QStringLiteral("Cafe\u0301 Bis"), QStringLiteral("cafe-bis"), 5);
        QVERIFY(waitForApps(5));

        AppListModel model(*m_state, &m_state->webSocketManager());
        // The tester checks the model's invariants on every change signal and reports any breach
        // as a QtTest failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSearchText(search);
        QCOMPARE(names(model), shown);
        // Clearing the search must bring back all five rows.
        model.setSearchText(QString());
        QCOMPARE(model.rowCount(), 5);
    }

    // Rows follow the apps list: inserts and deletes reset, edits of the same
    // rows change them in place.
    void followsTheAppsList()
    {
        AppListModel model(*m_state, &m_state->webSocketManager());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // All three names inserted below contain an "a", so the search set beforehand hides none
        // of them.
        model.setSearchText(QStringLiteral("a"));
        const WebhookApp alpha = insert(QStringLiteral("Alpha"), QStringLiteral("alpha"), 1);
        insert(QStringLiteral("Beta"), QStringLiteral("beta"), 2);
        insert(QStringLiteral("Omega"), QStringLiteral("omega"), 3);
        QTRY_COMPARE(names(model), (QStringList{"Alpha", "Beta", "Omega"}));
        QCOMPARE(model.rowOf(*alpha.id), 0);

        // The spies are created after the first rows arrive, so they count only what the listening
        // edit emits.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        m_state->database().setListening(false, *alpha.id);
        QTRY_COMPARE(model.index(0).data(AppListModel::IsListeningRole).toBool(), false);
        QCOMPARE(reset.count(), 0);
        QVERIFY(changed.count() >= 1);

        m_state->database().deleteApp(alpha);
        QTRY_COMPARE(names(model), (QStringList{"Beta", "Omega"}));
        // rowOf returns an empty optional for an id that is no longer listed.
        QVERIFY(!model.rowOf(*alpha.id));
        // After the delete, row 0 is Beta; its TypeLabelRole reads "Incoming".
        QCOMPARE(model.index(0).data(AppListModel::TypeLabelRole).toString(), QStringLiteral("Incoming"));
    }

    void relayDotFollowsConnectionAndListening()
    {
        // Live is registered and listening, Off is registered but not listening, and Pending is
        // listening but not registered.
        const WebhookApp live = insert(QStringLiteral("Live"), QStringLiteral("live"), 1, true, true);
        const WebhookApp off = insert(QStringLiteral("Off"), QStringLiteral("off"), 2, false, true);
        const WebhookApp pending = insert(QStringLiteral("Pending"), QStringLiteral("pending"), 3);
        QVERIFY(waitForApps(3));
        AppListModel model(*m_state, &m_state->webSocketManager());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto dot = [&](const WebhookApp &app) {
            // rowOf is dereferenced without a check, so each app passed here must be listed.
            return Dot(model.index(*model.rowOf(*app.id)).data(AppListModel::RelayDotRole).toInt());
        };
        auto help = [&](const WebhookApp &app) {
            return model.index(*model.rowOf(*app.id)).data(AppListModel::RelayDotHelpRole).toString();
        };

        // The sync opened the registered, listening app's socket.
        QVERIFY(m_relay->waitForOpenConnections(1, QStringLiteral("live")));
        QTRY_COMPARE(dot(live), Dot::connected);
        QCOMPARE(help(live), QStringLiteral("Connected"));
        // No entry counts as disconnected.
        QCOMPARE(dot(pending), Dot::disconnected);
        QCOMPARE(help(pending), QStringLiteral("Disconnected"));

        // A socket that is up does not matter while listening is off; the
        // state is connecting until the relay answers the upgrade.
        QList<Dot> seen;
        // Records Pending's dot on every dataChanged, which catches the brief connecting state
        // that could pass before a QTRY check sees it.
        connect(&model, &QAbstractItemModel::dataChanged, this, [&] { seen << Dot(dot(pending)); });
        m_state->webSocketManager().connect(QStringLiteral("off"));
        m_state->webSocketManager().connect(QStringLiteral("pending"));
        // Off's socket was asked to open, yet its dot stays listeningOff because listening is off.
        QCOMPARE(dot(off), Dot::listeningOff);
        QCOMPARE(help(off), QStringLiteral("Listening off"));
        QVERIFY(seen.contains(Dot::connecting));
        QTRY_COMPARE(dot(pending), Dot::connected);
    }

    void helpTexts_data()
    {
        QTest::addColumn<Dot>("dot");
        QTest::addColumn<QString>("text");
        QTest::newRow("connected") << Dot::connected << "Connected";
        QTest::newRow("connecting") << Dot::connecting << "Connecting...";
        QTest::newRow("reconnecting") << Dot::reconnecting << "Reconnecting...";
        QTest::newRow("disconnected") << Dot::disconnected << "Disconnected";
        QTest::newRow("off") << Dot::listeningOff << "Listening off";
    }

    void helpTexts()
    {
        QFETCH(Dot, dot);
        QFETCH(QString, text);
        // helpText is static, so each label is checked without building a model.
        QCOMPARE(AppListModel::helpText(dot), text);
    }
};

// QTEST_MAIN supplies the application object and the event loop that QTRY and qWaitFor spin.
QTEST_MAIN(TestAppListModel)
#include "tst_app_list_model.moc"
