// SPDX-License-Identifier: MIT
#include "platform/application_bundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velquist;

// Each row builds a fake install under a temporary prefix and asks isRunningAsAppBundle about that
// executable and bundle id.
class TestApplicationBundle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bundleRule_data()
    {
        QTest::addColumn<QString>("executable"); // relative to a temporary prefix
        QTest::addColumn<QString>("desktopFile"); // made when not empty
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<bool>("isBundle");

        // The desktop file is named after the bundle id and sits under share/applications.
        const QString desktop = QStringLiteral("share/applications/org.example.V.desktop");
        // This is the one true row: the executable is bin/velquist and the desktop file matches
        // the id. Each other row changes one of these and expects false.
        QTest::newRow("installed") << "bin/velquist" << desktop << "org.example.V" << true;
        QTest::newRow("no desktop file") << "bin/velquist"
                                         << ""
                                         << "org.example.V" << false;
        QTest::newRow("desktop file of another id") << "bin/velquist"
                                                    << "share/applications/org.example.W.desktop"
                                                    << "org.example.V" << false;
        QTest::newRow("empty bundle id") << "bin/velquist" << desktop << "" << false;
        QTest::newRow("not in bin") << "build/velquist" << desktop << "org.example.V" << false;
        QTest::newRow("another program") << "bin/tst_something" << desktop << "org.example.V" << false;
        QTest::newRow("case matters") << "bin/Velquist" << desktop << "org.example.V" << false;
    }

    void bundleRule()
    {
        QFETCH(QString, executable);
        QFETCH(QString, desktopFile);
        QFETCH(QString, bundleId);
        QFETCH(bool, isBundle);

        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        // Both paths are made as empty files along with their folders. An empty desktopFile is
        // skipped, so no desktop file exists for that row.
        for (const QString &file : {executable, desktopFile}) {
            if (file.isEmpty())
                continue;
            QVERIFY(QDir(prefix.path()).mkpath(QFileInfo(prefix.filePath(file)).path()));
            QFile made(prefix.filePath(file));
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
        // Only the executable's path and the id are passed, so the prefix reaches the check solely
        // through that path.
        QCOMPARE(isRunningAsAppBundle(prefix.filePath(executable), bundleId), isBundle);
    }

    // The test binary itself, checked with the default arguments, must not count as a bundle.
    void testProgramIsNoBundle() { QVERIFY(!isRunningAsAppBundle()); }
};

QTEST_GUILESS_MAIN(TestApplicationBundle)
#include "tst_application_bundle.moc"
