// SPDX-License-Identifier: MIT
// The capture path as a program of its own, for tests that kill it: the real
// LocalListener, PayloadIngester and AppDatabase on the database file given,
// on a free port. Prints "ready port=N" once it listens; drains and exits
// when its standard input ends.
//
//   capture_child <database file>

#include "capture/local_listener.h"
#include "capture/payload_ingester.h"
#include "storage/app_database.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace velquist;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture_child <database file>\n");
        return 2;
    }
    AppDatabase database(QString::fromLocal8Bit(argv[1]));
    PayloadIngester ingester(database);
    LocalListener listener(ingester, 0);
    listener.start();
    if (!listener.isRunning())
        return 1;
    std::printf("ready port=%u\n", listener.boundPort());
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &listener, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) > 0)
            return;
        input.setEnabled(false);
        listener.drain(std::chrono::seconds(30));
    });
    QObject::connect(&listener, &LocalListener::drained, &application, &QCoreApplication::quit);
    return application.exec();
}
