// SPDX-License-Identifier: MIT
#include "shell/mcp_process_manager.h"

#include "platform/user_defaults.h"

namespace velquist {

QString MCPProcessManager::rawValue(Status status)
{
    switch (status) {
    case Status::enabled:
        return QStringLiteral("enabled");
    case Status::disabled:
        return QStringLiteral("disabled");
    }
    // Every enumerator returns inside the switch, so only a value outside the enum could get here.
    Q_UNREACHABLE();
}

std::optional<MCPProcessManager::Status> MCPProcessManager::statusFromRawValue(QStringView rawValue)
{
    // The comparison is exact and case-sensitive: "Enabled" or "enabled " yields no status.
    if (rawValue == QLatin1String("enabled"))
        return Status::enabled;
    if (rawValue == QLatin1String("disabled"))
        return Status::disabled;
    return std::nullopt;
}

// The stored value goes through QVariant::toBool, so anything it reads as false also gives
// disabled.
MCPProcessManager::MCPProcessManager(QObject *parent)
    : QObject(parent),
      m_status(openUserDefaults()->value(QLatin1String(kEnabledKey), false).toBool() ? Status::enabled
                                                                                     : Status::disabled)
{
}

void MCPProcessManager::setEnabled(bool on)
{
    // The status changes, and statusChanged fires, before the default is written.
    setStatus(on ? Status::enabled : Status::disabled);
    const auto defaults = openUserDefaults();
    defaults->setValue(QLatin1String(kEnabledKey), on);
    // sync() writes the value out now.
    defaults->sync();
}

void MCPProcessManager::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged(m_status);
}

} // namespace velquist
