// SPDX-License-Identifier: MIT
#include "shell/mcp_auto_config.h"

#include "core/header_json.h"
#include "core/json_reader.h"
#include "core/json_string.h"
#include "core/same_text.h"
#include "core/text_encoding.h"
#include "platform/application_bundle.h"
#include "shell/jsonc_server_entry.h"
#include "shell/shell_log.h"
#include "shell/toml_server_entry.h"
#include "velquist/build_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace velquist {

namespace {

const QString kCodexId = QStringLiteral("codex");
const QLatin1String kCommandKey("command");
const QLatin1String kBundleIdVariable("VELQUIST_BUNDLE_ID");

// The editors' own readers decide the form: VS Code and Zed read JSON with
// comments and trailing commas (and Zed writes comments into a new file).
enum class FileForm { json, jsonc, toml };

struct AgentRow
{
    const char *id;
    const char *name;
    const char *homeSuffix;
    const char *mcpKey;
    const char *restartNote;
    FileForm form;
};

constexpr AgentRow kAgentRows[] = {
    {"claude-code", "Claude Code", "/.claude.json", "mcpServers", "Restart Claude Code to activate", FileForm::json},
    {"codex", "Codex", "/.codex/config.toml", "mcp_servers", "Restart Codex to activate", FileForm::toml},
    {"cursor", "Cursor", "/.cursor/mcp.json", "mcpServers", "Restart Cursor to activate", FileForm::json},
    {"windsurf", "Windsurf", "/.codeium/windsurf/mcp_config.json", "mcpServers", "Restart Windsurf to activate",
     FileForm::json},
    {"vscode", "VS Code", "/.vscode/mcp.json", "servers", "Restart VS Code to activate", FileForm::jsonc},
    {"zed", "Zed", "/.config/zed/settings.json", "context_servers", "Restart Zed to activate", FileForm::jsonc},
};

bool readsComments(const AgentTool &tool)
{
    return std::any_of(std::cbegin(kAgentRows), std::cend(kAgentRows), [&](const AgentRow &row) {
        return row.form == FileForm::jsonc && tool.id == QLatin1String(row.id);
    });
}

// The inside of a TOML basic string: quote, backslash and control characters
// (DEL too) escaped.
QString tomlStringContent(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QLatin1String("\\u") + QString::number(c.unicode(), 16).rightJustified(4, u'0').toUpper();
            else
                out += c;
        }
    }
    return out;
}

std::optional<QByteArray> readFile(const QString &path, QString *error = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

// A configuration file read as a JSON object.
struct JSONConfig
{
    json::Value root;
    // The text as read; set only when it holds comments or trailing commas,
    // which a rewrite through the JSON writer would lose.
    std::optional<QByteArray> commentedText;
};

std::optional<JSONConfig> readJSONObject(const QString &path, bool allowComments)
{
    const auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    if (std::optional<json::Value> document = json::parse(*bytes))
        return document->isObject() ? std::optional(JSONConfig{std::move(*document), std::nullopt}) : std::nullopt;
    if (!allowComments)
        return std::nullopt;
    const std::optional<QByteArray> plain = JsoncServerEntry::asPlainJson(*bytes);
    std::optional<json::Value> document = plain ? json::parse(*plain) : std::nullopt;
    if (!document || !document->isObject())
        return std::nullopt;
    return JSONConfig{std::move(*document), *bytes};
}

const json::Value *member(const json::Value *object, const QString &key)
{
    return object ? object->find(QByteArrayView(key.toUtf8())) : nullptr;
}

bool isEntryFor(const json::Value *entry, const QString &command)
{
    const json::Value *value = entry ? entry->find(kCommandKey) : nullptr;
    return value && value->isString() && sameText(value->toString(), command);
}

// The layout of Qt's indented JSON (four spaces a level, keys sorted, the last
// of a repeated key kept), written from the values as read: the user's
// numbers keep their digits and strings their exact text.
void appendIndented(const json::Value &value, int level, QByteArray &out)
{
    const QByteArray inner(4 * (level + 1), ' ');
    switch (value.type()) {
    case json::Value::Type::null:
        out.append("null");
        return;
    case json::Value::Type::boolean:
        out.append(value.toBool() ? "true" : "false");
        return;
    case json::Value::Type::number:
        out.append(value.numberText());
        return;
    case json::Value::Type::string:
        appendJsonString(out, value.utf8());
        return;
    case json::Value::Type::array:
        out.append("[\n");
        for (size_t i = 0; i < value.elements().size(); ++i) {
            out.append(i == 0 ? "" : ",\n").append(inner);
            appendIndented(value.elements()[i], level + 1, out);
        }
        out.append(value.elements().empty() ? "" : "\n").append(QByteArray(4 * level, ' ')).append(']');
        return;
    case json::Value::Type::object: {
        std::map<QString, const json::Value *> sorted;
        for (const json::Member &entry : value.members())
            sorted[entry.keyString()] = &entry.value;
        out.append("{\n");
        bool first = true;
        for (const auto &[key, entry] : sorted) {
            out.append(first ? "" : ",\n").append(inner);
            first = false;
            appendJsonString(out, QStringView(key));
            out.append(": ");
            appendIndented(*entry, level + 1, out);
        }
        out.append(sorted.empty() ? "" : "\n").append(QByteArray(4 * level, ' ')).append('}');
        return;
    }
    }
}

// Creates the folder that holds path with all missing parents; gives the
// error text on failure.
std::optional<QString> makeParentFolder(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (!error)
        return std::nullopt;
    return QStringLiteral("Could not create folder %1: %2").arg(folder, QString::fromStdString(error.message()));
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file `path` names: symbolic links followed to their final target,
// even one that does not exist yet.
QString finalTarget(const QString &path)
{
    QFileInfo file(path);
    for (int depth = 0; depth < 128 && file.isSymLink(); ++depth)
        file.setFile(file.symLinkTarget());
    return file.filePath();
}

// Closes a descriptor once, keeping errno for what failed before.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
    }
    FileDescriptor(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    // Closes it now; false with errno set when that failed.
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

// Replaces the file's contents with a new file renamed over it, never by
// writing into it: until the rename the old contents stay whole, whatever
// fails (a full disk, a folder that takes no new file). Goes through
// symbolic links and keeps the file's permissions. Written with the system's
// calls, so each failure is reported in the system's words (QSaveFile says
// "Unknown error" for a write cut short).
std::optional<QString> replaceFile(const QString &path, const QByteArray &bytes)
{
    const QString target = finalTarget(path);
    const QString folder = QFileInfo(target).absolutePath();
    const auto failed = [&](int error) {
        return QStringLiteral("Could not write %1: %2").arg(path, systemErrorText(error));
    };
    // The new file is made beside the old one; checked with the effective
    // ids, as the write itself runs.
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        return QStringLiteral("Could not write %1: its folder %2 is not writable (%3)")
            .arg(path, folder, systemErrorText(error));
    }
    struct stat existing = {};
    const QByteArray targetName = QFile::encodeName(target);
    const bool exists = ::stat(targetName.constData(), &existing) == 0;
    if (!exists && errno != ENOENT)
        return failed(errno);
    // A file its owner made read-only is left alone, as an editor would.
    if (exists && ::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0)
        return failed(errno);

    QByteArray temporaryName;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporaryName =
            targetName + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".velquist-new";
        // Private until it holds the whole text and the old file's mode.
        fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            return failed(errno);
    }
    if (fd < 0)
        return failed(EEXIST);
    FileDescriptor file(fd);
    const auto discard = [&](int error) {
        ::unlink(temporaryName.constData());
        return failed(error);
    };
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t result = ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return discard(result < 0 ? errno : ENOSPC);
        written += result;
    }
    if (exists && ::fchmod(file.get(), existing.st_mode & 07777) != 0)
        return discard(errno);
    if (::fsync(file.get()) != 0 || !file.close())
        return discard(errno);
    if (::rename(temporaryName.constData(), targetName.constData()) != 0)
        return discard(errno);
    return std::nullopt;
}

void fail(AgentTool &tool, const QString &message)
{
    qCWarning(lcShell).noquote() << tool.id << "configuration failed:" << message;
    tool.result = AgentTool::ConfigResult::failed(message);
}

void succeed(AgentTool &tool, AgentTool::ConfigResult result)
{
    qCInfo(lcShell).noquote() << tool.id
                              << (result.kind == AgentTool::ConfigResult::Kind::success ? "configured in"
                                                                                        : "already configured in")
                              << tool.configPath;
    tool.result = std::move(result);
    tool.isConfigured = true;
}

} // namespace

MCPAutoConfig::MCPAutoConfig(QString mcpBinaryPath, QString serverName, QString bundleId)
    : m_mcpBinaryPath(std::move(mcpBinaryPath)), m_serverName(std::move(serverName)), m_bundleId(std::move(bundleId))
{
}

MCPAutoConfig MCPAutoConfig::forApplication()
{
    return MCPAutoConfig(findMCPBinary(), QStringLiteral("velquist"), QString::fromUtf8(kBuiltInBundleId));
}

QList<AgentTool> MCPAutoConfig::detectTools() const
{
    const QString home = QDir::homePath();
    QList<AgentTool> tools;
    tools.reserve(std::size(kAgentRows));
    for (const AgentRow &row : kAgentRows) {
        AgentTool tool;
        tool.id = QString::fromLatin1(row.id);
        tool.name = QString::fromLatin1(row.name);
        tool.configPath = home + QLatin1String(row.homeSuffix);
        tool.mcpKey = QString::fromLatin1(row.mcpKey);
        tool.restartNote = QString::fromLatin1(row.restartNote);

        const QFileInfo file(tool.configPath);
        tool.isDetected = file.exists() || QFileInfo::exists(file.absolutePath());
        tool.isConfigured = file.exists() && isConfigured(tool);
        tools.append(std::move(tool));
    }
    return tools;
}

bool MCPAutoConfig::isConfigured(const AgentTool &tool) const
{
    if (tool.id == kCodexId) {
        const auto bytes = readFile(tool.configPath);
        const auto text = bytes ? decodeStrictUtf8(*bytes, ByteOrderMark::keep) : std::nullopt;
        if (!text)
            return false;
        const auto found = TomlServerEntry::find(*text, tool.mcpKey, m_serverName);
        const auto *entry = std::get_if<TomlServerEntry>(&found);
        return entry && entry->command && sameText(*entry->command, m_mcpBinaryPath);
    }
    const auto config = readJSONObject(tool.configPath, readsComments(tool));
    return config && isEntryFor(member(member(&config->root, tool.mcpKey), m_serverName), m_mcpBinaryPath);
}

void MCPAutoConfig::configure(AgentTool &tool) const
{
    if (tool.id == kCodexId)
        configureTOML(tool);
    else
        configureJSON(tool);
}

void MCPAutoConfig::configureAll(QList<AgentTool> &tools) const
{
    for (AgentTool &tool : tools) {
        if (tool.isDetected)
            configure(tool);
    }
}

void MCPAutoConfig::configureJSON(AgentTool &tool) const
{
    JSONConfig config{json::Value::emptyObject(), std::nullopt};
    if (auto read = readJSONObject(tool.configPath, readsComments(tool))) {
        config = std::move(*read);
    } else if (QFileInfo::exists(tool.configPath)) {
        fail(tool, kInvalidJSONMessage);
        return;
    }

    // A member that is not an object is replaced by one holding only our entry.
    json::Value &root = config.root;
    const json::Value *existing = member(&root, tool.mcpKey);
    json::Value servers = existing && existing->isObject() ? *existing : json::Value::emptyObject();
    if (isEntryFor(member(&servers, m_serverName), m_mcpBinaryPath)) {
        succeed(tool, AgentTool::ConfigResult::alreadyConfigured());
        return;
    }
    const json::Value entry = serverEntry();
    servers.setMember(m_serverName.toUtf8(), entry);
    root.setMember(tool.mcpKey.toUtf8(), std::move(servers));

    QByteArray bytes;
    if (config.commentedText) {
        // Comments and layout stay: only the entry's place in the text
        // changes, and the result must read back as the same data the
        // plain-JSON road would write.
        auto edited = JsoncServerEntry::withEntry(*config.commentedText, tool.mcpKey, m_serverName, entry);
        if (const auto *why = std::get_if<QString>(&edited)) {
            fail(tool,
                 QStringLiteral("The config file cannot be updated safely (%1); it was left as it was").arg(*why));
            return;
        }
        bytes = std::get<QByteArray>(std::move(edited));
        const std::optional<QByteArray> plain = JsoncServerEntry::asPlainJson(bytes);
        const std::optional<json::Value> check = plain ? json::parse(*plain) : std::nullopt;
        QByteArray expected;
        QByteArray found;
        appendIndented(root, 0, expected);
        if (check)
            appendIndented(*check, 0, found);
        if (!check || found != expected) {
            fail(tool,
                 QStringLiteral("The config file cannot be updated safely (the edited text would not read "
                                "back as the server entry added); it was left as it was"));
            return;
        }
    } else {
        QByteArray indented;
        appendIndented(root, 0, indented);
        bytes = escapeSlashes(indented + '\n');
    }

    if (const auto error = makeParentFolder(tool.configPath)) {
        fail(tool, *error);
        return;
    }
    if (const auto error = replaceFile(tool.configPath, bytes)) {
        fail(tool, *error);
        return;
    }
    succeed(tool, AgentTool::ConfigResult::success());
}

json::Value MCPAutoConfig::serverEntry() const
{
    json::Value env = json::Value::emptyObject();
    env.setMember(QByteArrayView(kBundleIdVariable.data(), kBundleIdVariable.size()),
                  json::Value::fromString(m_bundleId));
    json::Value entry = json::Value::emptyObject();
    entry.setMember("type", json::Value::fromString(QStringLiteral("stdio")));
    entry.setMember("command", json::Value::fromString(m_mcpBinaryPath));
    entry.setMember("args", json::Value::emptyArray());
    entry.setMember("env", std::move(env));
    return entry;
}

void MCPAutoConfig::configureTOML(AgentTool &tool) const
{
    QString text;
    if (QFileInfo::exists(tool.configPath)) {
        // Never read an existing file as empty: the write below would then
        // replace the user's configuration with our block alone.
        QString error;
        const auto bytes = readFile(tool.configPath, &error);
        if (!bytes) {
            fail(tool, QStringLiteral("Config file exists but cannot be read: %1").arg(error));
            return;
        }
        auto decoded = decodeStrictUtf8(*bytes, ByteOrderMark::keep);
        if (!decoded) {
            fail(tool, kNotUTF8Message);
            return;
        }
        text = std::move(*decoded);
    }

    // The server may be declared in any TOML form: a table of its own, an
    // inline table, dotted keys. Only its command's value is rewritten, and
    // the block is appended only where it is not declared, so comments and
    // layout stay; the result must still parse before it replaces the file.
    const auto found = TomlServerEntry::find(text, tool.mcpKey, m_serverName);
    if (const auto *error = std::get_if<QString>(&found)) {
        fail(tool, kInvalidTOMLMessage + QLatin1String(": ") + *error);
        return;
    }
    const TomlServerEntry &entry = std::get<TomlServerEntry>(found);
    const QString quotedPath = QLatin1Char('"') + tomlStringContent(m_mcpBinaryPath) + QLatin1Char('"');
    const QString server = QLatin1Char('"') + m_serverName + QLatin1Char('"');
    if (!entry.declared) {
        const QString envHeader =
            QLatin1String("[") + tool.mcpKey + QLatin1Char('.') + m_serverName + QLatin1String(".env]");
        // In the file's own line ends: an editor would show mixed ones.
        const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
        const QString newline =
            firstBreak > 0 && text.at(firstBreak - 1) == u'\r' ? QStringLiteral("\r\n") : QStringLiteral("\n");
        text += newline + tomlHeader(tool.mcpKey) + newline + QLatin1String("command = ") + quotedPath + newline
            + newline + envHeader + newline + kBundleIdVariable + QLatin1String(" = \"") + tomlStringContent(m_bundleId)
            + QLatin1Char('"');
    } else if (entry.command && sameText(*entry.command, m_mcpBinaryPath)) {
        succeed(tool, AgentTool::ConfigResult::alreadyConfigured());
        return;
    } else if (!entry.isTable) {
        fail(tool,
             QStringLiteral("The %1 server in the config file is not a table, so it cannot be updated safely")
                 .arg(server));
        return;
    } else if (!entry.commandSpan) {
        fail(tool,
             QStringLiteral("The %1 server in the config file has no command to update, so it cannot be "
                            "updated safely")
                 .arg(server));
        return;
    } else {
        // The env subtable stays as it is.
        text.replace(entry.commandSpan->begin, entry.commandSpan->end - entry.commandSpan->begin, quotedPath);
    }

    const auto written = TomlServerEntry::find(text, tool.mcpKey, m_serverName);
    const auto *check = std::get_if<TomlServerEntry>(&written);
    if (!check || !check->command || *check->command != m_mcpBinaryPath) {
        const QString why = check ? QStringLiteral("the server's command would not read back")
                                  : QStringLiteral("the result would not be valid TOML: ") + std::get<QString>(written);
        fail(tool, QStringLiteral("The config file cannot be updated safely (%1); it was left as it was").arg(why));
        return;
    }

    if (const auto error = makeParentFolder(tool.configPath)) {
        fail(tool, *error);
        return;
    }
    if (const auto error = replaceFile(tool.configPath, text.toUtf8())) {
        fail(tool, *error);
        return;
    }
    succeed(tool, AgentTool::ConfigResult::success());
}

QString MCPAutoConfig::tomlHeader(const QString &tablePrefix) const
{
    return QLatin1Char('[') + tablePrefix + QLatin1Char('.') + m_serverName + QLatin1Char(']');
}

QString MCPAutoConfig::manualConfigSnippet() const
{
    QByteArray snippet;
    appendJsonString(snippet, m_serverName);
    snippet += ": {\n  \"type\": \"stdio\",\n  \"command\": ";
    appendJsonString(snippet, m_mcpBinaryPath);
    snippet += ",\n  \"args\": [],\n  \"env\": {\n    \""
        + QByteArray(kBundleIdVariable.data(), kBundleIdVariable.size()) + "\": ";
    appendJsonString(snippet, m_bundleId);
    snippet += "\n  }\n}";
    return QString::fromUtf8(snippet);
}

QString MCPAutoConfig::findMCPBinary()
{
    return findMCPBinary(runningExecutablePath());
}

QString MCPAutoConfig::findMCPBinary(const QString &runningExecutablePath)
{
    const QDir application(applicationFolder(runningExecutablePath));
    const QDir beside(QFileInfo(runningExecutablePath).absolutePath());
    const QString inBundle = application.filePath(QStringLiteral("bin/velquist-mcp"));

    QStringList candidates;
    if (qEnvironmentVariableIsSet("VELQUIST_MCP_PATH"))
        candidates << qEnvironmentVariable("VELQUIST_MCP_PATH");
    candidates << inBundle << application.filePath(QStringLiteral("bin/VelquistMCP"))
               << beside.filePath(QStringLiteral("VelquistMCP")) << beside.filePath(QStringLiteral("velquist-mcp"));
    for (const QString &candidate : std::as_const(candidates)) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return inBundle;
}

} // namespace velquist
