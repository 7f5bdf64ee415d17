// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QSocketNotifier;

namespace velquist {

// SIGTERM, SIGINT and SIGHUP as a Qt signal on the GUI thread, so a desktop
// session that ends the program (or Ctrl+C in a terminal) quits it the same
// way the Quit command does. One instance per process.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace velquist
