// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace velquist {

// The user's MCP switch, the user default "mcpServerEnabled", as observable
// state. It is informational only: agents start velquist-mcp from their own
// configuration whatever it says, so nothing is started or stopped here.
class MCPProcessManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(velquist::MCPProcessManager::Status status READ status NOTIFY statusChanged)

public:
    enum class Status { enabled, disabled };
    Q_ENUM(Status)

    static constexpr char kEnabledKey[] = "mcpServerEnabled";

    static QString rawValue(Status status);
    // Exactly "enabled" or "disabled"; any other text gives no status.
    static std::optional<Status> statusFromRawValue(QStringView rawValue);

    // Reads the stored default once; missing or false gives `disabled`.
    explicit MCPProcessManager(QObject *parent = nullptr);

    Status status() const { return m_status; }

public Q_SLOTS:
    // Sets the status, then stores `on`, also when the status did not change.
    void setEnabled(bool on);

Q_SIGNALS:
    void statusChanged(velquist::MCPProcessManager::Status status);

private:
    void setStatus(Status status);

    Status m_status;
};

} // namespace velquist
