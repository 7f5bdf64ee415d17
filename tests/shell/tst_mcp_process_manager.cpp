// SPDX-License-Identifier: MIT
#include "platform/user_defaults.h"
#include "shell/mcp_process_manager.h"
#include "support/isolated_home.h"
#include "velquist/build_config.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace velquist;
using Status = MCPProcessManager::Status;

namespace {
// Opens the user defaults anew on each call and reads the enabled key; an absent key comes back as
// an invalid QVariant, which lets the tests tell a missing switch from a stored false.
QVariant storedValue()
{
    return openUserDefaults()->value(QLatin1String(MCPProcessManager::kEnabledKey));
}

// An invalid value removes the key instead of writing it, so store({}) brings back the missing
// state. The sync() flushes the change to the file so that a manager created afterwards reads it.
void store(const QVariant &value)
{
    const auto defaults = openUserDefaults();
    if (value.isValid())
        defaults->setValue(QLatin1String(MCPProcessManager::kEnabledKey), value);
    else
        defaults->remove(QLatin1String(MCPProcessManager::kEnabledKey));
    defaults->sync();
}
} // namespace

class TestMCPProcessManager : public QObject
{
    Q_OBJECT

    // QSettings fixes its folders at first use, so this comes first.
    testing::IsolatedHome m_home;

private Q_SLOTS:
    // Stops the run early if the isolated home could not be set up, so no test reads or writes the
    // real user configuration.
    void initTestCase() { QVERIFY(m_home.isValid()); }

    // Runs before every test function and data row. Clearing the key gives each of them a missing
    // switch, which reads as disabled; setEnabledAlwaysStoresAndNotifiesOnlyOnChange relies on
    // that start.
    void init() { store({}); }

    // The id splits at its last dot only when both sides are non-empty: "org.velquist.Velquist"
    // gives "org.velquist" and "Velquist". With no dot, or with a dot at either end, the whole id
    // fills both fields.
    void defaultsLiveUnderTheBundleId_data()
    {
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<QString>("organization");
        QTest::addColumn<QString>("application");

        QTest::newRow("reverse domain") << "org.velquist.Velquist"
                                        << "org.velquist"
                                        << "Velquist";
        QTest::newRow("two parts") << "velquist.app"
                                   << "velquist"
                                   << "app";
        QTest::newRow("no dot") << "Velquist"
                                << "Velquist"
                                << "Velquist";
        QTest::newRow("trailing dot") << "org.velquist."
                                      << "org.velquist."
                                      << "org.velquist.";
        QTest::newRow("leading dot") << ".velquist"
                                     << ".velquist"
                                     << ".velquist";
    }

    void defaultsLiveUnderTheBundleId()
    {
        QFETCH(QString, bundleId);
        QFETCH(QString, organization);
        QFETCH(QString, application);
        const UserDefaultsName name = userDefaultsName(bundleId);
        QCOMPARE(name.organization, organization);
        QCOMPARE(name.application, application);
    }

    // For an id like "org.velquist.Velquist" the expected path is
    // <configHome>/org.velquist/Velquist.conf, so the file must follow the isolated XDG config
    // home.
    void defaultsFileIsUnderXdgConfigHome()
    {
        const UserDefaultsName name = userDefaultsName(QString::fromUtf8(kBuiltInBundleId));
        QCOMPARE(openUserDefaults()->fileName(),
                 m_home.configHome() + QStringLiteral("/%1/%2.conf").arg(name.organization, name.application));
        QCOMPARE(openUserDefaults()->format(), QSettings::NativeFormat);
    }

    void readsTheStoredSwitchAtCreation_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<Status>("expected");

        // A missing key reads the same as a stored false.
        QTest::newRow("missing") << QVariant() << Status::disabled;
        QTest::newRow("true") << QVariant(true) << Status::enabled;
        QTest::newRow("false") << QVariant(false) << Status::disabled;
    }

    void readsTheStoredSwitchAtCreation()
    {
        QFETCH(QVariant, stored);
        QFETCH(Status, expected);
        store(stored);

        MCPProcessManager manager;
        QCOMPARE(manager.status(), expected);
        // Reads the status through the meta-object too, so the Q_PROPERTY must report the same
        // value as the getter.
        QCOMPARE(manager.property("status").value<Status>(), expected);

        // Read once: a later change of the default does not reach this instance.
        store(!stored.toBool());
        QCOMPARE(manager.status(), expected);
    }

    // setEnabled writes the switch on every call, but emits statusChanged only when the status
    // actually moves.
    void setEnabledAlwaysStoresAndNotifiesOnlyOnChange()
    {
        MCPProcessManager manager;
        QSignalSpy spy(&manager, &MCPProcessManager::statusChanged);
        QCOMPARE(manager.status(), Status::disabled);

        manager.setEnabled(true);
        QCOMPARE(manager.status(), Status::enabled);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<Status>(), Status::enabled);
        QCOMPARE(storedValue().toBool(), true);
        QFile file(openUserDefaults()->fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Reads the raw file rather than QSettings, so this passes only if the write was flushed
        // to disk under the key mcpServerEnabled.
        QVERIFY2(file.readAll().contains("mcpServerEnabled=true"), "the default reached the file");

        // The same value again: written anew, observers not told.
        store({});
        // The key was removed just before this call, so a stored value afterwards can only come
        // from this write of an unchanged status.
        manager.setEnabled(true);
        QCOMPARE(spy.count(), 1);
        QVERIFY(storedValue().isValid());
        QCOMPARE(storedValue().toBool(), true);

        manager.setEnabled(false);
        QCOMPARE(manager.status(), Status::disabled);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).value<Status>(), Status::disabled);
        QCOMPARE(storedValue().toBool(), false);

        manager.setEnabled(false);
        QCOMPARE(spy.count(), 2);

        // Carried over to the next creation.
        manager.setEnabled(true);
        // A temporary manager reads the switch at creation, so it sees the last write made through
        // the first manager.
        QCOMPARE(MCPProcessManager().status(), Status::enabled);
    }

    // Only the exact lowercase words map to a status. Case changes, padding, the empty string and
    // Boolean text all give no status.
    void rawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<Status>>("status");

        QTest::newRow("enabled") << "enabled" << std::optional(Status::enabled);
        QTest::newRow("disabled") << "disabled" << std::optional(Status::disabled);
        QTest::newRow("capitalised") << "Enabled" << std::optional<Status>();
        QTest::newRow("padded") << " enabled" << std::optional<Status>();
        QTest::newRow("empty") << "" << std::optional<Status>();
        QTest::newRow("Boolean text") << "true" << std::optional<Status>();
    }

    void rawValues()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<Status>, status);
        QCOMPARE(MCPProcessManager::statusFromRawValue(raw), status);
        // The round trip is checked only for accepted strings, since a rejected one has no status
        // to turn back into text.
        if (status)
            QCOMPARE(MCPProcessManager::rawValue(*status), raw);
    }
};

QTEST_GUILESS_MAIN(TestMCPProcessManager)
#include "tst_mcp_process_manager.moc"
