// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusMessage>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <chrono>
#include <mutex>
#include <optional>

namespace velquist::testing {

// org.kde.StatusNotifierWatcher on the session bus (a private one: run the
// test under dbus-run-session) with a host registered, so Qt's tray icon
// takes the status-notifier road. Served from a thread and a connection of
// its own. It records the items that register and talks to them as a
// desktop's tray would: reads their properties, activates them.
//
// Create it before the first QSystemTrayIcon: Qt decides once per run
// whether the desktop has a status-notifier host.
class FakeStatusNotifierWatcher
{
public:
    static constexpr char kItemPath[] = "/StatusNotifierItem";
    static constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

    FakeStatusNotifierWatcher();
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher &) = delete;

    bool isRegistered() const { return m_registered; }

    // The bus names the items gave at RegisterStatusNotifierItem, in order.
    QStringList registeredItems() const;
    bool waitForItems(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Calls the item without blocking the calling thread's event loop (the
    // item usually lives on it): the reply, or an error message after the
    // timeout.
    QDBusMessage callItem(const QString &itemService, const QString &method, const QVariantList &arguments,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    std::optional<QVariant> itemProperty(const QString &itemService, const QString &name) const;
    // The item's IconPixmap images, largest last as the item sends them.
    QList<QImage> itemIconPixmaps(const QString &itemService) const;
    // Activate(x, y): a primary click on the item.
    bool activateItem(const QString &itemService, int x = 0, int y = 0) const;

private:
    class Server;
    friend class Server;

    QThread m_thread;
    QString m_connectionName;
    Server *m_server = nullptr;
    bool m_registered = false;

    mutable std::mutex m_mutex;
    QStringList m_items;
};

} // namespace velquist::testing
