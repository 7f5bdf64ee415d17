#include "capture/payload_ingester.h"

namespace velquist {

PayloadIngester::PayloadIngester(AppDatabase &database) : m_database(database) {}

void PayloadIngester::setNotifier(std::shared_ptr<PayloadNotificationHandling> notifier)
{
    std::lock_guard lock(m_notifierMutex);
    m_notifier = std::move(notifier);
}

QCoro::Task<> PayloadIngester::ingest(QString, QString, HeaderMap, QString, QDateTime)
{
    co_return;
}

} // namespace velquist
