// SPDX-License-Identifier: MIT
#include "app/velquist_app.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "velquist/build_config.h"
#include "views/common/appearance.h"

#include <QApplication>

#include <cstdio>

using namespace velquist;

namespace {

// Only for tests that run the program beside others: the port is 8747.
quint16 listenerPort()
{
    bool ok = false;
    const uint port = qEnvironmentVariableIntValue("VELQUIST_LISTENER_PORT", &ok);
    return ok && port > 0 && port <= 65535 ? quint16(port) : quint16(8747);
}

// Qt 6.4 takes no dark palette from most desktops (GNOME among them), and
// pictures of the program need a fixed one: VELQUIST_APPEARANCE=dark or light
// sets ours.
void applyAppearanceOverride()
{
    const QByteArray scheme = qgetenv("VELQUIST_APPEARANCE");
    if (scheme == "dark")
        Appearance::apply(Appearance::Scheme::dark);
    else if (scheme == "light")
        Appearance::apply(Appearance::Scheme::light);
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<QString> problem = VelquistApp::missingGraphicalSession()) {
        std::fprintf(stderr, "%s\n", qPrintable(*problem));
        return 1;
    }
    QApplication application(argc, argv);
    VelquistApp::setUpApplicationIdentity();
    applyAppearanceOverride();

    SingleInstance instance(QString::fromLatin1(kBuiltInBundleId));
    if (instance.claim() == SingleInstance::Role::secondary) {
        if (instance.activateRunningInstance())
            return 0;
        std::fprintf(stderr, "Velquist is already running but did not answer.\n");
        return 1;
    }

    VelquistApp::Options options;
    options.listenerPort = listenerPort();
    VelquistApp app(options);
    if (!app.isStarted())
        return 1;
    QObject::connect(&instance, &SingleInstance::activated, &app, &VelquistApp::activate);
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &app, &VelquistApp::quit);

    app.openMainWindow();
    return QApplication::exec();
}
