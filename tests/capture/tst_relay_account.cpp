// SPDX-License-Identifier: MIT
#include "capture/relay_account.h"

#include "support/isolated_home.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <qt6keychain/keychain.h>

#include <optional>

using namespace velquist;
using namespace std::chrono_literals;

namespace {

// Marks the copy of this program that readsTheTokenFromTheSecretStore starts under its own session
// bus; initTestCase, readsTheTokenFromTheSecretStore and secretStoreChild each branch on whether
// it is set.
constexpr char kChildVariable[] = "VELQUIST_TEST_SECRET_STORE_CHILD";
// Keychain service name that secretStoreChild writes under and passes to provisioned() as
// bundleId, so the writer and the account's read meet on the same entry.
constexpr char kService[] = "org.velquist.RelayAccountTest";

// Sets the variable when the optional holds a value, even an empty one, and removes it otherwise;
// the data rows rely on this to tell "set but empty" apart from "absent".
void setOrUnset(const char *name, const std::optional<QByteArray> &value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

// Starts a secret service in the private session bus that dbus-run-session
// made, runs the test program's child case against it and stops it again.
constexpr char kSessionScript[] = R"sh(
printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
gdbus wait --session --timeout 10 org.freedesktop.secrets || { kill $keyring; exit 3; }
"$1" secretStoreChild
rc=$?
kill $keyring
wait $keyring 2>/dev/null
exit $rc
)sh";

} // namespace

// The parent runs every case in isolated folders whose bus address leads nowhere;
// readsTheTokenFromTheSecretStore starts this same binary under dbus-run-session, and there only
// secretStoreChild does anything.
class TestRelayAccount : public QObject
{
    Q_OBJECT

    // Set only in the parent: the child keeps the folders it was given.
    std::optional<testing::IsolatedHome> m_home;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet(kChildVariable))
            return; // the child keeps the session bus it was given
        // Only the parent fills m_home. The child is started with the single function name
        // secretStoreChild, so the cases that dereference m_home never run there.
        m_home.emplace(testing::IsolatedHome::RuntimeDir::isolated);
        QVERIFY(m_home->isValid());
        // No session bus: the secret store is missing, as on a bare machine.
        qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_home->path() + "/no-bus").toUtf8());
    }

    // Each setter must emit its change signal only when the stored value really changes.
    void settersNotifyOnlyOnChange()
    {
        RelayAccount account;
        QVERIFY(!account.baseRelayId() && !account.authToken() && !account.cloudRelayOffline());
        QSignalSpy id(&account, &RelayAccount::baseRelayIdChanged);
        QSignalSpy token(&account, &RelayAccount::authTokenChanged);
        QSignalSpy offline(&account, &RelayAccount::cloudRelayOfflineChanged);

        account.setBaseRelayId(QString("a"));
        account.setBaseRelayId(QString("a"));
        account.setAuthToken(QString("t"));
        account.setAuthToken(QString("t"));
        account.setAuthToken(std::nullopt);
        account.setCloudRelayOffline(false);
        account.setCloudRelayOffline(true);
        account.setCloudRelayOffline(true);
        // Worked counts: "a" twice gives 1 id signal. "t", "t", then nullopt gives 2 token signals
        // (set, then cleared). false on a fresh account changes nothing, then true twice gives 1
        // offline signal.
        QCOMPARE(id.size(), 1);
        QCOMPARE(token.size(), 2);
        QCOMPARE(offline.size(), 1);
        // Read through the Qt property system, so this only passes if the class exposes a property
        // named cloudRelayOffline.
        QCOMPARE(account.property("cloudRelayOffline").toBool(), true);
    }

    void provisionsFromEnvironmentAndSettings_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("envId");
        QTest::addColumn<std::optional<QByteArray>>("envToken");
        QTest::addColumn<QString>("settingsId"); // empty: no such setting
        QTest::addColumn<std::optional<QString>>("expectedId");
        QTest::addColumn<std::optional<QString>>("expectedToken");

        using B = std::optional<QByteArray>;
        using S = std::optional<QString>;
        // The id variable wins over the id stored in settings, and the token comes from the token
        // variable.
        QTest::newRow("environment first") << B("acct-1") << B("t-1") << "from-settings" << S("acct-1") << S("t-1");
        QTest::newRow("id from settings") << B() << B("t-2") << "acct-2" << S("acct-2") << S("t-2");
        // An id variable that is set but empty counts as absent, so the id falls back to settings.
        QTest::newRow("empty id variable") << B("") << B("t-3") << "acct-3" << S("acct-3") << S("t-3");
        // With no id in the environment or in settings, the id stays an empty optional while the
        // token is still taken.
        QTest::newRow("nothing anywhere") << B() << B("t-4") << QString() << S() << S("t-4");
        // An empty token variable leaves no token. Like every row, this one expects no
        // secret-store read to be running afterwards.
        QTest::newRow("empty token variable, store not asked")
            << B("acct-5") << B("") << QString() << S("acct-5") << S();
    }

    void provisionsFromEnvironmentAndSettings()
    {
        QFETCH(std::optional<QByteArray>, envId);
        QFETCH(std::optional<QByteArray>, envToken);
        QFETCH(QString, settingsId);
        QFETCH(std::optional<QString>, expectedId);
        QFETCH(std::optional<QString>, expectedToken);

        setOrUnset("VELQUIST_RELAY_ID", envId);
        setOrUnset("VELQUIST_RELAY_TOKEN", envToken);
        // The INI file lives in the isolated home. clear() removes the previous row's id, so rows
        // don't leak into each other.
        QSettings settings(m_home->filePath("settings.ini"), QSettings::IniFormat);
        settings.clear();
        if (!settingsId.isEmpty())
            settings.setValue(RelayAccount::kSettingsKey, settingsId);

        // Only the settings pointer is filled in, and the checks below expect provisioning to be
        // over as soon as provisioned() returns.
        RelayAccount::Provisioning provisioning;
        provisioning.settings = &settings;
        const auto account = RelayAccount::provisioned(provisioning);
        QCOMPARE(account->baseRelayId(), expectedId);
        QCOMPARE(account->authToken(), expectedToken);
        QVERIFY(!account->isReadingSecretStore());
        QVERIFY(!account->cloudRelayOffline());
    }

    // The bus address from initTestCase points at a socket that doesn't exist, so the keychain
    // read can't succeed. The account must give up long before the 60 s wait and leave both id and
    // token empty.
    void missingSecretStoreLeavesNoToken()
    {
        qunsetenv("VELQUIST_RELAY_ID");
        qunsetenv("VELQUIST_RELAY_TOKEN");
        RelayAccount::Provisioning provisioning;
        provisioning.bundleId = kService;
        provisioning.secretStoreWait = 60s; // must end long before this
        const auto account = RelayAccount::provisioned(provisioning);
        // Runs the event loop until the untilProvisioned coroutine completes.
        QCoro::waitFor(account->untilProvisioned());
        QVERIFY(!account->isProvisioning());
        QVERIFY(!account->isReadingSecretStore());
        QVERIFY(!account->authToken());
        QVERIFY(!account->baseRelayId());
    }

    void readsTheTokenFromTheSecretStore()
    {
        if (qEnvironmentVariableIsSet(kChildVariable))
            QSKIP("the child runs only secretStoreChild");
        const QString dbusRunSession = QStandardPaths::findExecutable("dbus-run-session");
        // Skips on machines that lack the programs the child's session needs, instead of failing.
        if (dbusRunSession.isEmpty() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()
            || QStandardPaths::findExecutable("dbus-send").isEmpty())
            QSKIP("needs dbus-run-session, dbus-send and gnome-keyring-daemon");

        QProcess child;
        // The child gets the parent's environment with these edits: a fresh bus from
        // dbus-run-session, no token variable (so the token can only come from the store), no
        // runtime dir, and a data folder inside the parent's isolated home for the keyring file.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildVariable, "1");
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.remove("VELQUIST_RELAY_TOKEN");
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("XDG_DATA_HOME", m_home->path() + "/keyring-data"); // where the keyring file goes
        child.setProcessEnvironment(environment);
        // Merging the channels puts stdout and stderr in one buffer, which the failure messages
        // below print whole.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // After "--", sh runs the script with $0 = "sh" and $1 = this binary's path. The script
        // then runs "$1 secretStoreChild", which is this program limited to that one function.
        child.start(dbusRunSession,
                    {"--config-file=" VELQUIST_SOURCE_DIR "/tests/support/session_bus.conf", "--", "sh", "-c",
                     kSessionScript, "sh", QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForStarted());
        // Allows for the script's 10 s wait for the bus name plus secretStoreChild's own 30 s
        // waits.
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        // The script exits 3 when org.freedesktop.secrets doesn't appear within 10 s. That is
        // treated as a missing service, not a failure.
        if (child.exitCode() == 3)
            QSKIP("the secret service did not start here");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // A zero exit code alone proves nothing, since a child that skipped secretStoreChild also
        // exits 0; the PASS line shows the function actually ran.
        QVERIFY2(output.contains("PASS   : TestRelayAccount::secretStoreChild()"), output.constData());
    }

    // Runs in a private session bus with a secret service (see above).
    void secretStoreChild()
    {
        if (!qEnvironmentVariableIsSet(kChildVariable))
            QSKIP("runs inside readsTheTokenFromTheSecretStore");

        // Stores the token first, under the same service and key that RelayAccount reads.
        auto *write = new QKeychain::WritePasswordJob(kService);
        write->setKey(RelayAccount::kSecretStoreKey);
        write->setTextData("from-the-store");
        QSignalSpy written(write, &QKeychain::Job::finished);
        write->start();
        QVERIFY(written.wait(30000));
        QCOMPARE(write->error(), QKeychain::NoError);

        RelayAccount::Provisioning provisioning;
        provisioning.bundleId = kService;
        provisioning.secretStoreWait = 30s;
        const auto account = RelayAccount::provisioned(provisioning);
        // With a non-zero wait, provisioned() returns while the store read is still running, and
        // untilProvisioned() completes when that read ends.
        QVERIFY(account->isProvisioning());
        QCoro::waitFor(account->untilProvisioned());
        QVERIFY(!account->isReadingSecretStore());
        QCOMPARE(account->authToken(), std::optional<QString>("from-the-store"));

        // Without a wait, the token comes a little later, announced.
        provisioning.secretStoreWait = 0ms;
        const auto later = RelayAccount::provisioned(provisioning);
        // With a zero wait, provisioning is over at once and has no token. The read keeps going,
        // and its result comes later through authTokenChanged. The spy is attached before the
        // event loop runs again, so it can't miss that signal.
        QVERIFY(!later->isProvisioning());
        QVERIFY(!later->authToken());
        QSignalSpy changed(later.get(), &RelayAccount::authTokenChanged);
        QVERIFY(changed.wait(30000));
        QCOMPARE(later->authToken(), std::optional<QString>("from-the-store"));

        // Another service name finds no entry.
        provisioning.bundleId = QStringLiteral("org.velquist.Other");
        provisioning.secretStoreWait = 30s;
        // Same key under a different service: the read finds nothing and the token stays empty.
        const auto other = RelayAccount::provisioned(provisioning);
        QCoro::waitFor(other->untilProvisioned());
        QVERIFY(!other->authToken());
    }
};

// Starts a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestRelayAccount)
#include "tst_relay_account.moc"
