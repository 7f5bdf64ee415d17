// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velquist {

namespace json {
class Value;
}

// One coding agent whose configuration file can carry the "velquist" server
// entry.
struct AgentTool
{
    // Outcome of the last configure.
    struct ConfigResult
    {
        enum class Kind { failed, success, alreadyConfigured };

        static ConfigResult failed(QString message) { return {Kind::failed, std::move(message)}; }
        static ConfigResult success() { return {Kind::success, {}}; }
        static ConfigResult alreadyConfigured() { return {Kind::alreadyConfigured, {}}; }

        Kind kind = Kind::failed;
        QString message; // only for `failed`

        bool operator==(const ConfigResult &) const = default;
    };

    QString id;
    QString name;
    QString configPath;
    QString mcpKey; // JSON object listing the servers; for Codex the TOML table prefix
    QString restartNote;
    bool isDetected = false;
    bool isConfigured = false;
    std::optional<ConfigResult> result;

    bool operator==(const AgentTool &) const = default;
};

// Writes the MCP server entry into coding agents' configuration files in the
// user's home folder ($HOME). All of it is synchronous file work on the
// calling thread; nothing throws, every failure ends in `result`.
class MCPAutoConfig
{
public:
    static inline const QString kInvalidJSONMessage = QStringLiteral("Config file exists but contains invalid JSON");
    static inline const QString kNotUTF8Message = QStringLiteral("Config file exists but is not valid UTF-8 text");
    // Followed by ": " and the parser's reason with its line and column.
    static inline const QString kInvalidTOMLMessage = QStringLiteral("Config file exists but contains invalid TOML");

    MCPAutoConfig(QString mcpBinaryPath, QString serverName, QString bundleId);

    // What the application writes: the located velquist-mcp, server
    // "velquist" and the built-in bundle identifier.
    static MCPAutoConfig forApplication();

    const QString &mcpBinaryPath() const { return m_mcpBinaryPath; }
    const QString &serverName() const { return m_serverName; }
    const QString &bundleId() const { return m_bundleId; }

    // The six agents in their fixed order, with `isDetected` and
    // `isConfigured` filled in and no result.
    QList<AgentTool> detectTools() const;

    // Writes the entry into the agent's file and sets `result`; on success or
    // alreadyConfigured also `isConfigured`, which a failure never clears.
    void configure(AgentTool &tool) const;

    // Configures every detected agent in array order; a failure does not stop
    // the others, undetected agents are left as they are.
    void configureAll(QList<AgentTool> &tools) const;

    // The entry as JSON text to paste by hand.
    QString manualConfigSnippet() const;

    // The velquist-mcp executable: $VELQUIST_MCP_PATH when it names an
    // executable file, then <app folder>/bin/velquist-mcp,
    // <app folder>/bin/VelquistMCP, then VelquistMCP and velquist-mcp beside
    // the running executable. The first executable file wins; without one, the
    // second candidate.
    static QString findMCPBinary();
    static QString findMCPBinary(const QString &runningExecutablePath);

private:
    bool isConfigured(const AgentTool &tool) const;
    void configureJSON(AgentTool &tool) const;
    void configureTOML(AgentTool &tool) const;
    json::Value serverEntry() const;
    QString tomlHeader(const QString &tablePrefix) const;

    QString m_mcpBinaryPath;
    QString m_serverName;
    QString m_bundleId;
};

} // namespace velquist
