// SPDX-License-Identifier: MIT
#include "support/fake_status_notifier_watcher.h"
#include "support/private_session_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

namespace velquist::testing {

namespace {
// The well-known name and object path the watcher is served under; the registration signal also
// uses kService as its interface name.
constexpr char kService[] = "org.kde.StatusNotifierWatcher";
constexpr char kPath[] = "/StatusNotifierWatcher";
} // namespace

// Object exported on the watcher's own connection; it holds a reference to its owner and writes
// the owner's item list under the owner's mutex, because bus calls arrive on the serving thread
// while tests read the list from theirs.
class FakeStatusNotifierWatcher::Server : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit Server(FakeStatusNotifierWatcher &owner) : m_owner(owner) {}

    // The property goes through registeredItems(), so it copies the list under the same lock the
    // writers take.
    QStringList registeredStatusNotifierItems() const { return m_owner.registeredItems(); }
    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // The list is updated before the signal is sent, so anyone reacting to the signal and then
    // calling registeredItems() finds the name there.
    void RegisterStatusNotifierItem(const QString &service)
    {
        // An item may give a path instead of a name; then its sender names it.
        const QString name = service.startsWith(u'/') ? message().service() : service;
        {
            std::lock_guard lock(m_owner.m_mutex);
            m_owner.m_items.append(name);
        }
        // Announces the resolved name, not the raw argument, so a path-only registration is
        // announced under the sender's bus name.
        QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kService),
                                                         QStringLiteral("StatusNotifierItemRegistered"));
        signal << name;
        connection().send(signal);
    }

    // Host registrations are accepted and ignored; IsStatusNotifierHostRegistered stays true
    // regardless.
    void RegisterStatusNotifierHost(const QString &) {}

private:
    FakeStatusNotifierWatcher &m_owner;
};

// A random suffix gives every watcher in one process its own connection name.
FakeStatusNotifierWatcher::FakeStatusNotifierWatcher()
    : m_connectionName(QStringLiteral("fake-sni-watcher-") + QUuid::createUuid().toString(QUuid::Id128))
{
    m_server = new Server(*this);
    // The server is created first because it is handed over by pointer; isRegistered() later
    // reports what this call returned.
    m_registered = serveOnSessionBus(m_connectionName, QLatin1String(kService), QLatin1String(kPath), m_server,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                                         | QDBusConnection::ExportAllSignals,
                                     m_thread);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    // Takes the same name, service, path, object and thread as the constructor.
    stopServingOnSessionBus(m_connectionName, QLatin1String(kService), QLatin1String(kPath), m_server, m_thread);
}

QStringList FakeStatusNotifierWatcher::registeredItems() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

bool FakeStatusNotifierWatcher::waitForItems(int count, std::chrono::milliseconds timeout) const
{
    // qWaitFor processes events on the calling thread between checks, so items living there can
    // still register; a count of 0 succeeds at once.
    return QTest::qWaitFor([&] { return registeredItems().size() >= count; }, int(timeout.count()));
}

QDBusMessage FakeStatusNotifierWatcher::callItem(const QString &itemService, const QString &method,
                                                 const QVariantList &arguments, std::chrono::milliseconds timeout) const
{
    // Only "Get" goes to the Properties interface; every other method goes to kItemInterface at
    // kItemPath.
    const bool isProperty = method == QLatin1String("Get");
    QDBusMessage call = QDBusMessage::createMethodCall(
        itemService, QLatin1String(kItemPath),
        isProperty ? QStringLiteral("org.freedesktop.DBus.Properties") : QLatin1String(kItemInterface), method);
    call.setArguments(arguments);
    // Asynchronous on the watcher's connection, with a local loop that ends on finished; the loop
    // is skipped when the reply is already there, and a timeout comes back as an error message
    // from reply().
    QDBusPendingCall pending = QDBusConnection(m_connectionName).asyncCall(call, int(timeout.count()));
    QDBusPendingCallWatcher watcher(pending);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec();
    return watcher.reply();
}

std::optional<QVariant> FakeStatusNotifierWatcher::itemProperty(const QString &itemService, const QString &name) const
{
    // Get takes the interface and property name; an error reply or one with no arguments gives
    // nullopt, otherwise the QDBusVariant is unwrapped.
    const QDBusMessage reply = callItem(itemService, QStringLiteral("Get"), {QLatin1String(kItemInterface), name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QList<QImage> FakeStatusNotifierWatcher::itemIconPixmaps(const QString &itemService) const
{
    QList<QImage> images;
    const auto value = itemProperty(itemService, QStringLiteral("IconPixmap"));
    // Structured values arrive as a QDBusArgument; any other value, or none, gives an empty list.
    if (!value || !value->canConvert<QDBusArgument>())
        return images;
    // a(iiay): width, height, ARGB32 pixels in network byte order.
    const QDBusArgument argument = value->value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        // Entries whose byte count is not width × height × 4 are skipped; a 2×3 icon needs exactly
        // 24 bytes.
        if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto *pixels = reinterpret_cast<const quint32 *>(bytes.constData());
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = qFromBigEndian(pixels[y * width + x]);
        }
        images.append(image);
    }
    argument.endArray();
    return images;
}

bool FakeStatusNotifierWatcher::activateItem(const QString &itemService, int x, int y) const
{
    // True only for a method reply; error replies and timeouts give false.
    return callItem(itemService, QStringLiteral("Activate"), {x, y}).type() == QDBusMessage::ReplyMessage;
}

} // namespace velquist::testing

#include "fake_status_notifier_watcher.moc"
