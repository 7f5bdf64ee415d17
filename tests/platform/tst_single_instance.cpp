// SPDX-License-Identifier: MIT
#include "platform/single_instance.h"
#include "support/private_session_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFuture>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace velquist;
using velquist::testing::PrivateSessionBus;
using velquist::testing::ScopedEnvironmentVariable;

namespace {
// This is the D-Bus name that every instance in these cases claims;
// everyApplicationMethodActivates also calls it directly.
const QString kBundleId = QStringLiteral("org.velquist.Velquist-Test");
}

class TestSingleInstance : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> m_bus;
    // Counts connections to give each new one a distinct name, because connectToBus returns the
    // existing connection when a name is reused.
    int m_connections = 0;

    // A separate client of the bus, as another process would be.
    QDBusConnection newConnection()
    {
        return QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("client%1").arg(++m_connections));
    }

private Q_SLOTS:
    // Creates one private bus for the whole run. If it cannot start, every case is skipped with
    // its error.
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateSessionBus>();
        if (!m_bus->isValid())
            QSKIP(qPrintable(m_bus->errorString()));
    }

    void firstLaunchOwnsTheNameAndASecondActivatesIt()
    {
        // Sets XDG_ACTIVATION_TOKEN for this scope. The test expects it to reach the first
        // instance's activated signal as "activation-token".
        ScopedEnvironmentVariable token("XDG_ACTIVATION_TOKEN", QByteArray("token-42"));
        SingleInstance first(kBundleId, newConnection());
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
        QSignalSpy activated(&first, &SingleInstance::activated);

        // On its own connection the second claim finds the name already owned and becomes
        // secondary.
        SingleInstance second(kBundleId, newConnection());
        QCOMPARE(second.claim(), SingleInstance::Role::secondary);
        // The second launch blocks on its call as a process of its own would;
        // the first answers from this thread's loop.
        QFuture<bool> answered = QtConcurrent::run([&second] { return second.activateRunningInstance(); });
        // The activation call blocks, so it runs on a pool thread. Waiting on the spy runs this
        // thread's loop, where the first instance answers.
        QVERIFY(activated.wait(5000));
        // The future finishes once the reply is back. QTRY_VERIFY keeps the loop running until
        // then.
        QTRY_VERIFY(answered.isFinished());
        QVERIFY(answered.result());
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().toMap().value("activation-token").toString(), QStringLiteral("token-42"));
    }

    // Each row calls one org.freedesktop.Application method with the platform data as its last
    // argument.
    void everyApplicationMethodActivates_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        const QVariantMap platformData{{"desktop-startup-id", "launch-7"}};
        QTest::newRow("Activate") << "Activate" << QVariantList{platformData};
        QTest::newRow("Open") << "Open" << QVariantList{QStringList{"file:///tmp/x"}, platformData};
        QTest::newRow("ActivateAction") << "ActivateAction" << QVariantList{"new-window", QVariantList{}, platformData};
    }

    void everyApplicationMethodActivates()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        SingleInstance running(kBundleId, newConnection());
        QCOMPARE(running.claim(), SingleInstance::Role::primary);
        QSignalSpy activated(&running, &SingleInstance::activated);

        // The object path is the bundle id written as a path, with dots turned into slashes and
        // '-' into '_'.
        QDBusMessage call = QDBusMessage::createMethodCall(kBundleId, "/org/velquist/Velquist_Test",
                                                           "org.freedesktop.Application", method);
        call.setArguments(arguments);
        QDBusConnection caller = newConnection();
        // The call is asynchronous so the test thread stays free to run the loop that the primary
        // answers from.
        QDBusPendingCall pending = caller.asyncCall(call, 5000);
        QVERIFY(activated.wait(5000));
        // The reply is awaited only after the signal and must not be an error.
        pending.waitForFinished();
        QVERIFY2(!pending.isError(), qPrintable(pending.error().message()));
        QCOMPARE(activated.first().first().toMap().value("desktop-startup-id").toString(), QStringLiteral("launch-7"));
    }

    void theNameIsFreeAgainOnceTheOwnerIsGone()
    {
        // watcher is a separate connection that observes the name from outside the owner.
        QDBusConnection watcher = newConnection();
        {
            SingleInstance first(kBundleId, newConnection());
            QCOMPARE(first.claim(), SingleInstance::Role::primary);
            QVERIFY(watcher.interface()->isServiceRegistered(kBundleId));
        }
        // The bus may report the name as freed only some time after the owner's scope ends, so the
        // check polls.
        QTRY_VERIFY(!watcher.interface()->isServiceRegistered(kBundleId).value());
        SingleInstance next(kBundleId, newConnection());
        QCOMPARE(next.claim(), SingleInstance::Role::primary);
    }

    // A connection to a missing socket path stays unconnected, and claim then reports alone
    // instead of primary or secondary.
    void withoutASessionBusItRunsAlone()
    {
        const QDBusConnection none =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        SingleInstance lone(kBundleId, none);
        QCOMPARE(lone.claim(), SingleInstance::Role::alone);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
