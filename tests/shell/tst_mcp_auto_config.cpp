// SPDX-License-Identifier: MIT
#include "shell/mcp_auto_config.h"
#include "support/isolated_home.h"
#include "velquist/build_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

using namespace velquist;
using Kind = AgentTool::ConfigResult::Kind;

namespace {

// The three values the configuration is built with; the expected files below spell them out
// literally, so changing one means changing those texts too.
const QString kBinary = QStringLiteral("/opt/velquist/bin/velquist-mcp");
const QString kBundleId = QStringLiteral("org.velquist.Velquist");
const QString kServer = QStringLiteral("velquist");

// How configure() lays out the disk before detecting: what sits at the agent's config path and at
// the folder that should hold it.
enum class FileState {
    missing, // the folder that should hold the file exists
    missingWithoutFolder, // neither
    file,
    folder, // a folder where the file should be
    fileInPlaceOfFolder, // a file where the holding folder should be
};

// The whole file after configuring an agent that had no entry: the root's
// members before and after the servers object, and the servers sorted before
// "velquist".
QByteArray entryFile(const QByteArray &serversKey, const QByteArray &membersBefore = {},
                     const QByteArray &otherServers = {}, const QByteArray &membersAfter = {})
{
    // The JSON writer sorts members by key and escapes '/' as "\/", so the entry's members come as
    // args, command, env, type, at four-space steps. Example: entryFile("mcpServers") is a root
    // whose only member is the servers object holding just the entry; with membersAfter, the
    // servers object takes a comma and those members follow it.
    return "{\n" + membersBefore + "    \"" + serversKey + "\": {\n" + otherServers
        + "        \"velquist\": {\n"
          "            \"args\": [\n"
          "            ],\n"
          "            \"command\": \"\\/opt\\/velquist\\/bin\\/velquist-mcp\",\n"
          "            \"env\": {\n"
          "                \"VELQUIST_BUNDLE_ID\": \"org.velquist.Velquist\"\n"
          "            },\n"
          "            \"type\": \"stdio\"\n"
          "        }\n"
        + (membersAfter.isEmpty() ? "    }\n" : "    },\n" + membersAfter) + "}\n";
}

// Appended to the end of a TOML file: it opens with a newline to part it from what comes before
// and ends without one; unlike the JSON entry, it has no args or type.
const QByteArray kCodexBlock = "\n[mcp_servers.velquist]\n"
                               "command = \"/opt/velquist/bin/velquist-mcp\"\n"
                               "\n"
                               "[mcp_servers.velquist.env]\n"
                               "VELQUIST_BUNDLE_ID = \"org.velquist.Velquist\"";

// A missing or unreadable file yields a marker, so comparing it with any expected content fails
// visibly instead of matching an empty array.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Creates the holding folders first; returns false if any step fails or fewer bytes are written
// than given.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size();
}

// Points into `tools`, so it stays valid only until that list is assigned again; callers look the
// tool up anew after each detection.
AgentTool *findTool(QList<AgentTool> &tools, const QString &id)
{
    for (AgentTool &tool : tools) {
        if (tool.id == id)
            return &tool;
    }
    return nullptr;
}

// Takes from the test the right to create files in `folder` while it lives,
// leaving the file in it writable. Root creates files anywhere, so as root
// the test acts as the user "nobody" meanwhile.
class WithoutWriteAccessTo
{
public:
    // As a normal user, the folder keeps read and search for its owner but loses write, so no file
    // can be created or renamed in it, while the file's own permissions stay as they were;
    // m_active tells whether the change took.
    WithoutWriteAccessTo(const QString &home, const QString &folder, const QString &file) : m_folder(folder)
    {
        if (::geteuid() != 0) {
            m_active =
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser);
            return;
        }
        // "nobody" must reach the file and may write the file itself; the
        // folder stays root's.
        const auto reachable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
            | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup;
        // As root, the home and the folder are opened to reading and search by others but stay
        // writable only by root, and the file is made writable by all. The group is switched
        // before the user, because once the effective user is no longer root it may not change its
        // group.
        m_active = QFile::setPermissions(home, reachable) && QFile::setPermissions(folder, reachable)
            && QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther)
            && ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
        // Set even when a step failed, so the destructor tries to return to root in every root
        // run.
        m_asNobody = true;
    }
    ~WithoutWriteAccessTo()
    {
        // Gives the folder's owner read, write and search again.
        if (!m_asNobody) {
            QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            return;
        }
        // The user goes back to root before the group, the reverse of the constructor, since only
        // root may set the group back; both results are ignored.
        [[maybe_unused]] const int user = ::seteuid(0);
        [[maybe_unused]] const int group = ::setegid(0);
    }
    // A copy would undo the same change twice.
    WithoutWriteAccessTo(const WithoutWriteAccessTo &) = delete;

    bool isActive() const { return m_active; }

private:
    // Used as both the user id and the group id for "nobody".
    static constexpr uid_t kNobody = 65534;
    QString m_folder;
    bool m_active = false;
    bool m_asNobody = false;
};
} // namespace

// Lets FileState and Kind serve as column types of test data.
Q_DECLARE_METATYPE(FileState)
Q_DECLARE_METATYPE(velquist::AgentTool::ConfigResult::Kind)

namespace velquist {
// Readable failure output for QCOMPARE.
static QByteArray describe(const std::optional<AgentTool::ConfigResult> &result)
{
    // Indexed by the enum's integer value, so the names must stay in the enum's declaration order.
    static const char *const kinds[] = {"failed", "success", "alreadyConfigured"};
    if (!result)
        return "no result";
    // The message follows ": " only when there is one; for example, failed with message "x" prints
    // "failed: x".
    return kinds[int(result->kind)] + (result->message.isEmpty() ? QByteArray() : ": " + result->message.toUtf8());
}

// QTest finds these overloads in this namespace by argument-dependent lookup to print values in
// failed comparisons; each returns a qstrdup copy because QTest frees the text with delete[].
char *toString(AgentTool::ConfigResult::Kind kind)
{
    // Wraps the kind in a result with an empty message, so the output is the kind's name alone.
    return qstrdup(describe(AgentTool::ConfigResult{kind, {}}).constData());
}

char *toString(const AgentTool::ConfigResult &result)
{
    return qstrdup(describe(result).constData());
}

char *toString(const std::optional<AgentTool::ConfigResult> &result)
{
    return qstrdup(describe(result).constData());
}

char *toString(const AgentTool &tool)
{
    // Prints the id, both flags as 0 or 1, and the result.
    return qstrdup((tool.id.toUtf8() + " detected=" + QByteArray::number(tool.isDetected)
                    + " configured=" + QByteArray::number(tool.isConfigured) + " result=" + describe(tool.result))
                       .constData());
}
} // namespace velquist

// Every test runs in a fresh isolated home that init creates and cleanup removes; all tests share
// one configuration built from the constants above.
class TestMCPAutoConfig : public QObject
{
    Q_OBJECT

    std::unique_ptr<testing::IsolatedHome> m_home;
    // Built with the test object, before any home exists, yet the compared agent paths lie in the
    // home created by init, so the paths are taken from the home at each detection.
    MCPAutoConfig m_config{kBinary, kServer, kBundleId};

    QString home() const { return m_home->path(); }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<testing::IsolatedHome>();
        QVERIFY(m_home->isValid());
    }

    void cleanup() { m_home.reset(); }

    // Six agents in a fixed order, each with its file under the home, its servers key and its
    // restart note.
    void detectsSixAgentsInOrder()
    {
        struct Row
        {
            const char *id, *name, *suffix, *mcpKey, *note;
        };
        const Row expected[] = {
            {"claude-code", "Claude Code", "/.claude.json", "mcpServers", "Restart Claude Code to activate"},
            {"codex", "Codex", "/.codex/config.toml", "mcp_servers", "Restart Codex to activate"},
            {"cursor", "Cursor", "/.cursor/mcp.json", "mcpServers", "Restart Cursor to activate"},
            {"windsurf", "Windsurf", "/.codeium/windsurf/mcp_config.json", "mcpServers",
             "Restart Windsurf to activate"},
            {"vscode", "VS Code", "/.vscode/mcp.json", "servers", "Restart VS Code to activate"},
            {"zed", "Zed", "/.config/zed/settings.json", "context_servers", "Restart Zed to activate"},
        };
        const QList<AgentTool> tools = m_config.detectTools();
        QCOMPARE(tools.size(), qsizetype(std::size(expected)));
        for (qsizetype i = 0; i < tools.size(); ++i) {
            const AgentTool &tool = tools[i];
            QCOMPARE(tool.id, QLatin1String(expected[i].id));
            QCOMPARE(tool.name, QLatin1String(expected[i].name));
            QCOMPARE(tool.configPath, home() + QLatin1String(expected[i].suffix));
            QCOMPARE(tool.mcpKey, QLatin1String(expected[i].mcpKey));
            QCOMPARE(tool.restartNote, QLatin1String(expected[i].note));
            // An empty home: only Claude Code, whose file lies in the home itself.
            QCOMPARE(tool.isDetected, i == 0);
            QVERIFY(!tool.isConfigured);
            QVERIFY(!tool.result);
        }
    }

    // Each row puts one agent's file into a state, configures the agent, and gives the expected
    // result, the file afterwards, and whether a later detection finds the entry.
    void configure_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<FileState>("state");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("detected");
        QTest::addColumn<bool>("configuredBefore");
        QTest::addColumn<Kind>("result");
        QTest::addColumn<QString>("message"); // start of a failure's message
        QTest::addColumn<QByteArray>("after"); // null: untouched
        QTest::addColumn<bool>("configuredOnRedetect");

        // A failure's message is compared by its start, so the whole constant must match.
        const QString invalid = MCPAutoConfig::kInvalidJSONMessage;
        // A null array: configure() then expects the file to still hold `before`.
        const QByteArray untouched;
        // A whole one-server file; the trailing-comma row cuts off its last brace and adds ",}",
        // so that file ends in "}},}".
        const QByteArray entryForP = R"({"mcpServers": {"velquist": {"command": "/opt/velquist/bin/velquist-mcp"}}})";

        // JSON agents.
        QTest::newRow("claude: no file") << "claude-code" << FileState::missing << QByteArray() << true << false
                                         << Kind::success << QString() << entryFile("mcpServers") << true;
        // The holding folder alone is enough for detection.
        QTest::newRow("cursor: folder without file") << "cursor" << FileState::missing << QByteArray() << true << false
                                                     << Kind::success << QString() << entryFile("mcpServers") << true;
        // Without its folder the agent is not detected, yet configuring it directly still works
        // and creates the folders.
        QTest::newRow("windsurf: no folder") << "windsurf" << FileState::missingWithoutFolder << QByteArray() << false
                                             << false << Kind::success << QString() << entryFile("mcpServers") << true;
        // Existing settings and servers survive, but the file is written anew: members sorted at
        // every depth, numbers and null kept, '/' escaped, and the other server placed before the
        // new entry.
        QTest::newRow("vscode: other servers and settings kept")
            << "vscode" << FileState::file
            << QByteArray(R"({"servers": {"github": {"url": "https://api.example.com/mcp", "type": "http"}},)"
                          R"( "nested": {"z": [1, 2.5, "a/b"], "a": null}, "editor.fontSize": 13})")
            << true << false << Kind::success << QString()
            << entryFile("servers",
                         "    \"editor.fontSize\": 13,\n"
                         "    \"nested\": {\n"
                         "        \"a\": null,\n"
                         "        \"z\": [\n"
                         "            1,\n"
                         "            2.5,\n"
                         "            \"a\\/b\"\n"
                         "        ]\n"
                         "    },\n",
                         "        \"github\": {\n"
                         "            \"type\": \"http\",\n"
                         "            \"url\": \"https:\\/\\/api.example.com\\/mcp\"\n"
                         "        },\n")
            << true;
        // The rewrite holds the same data: numbers keep their digits, strings a leading byte order mark.
        QTest::newRow("cursor: exact numbers and strings kept")
            << "cursor" << FileState::file
            << QByteArray("{\"big\": 12345678901234567890123, \"fraction\": 1.50, \"mark\": \"\xEF\xBB\xBFx\"}") << true
            << false << Kind::success << QString()
            << entryFile("mcpServers",
                         "    \"big\": 12345678901234567890123,\n"
                         "    \"fraction\": 1.50,\n"
                         "    \"mark\": \"\xEF\xBB\xBFx\",\n")
            << true;
        // Keys sort by UTF-16 units: one beyond U+FFFF before U+FB01.
        QTest::newRow("cursor: keys beyond the basic plane")
            << "cursor" << FileState::file << QByteArray("{\"\xEF\xAC\x81\": 1, \"\xF0\x9F\x98\x80\": 2}") << true
            << false << Kind::success << QString()
            << entryFile("mcpServers", {}, {},
                         "    \"\xF0\x9F\x98\x80\": 2,\n"
                         "    \"\xEF\xAC\x81\": 1\n")
            << true;
        // A raw tab inside a string is refused by the strict JSON read, so the file is left as it
        // was and stays unconfigured.
        QTest::newRow("cursor: raw tab in a string") << "cursor" << FileState::file << QByteArray("{\"a\": \"x\ty\"}")
                                                     << true << false << Kind::failed << invalid << untouched << false;
        // A servers member that is an array is replaced by an object holding the new entry; its
        // old contents are dropped, and the other member follows.
        QTest::newRow("windsurf: servers member is an array")
            << "windsurf" << FileState::file << QByteArray(R"({"theme": "dark", "mcpServers": [{"name": "old"}]})")
            << true << false << Kind::success << QString()
            << entryFile("mcpServers", {}, {}, "    \"theme\": \"dark\"\n") << true;
        // An entry with another command is replaced whole, so its extra member goes; the other
        // root member stays after the servers object.
        QTest::newRow("claude: entry with another command and extra members")
            << "claude-code" << FileState::file
            << QByteArray(
                   R"({"numStartups": 3, "mcpServers": {"velquist": {"command": "/old/velquist-mcp", "extra": true}}})")
            << true << false << Kind::success << QString()
            << entryFile("mcpServers", {}, {}, "    \"numStartups\": 3\n") << true;
        // The command alone decides: an entry running the binary counts as configured even with
        // another env, and the file is not touched.
        QTest::newRow("claude: entry already points at the binary with another env")
            << "claude-code" << FileState::file
            << QByteArray(R"({"mcpServers": {"velquist": {"command": "/opt/velquist/bin/velquist-mcp",)"
                          R"( "env": {"VELQUIST_BUNDLE_ID": "other"}}}})")
            << true << true << Kind::alreadyConfigured << QString() << untouched << true;
        // Comments are read where the agent's editor reads them (VS Code, Zed), and only there.
        QTest::newRow("zed: comments, entry already there")
            << "zed" << FileState::file
            << QByteArray("// Zed settings\n{\"context_servers\": {\"velquist\": "
                          "{\"command\": \"/opt/velquist/bin/velquist-mcp\"}}}\n")
            << true << true << Kind::alreadyConfigured << QString() << untouched << true;
        // For an agent whose file is read as strict JSON, a comment makes the file invalid.
        QTest::newRow("claude: comments") << "claude-code" << FileState::file << QByteArray("// mine\n{}") << true
                                          << false << Kind::failed << invalid << untouched << false;
        // An unclosed block comment is invalid even where comments are read.
        QTest::newRow("zed: block comment left open")
            << "zed" << FileState::file << QByteArray("{\"theme\": \"One Dark\" /* unfinished\n}") << true << false
            << Kind::failed << invalid << untouched << false;
        // A comma with no member before it is refused.
        QTest::newRow("vscode: comma with nothing before it")
            << "vscode" << FileState::file << QByteArray("{\"servers\": {,}}") << true << false << Kind::failed
            << invalid << untouched << false;
        // A trailing comma is refused for an agent whose file is read as strict JSON.
        QTest::newRow("cursor: trailing comma") << "cursor" << FileState::file << entryForP.chopped(1) + ",}" << true
                                                << false << Kind::failed << invalid << untouched << false;
        // An empty file counts as invalid, not as a missing one, and is left empty.
        QTest::newRow("cursor: empty file") << "cursor" << FileState::file << QByteArray("") << true << false
                                            << Kind::failed << invalid << untouched << false;
        // The top level must be an object; an array fails.
        QTest::newRow("claude: array at the top") << "claude-code" << FileState::file << QByteArray("[]") << true
                                                  << false << Kind::failed << invalid << untouched << false;
        // Bytes that are not UTF-8 make the file invalid JSON.
        QTest::newRow("vscode: unreadable bytes") << "vscode" << FileState::file << QByteArray("{\"a\": \"\xff\xfe\"}")
                                                  << true << false << Kind::failed << invalid << untouched << false;
        // A folder at the file's path is reported as invalid JSON and stays a folder.
        QTest::newRow("cursor: folder in place of the file") << "cursor" << FileState::folder << QByteArray() << true
                                                             << false << Kind::failed << invalid << untouched << false;
        // A file where the folder should be stops configuring at creating the folder; that file
        // keeps its bytes and nothing appears at the config path.
        QTest::newRow("cursor: file in place of its folder")
            << "cursor" << FileState::fileInPlaceOfFolder << QByteArray("not a folder") << true << false << Kind::failed
            << QStringLiteral("Could not create folder ") << untouched << false;

        // Codex.
        QTest::newRow("codex: no file") << "codex" << FileState::missing << QByteArray() << true << false
                                        << Kind::success << QString() << kCodexBlock << true;
        // Not detected without its folder, yet configured directly, with the folder created.
        QTest::newRow("codex: no folder") << "codex" << FileState::missingWithoutFolder << QByteArray() << false
                                          << false << Kind::success << QString() << kCodexBlock << true;
        // The block follows the existing text directly, after its final newline.
        const QByteArray otherTables = "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"/usr/bin/other\"\n";
        QTest::newRow("codex: without the table") << "codex" << FileState::file << otherTables << true << false
                                                  << Kind::success << QString() << otherTables + kCodexBlock << true;
        // Only the command's value changes: its comment, the other keys and
        // the env subtable stay.
        QTest::newRow("codex: another command path")
            << "codex" << FileState::file
            << QByteArray("[mcp_servers.velquist]\ncommand = \"/old/velquist-mcp\" # \"old\"\nargs = []\n\n"
                          "[mcp_servers.velquist.env]\nVELQUIST_BUNDLE_ID = \"other.bundle\"\n")
            << true << false << Kind::success << QString()
            << QByteArray("[mcp_servers.velquist]\ncommand = \"/opt/velquist/bin/velquist-mcp\" # \"old\"\n"
                          "args = []\n\n[mcp_servers.velquist.env]\nVELQUIST_BUNDLE_ID = \"other.bundle\"\n")
            << true;
        // What counts is the declared command, not the text anywhere.
        QTest::newRow("codex: binary only in a comment")
            << "codex" << FileState::file
            << QByteArray("# was /opt/velquist/bin/velquist-mcp\n[mcp_servers.velquist]\ncommand = \"/old\"\n") << true
            << false << Kind::success << QString()
            << QByteArray("# was /opt/velquist/bin/velquist-mcp\n[mcp_servers.velquist]\n"
                          "command = \"/opt/velquist/bin/velquist-mcp\"\n")
            << true;
        // A header behind '#' is a comment, so the server counts as absent and the block is
        // appended.
        const QByteArray commentedOut = "# [mcp_servers.velquist]\nmodel = \"o3\"\n";
        QTest::newRow("codex: a commented-out header declares nothing")
            << "codex" << FileState::file << commentedOut << true << false << Kind::success << QString()
            << commentedOut + kCodexBlock << true;

        // The server declared in other TOML forms is found, and only its
        // command's value is rewritten; appending a table would declare it twice.
        const QByteArray inlineEnv = "env = { VELQUIST_BUNDLE_ID = \"org.velquist.Velquist\" } }\n";
        QTest::newRow("codex: inline table")
            << "codex" << FileState::file << "[mcp_servers]\nvelquist = { command = \"/old\", " + inlineEnv << true
            << false << Kind::success << QString()
            << "[mcp_servers]\nvelquist = { command = \"/opt/velquist/bin/velquist-mcp\", " + inlineEnv << true;
        // An inline table whose command is the binary is already configured, with no env needed,
        // and is left alone.
        QTest::newRow("codex: inline table pointing at the binary")
            << "codex" << FileState::file
            << QByteArray("[mcp_servers]\nvelquist = { command = \"/opt/velquist/bin/velquist-mcp\" }\n") << true
            << true << Kind::alreadyConfigured << QString() << untouched << true;
        // A literal string in single quotes is replaced by a basic string in double quotes; args
        // stays.
        QTest::newRow("codex: whole path as one inline table")
            << "codex" << FileState::file
            << QByteArray("mcp_servers = { velquist = { command = '/old', args = [] } }\n") << true << false
            << Kind::success << QString()
            << QByteArray("mcp_servers = { velquist = { command = \"/opt/velquist/bin/velquist-mcp\", args = [] } }\n")
            << true;
        // With dotted keys, only the value of the server's command changes; the comment after it
        // and the args line stay.
        QTest::newRow("codex: dotted keys")
            << "codex" << FileState::file
            << QByteArray("[mcp_servers]\nvelquist.command = '/old' # mine\nvelquist.args = []\n") << true << false
            << Kind::success << QString()
            << QByteArray("[mcp_servers]\nvelquist.command = \"/opt/velquist/bin/velquist-mcp\" # mine\n"
                          "velquist.args = []\n")
            << true;
        // Characters of several bytes come before the value on its line, so the replaced span must
        // be found in the same units the file is written in.
        QTest::newRow("codex: non-ASCII before the command on its line")
            << "codex" << FileState::file
            << QString("mcp_servers = { \"grüße 😀\" = 1, velquist = { command = \"/ö\" } }\n").toUtf8() << true << false
            << Kind::success << QString()
            << QString(
                   "mcp_servers = { \"grüße 😀\" = 1, velquist = { command = \"/opt/velquist/bin/velquist-mcp\" } }\n")
                   .toUtf8()
            << true;
        // Spaces and a quoted key in the header still name the server; the value is a multi-line
        // basic string holding a newline, and it is replaced whole while the CRLF line ends stay.
        QTest::newRow("codex: header with other spacing and quotes")
            << "codex" << FileState::file
            << QByteArray("[ mcp_servers . \"velquist\" ]\r\ncommand=\"\"\"/o\nld\"\"\"\r\n") << true << false
            << Kind::success << QString()
            << QByteArray("[ mcp_servers . \"velquist\" ]\r\ncommand=\"/opt/velquist/bin/velquist-mcp\"\r\n") << true;
        // The command is found anywhere in the server's table, not only on the line after the
        // header.
        QTest::newRow("codex: command not right under its header")
            << "codex" << FileState::file << QByteArray("[mcp_servers.velquist]\nargs = []\ncommand = \"/old\"\n")
            << true << false << Kind::success << QString()
            << QByteArray("[mcp_servers.velquist]\nargs = []\ncommand = \"/opt/velquist/bin/velquist-mcp\"\n") << true;

        // Where the file cannot be updated safely, nothing is written and the
        // message says why.
        QTest::newRow("codex: server that is not a table")
            << "codex" << FileState::file << QByteArray("[mcp_servers]\nvelquist = \"/old\"\n") << true << false
            << Kind::failed << QStringLiteral("The \"velquist\" server in the config file is not a table") << untouched
            << false;
        // A table without a command is not filled in.
        QTest::newRow("codex: server without a command")
            << "codex" << FileState::file << QByteArray("[mcp_servers.velquist]\nargs = []\n") << true << false
            << Kind::failed << QStringLiteral("The \"velquist\" server in the config file has no command") << untouched
            << false;
        // The servers table here is inline, and TOML allows no table to be added below an inline
        // table, so no server can be appended; the message begins as given.
        QTest::newRow("codex: servers in an inline table")
            << "codex" << FileState::file << QByteArray("mcp_servers = { other = { command = \"/x\" } }\n") << true
            << false << Kind::failed << QStringLiteral("The config file cannot be updated safely (the result would not")
            << untouched << false;
        // The server is defined twice, once inline and once by header, which TOML refuses; the
        // message is the constant, ": " and the parser's detail.
        QTest::newRow("codex: invalid TOML")
            << "codex" << FileState::file
            << QByteArray(
                   "[mcp_servers]\nvelquist = { command = \"/old\" }\n[mcp_servers.velquist]\ncommand = \"/x\"\n")
            << true << false << Kind::failed << MCPAutoConfig::kInvalidTOMLMessage + ": " << untouched << false;
        // An appended block takes the file's own line ends.
        QTest::newRow("codex: CRLF line ends")
            << "codex" << FileState::file << QByteArray("model = \"o3\"\r\n") << true << false << Kind::success
            << QString() << QByteArray("model = \"o3\"\r\n").append(QByteArray(kCodexBlock).replace("\n", "\r\n"))
            << true;
        // The byte order mark stays at the start and the block follows the text.
        const QByteArray bom = "\xEF\xBB\xBFmodel = \"o3\"\n";
        QTest::newRow("codex: byte order mark kept") << "codex" << FileState::file << bom << true << false
                                                     << Kind::success << QString() << bom + kCodexBlock << true;
        // A file that is not UTF-8 fails before its command is looked at, though the command names
        // the binary; detection does not count it as configured either.
        QTest::newRow("codex: unreadable bytes")
            << "codex" << FileState::file
            << QByteArray("# caf\xe9\n[mcp_servers.velquist]\ncommand = \"/opt/velquist/bin/velquist-mcp\"\n") << true
            << false << Kind::failed << MCPAutoConfig::kNotUTF8Message << untouched << false;
        // A character cut off at the end of the file is not valid UTF-8 either.
        QTest::newRow("codex: cut-off character at the end")
            << "codex" << FileState::file << QByteArray("model = \"caf\xc3") << true << false << Kind::failed
            << MCPAutoConfig::kNotUTF8Message << untouched << false;
        // Unlike the JSON agents, this agent reports a folder at the file's path as unreadable.
        QTest::newRow("codex: folder in place of the file")
            << "codex" << FileState::folder << QByteArray() << true << false << Kind::failed
            << QStringLiteral("Config file exists but cannot be read: ") << untouched << false;
    }

    void configure()
    {
        QFETCH(QString, agent);
        QFETCH(FileState, state);
        QFETCH(QByteArray, before);
        QFETCH(bool, detected);
        QFETCH(bool, configuredBefore);
        QFETCH(Kind, result);
        QFETCH(QString, message);
        QFETCH(QByteArray, after);
        QFETCH(bool, configuredOnRedetect);

        QList<AgentTool> tools = m_config.detectTools();
        // Every row names one of the six agents, so the pointer is not null; this first detection
        // only supplies the path.
        const QString path = findTool(tools, agent)->configPath;
        const QString folder = QFileInfo(path).absolutePath();
        switch (state) {
        case FileState::missing:
            QVERIFY(QDir().mkpath(folder));
            break;
        case FileState::missingWithoutFolder:
            break;
        case FileState::file:
            QVERIFY(writeBytes(path, before));
            break;
        case FileState::folder:
            QVERIFY(QDir().mkpath(path));
            break;
        case FileState::fileInPlaceOfFolder:
            QVERIFY(writeBytes(folder, before));
            break;
        }

        // Detected again now that the disk is set up, since detection reads it; the earlier list
        // is replaced, so the tool is looked up anew.
        tools = m_config.detectTools();
        AgentTool &tool = *findTool(tools, agent);
        QCOMPARE(tool.isDetected, detected);
        QCOMPARE(tool.isConfigured, configuredBefore);
        QVERIFY(!tool.result);

        // A copy to check that configuring one tool leaves the other tools' fields as they were.
        const QList<AgentTool> untouchedOthers = tools;
        m_config.configure(tool);
        QVERIFY(tool.result);
        QCOMPARE(tool.result->kind, result);
        if (result == Kind::failed)
            QVERIFY2(tool.result->message.startsWith(message), qPrintable(tool.result->message));
        else
            QVERIFY(tool.result->message.isEmpty());
        // Configured after any result but a failure, or if it already was. E.g. a failure from
        // unconfigured stays false; alreadyConfigured from true stays true.
        QCOMPARE(tool.isConfigured, configuredBefore || result != Kind::failed);
        for (qsizetype i = 0; i < tools.size(); ++i) {
            if (tools[i].id != agent)
                QCOMPARE(tools[i], untouchedOthers[i]);
        }

        switch (state) {
        case FileState::folder:
            // The folder at the file's place is still a folder.
            QVERIFY(QFileInfo(path).isDir());
            break;
        case FileState::fileInPlaceOfFolder:
            // No file is made at the config path, and the file standing in for the folder keeps
            // its bytes.
            QVERIFY(!QFileInfo::exists(path));
            QCOMPARE(readBytes(folder), before);
            break;
        default:
            // A null `after` means the file must still hold `before`.
            QCOMPARE(readBytes(path), after.isNull() ? before : after);
        }
        QList<AgentTool> redetected = m_config.detectTools();
        // A fresh detection must agree with what is now on disk.
        QCOMPARE(findTool(redetected, agent)->isConfigured, configuredOnRedetect);
    }

    // VS Code's and Zed's files are JSON with comments and trailing commas:
    // the entry goes in as a text edit, in the file's indentation and line
    // ends, and every comment stays where it was.
    void jsoncFilesKeepTheirComments_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");

        // The entry as the edit writes it, at an indentation and a step.
        const auto entry = [](const QByteArray &indent, const QByteArray &step) {
            // Members come in the order type, command, args, env, unlike the sorted full rewrite;
            // `indent` is where the entry's key sits and `step` is one level. No newline follows
            // the closing brace, so each row adds the comma or line end itself.
            return "{\n" + indent + step + "\"type\": \"stdio\",\n" + indent + step
                + "\"command\": \"/opt/velquist/bin/velquist-mcp\",\n" + indent + step + "\"args\": [],\n" + indent
                + step + "\"env\": {\n" + indent + step + step + "\"VELQUIST_BUNDLE_ID\": \"org.velquist.Velquist\"\n"
                + indent + step + "}\n" + indent + "}";
        };

        // A header of line comments above the object, which must come through unchanged.
        const QByteArray zedHeader = "// Zed settings\n"
                                     "//\n"
                                     "// For information on how to configure Zed, see the Zed\n"
                                     "// documentation: https://zed.dev/docs/configuring-zed\n";
        // The new servers member goes after the last member, whose closing brace takes a comma, in
        // the file's two-space indentation; the line comment after the first member stays.
        QTest::newRow("zed: a new settings file") << "zed"
                                                  << zedHeader
                + "{\n"
                  "  \"ui_font_size\": 16, // points\n"
                  "  \"theme\": {\n"
                  "    \"mode\": \"system\",\n"
                  "    \"dark\": \"One Dark\"\n"
                  "  }\n"
                  "}\n"
                                                  << zedHeader
                + "{\n"
                  "  \"ui_font_size\": 16, // points\n"
                  "  \"theme\": {\n"
                  "    \"mode\": \"system\",\n"
                  "    \"dark\": \"One Dark\"\n"
                  "  },\n"
                  "  \"context_servers\": {\n"
                  "    \"velquist\": "
                + entry("    ", "  ")
                + "\n"
                  "  }\n"
                  "}\n";
        // The entry goes in after the last server and its line comment, on a line of its own, and
        // takes a trailing comma like the member before it; the block comment and the closing
        // lines stay.
        QTest::newRow("vscode: tabs, trailing commas, a comment after the last server")
            << "vscode"
            << QByteArray("{\n"
                          "\t\"servers\": {\n"
                          "\t\t/* GitHub's server */\n"
                          "\t\t\"github\": {\"type\": \"http\", \"url\": \"https://api.example.com/mcp\",}, // keep\n"
                          "\t},\n"
                          "}")
            << "{\n"
               "\t\"servers\": {\n"
               "\t\t/* GitHub's server */\n"
               "\t\t\"github\": {\"type\": \"http\", \"url\": \"https://api.example.com/mcp\",}, // keep\n"
               "\t\t\"velquist\": "
                + entry("\t\t", "\t")
                + ",\n"
                  "\t},\n"
                  "}";
        // The old entry's value is replaced in place; the comma and comment after it, and the
        // other server, stay as they were.
        QTest::newRow("zed: old entry replaced, comments around it kept")
            << "zed"
            << QByteArray("{\n"
                          "  // servers\n"
                          "  \"context_servers\": {\n"
                          "    \"velquist\": { \"command\": \"/old/velquist-mcp\" }, // was here\n"
                          "    \"other\": { \"command\": \"/usr/bin/other\" } // second\n"
                          "  }\n"
                          "}\n")
            << "{\n"
               "  // servers\n"
               "  \"context_servers\": {\n"
               "    \"velquist\": "
                + entry("    ", "  ")
                + ", // was here\n"
                  "    \"other\": { \"command\": \"/usr/bin/other\" } // second\n"
                  "  }\n"
                  "}\n";
        // An empty servers object is opened onto lines, with the file's four-space indentation and
        // its CRLF line ends throughout the entry.
        QTest::newRow("vscode: CRLF line ends, empty servers object")
            << "vscode" << QByteArray("// mine\r\n{\r\n    \"servers\": {}\r\n}\r\n")
            << "// mine\r\n{\r\n    \"servers\": {\r\n        \"velquist\": "
                + entry("        ", "    ").replace("\n", "\r\n") + "\r\n    }\r\n}\r\n";
        // A servers member that is not an object has its value replaced by an object holding the
        // entry; the block comment after it stays.
        QTest::newRow("zed: servers member that is not an object")
            << "zed" << QByteArray("{\n  \"context_servers\": [\"old\"] /* a list */\n}")
            << "{\n  \"context_servers\": {\n    \"velquist\": " + entry("    ", "  ") + "\n  } /* a list */\n}";
        // The byte order mark stays first. The only member sits on the brace's line, so the new
        // member gets four-space steps; it follows the line comment and, like the member before
        // it, ends in a comma.
        QTest::newRow("zed: byte order mark")
            << "zed" << QByteArray("\xEF\xBB\xBF{\"theme\": \"One Dark\", // dark\n}")
            << "\xEF\xBB\xBF{\"theme\": \"One Dark\", // dark\n    \"context_servers\": {\n        \"velquist\": "
                + entry("        ", "    ") + "\n    },\n}";
        // The "//" inside the string is not a comment. A comma goes in after the last value,
        // before the block comment, and the new member starts on a line of its own.
        QTest::newRow("vscode: on one line, a URL that looks like a comment")
            << "vscode" << QByteArray("{\"inputs\": [\"http://x//y\"] /* c */}")
            << "{\"inputs\": [\"http://x//y\"], /* c */\n    \"servers\": {\n        \"velquist\": "
                + entry("        ", "    ") + "\n    }\n}";
    }

    void jsoncFilesKeepTheirComments()
    {
        QFETCH(QString, agent);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);

        QList<AgentTool> tools = m_config.detectTools();
        AgentTool &tool = *findTool(tools, agent);
        QVERIFY(writeBytes(tool.configPath, before));
        tools = m_config.detectTools();
        // The first detection, before the file existed, only supplied the path; this one reads the
        // file and finds no entry.
        QVERIFY(!findTool(tools, agent)->isConfigured);

        m_config.configure(*findTool(tools, agent));
        QCOMPARE(findTool(tools, agent)->result, AgentTool::ConfigResult::success());
        QCOMPARE(readBytes(findTool(tools, agent)->configPath), after);

        // Read back as configured; a second run writes nothing.
        tools = m_config.detectTools();
        QVERIFY(findTool(tools, agent)->isConfigured);
        m_config.configure(*findTool(tools, agent));
        QCOMPARE(findTool(tools, agent)->result, AgentTool::ConfigResult::alreadyConfigured());
        QCOMPARE(readBytes(findTool(tools, agent)->configPath), after);
    }

    // With no home folder, nothing is detected and configuring all agents changes nothing, not
    // even creating the home.
    void configureAllSkipsUndetectedAgents()
    {
        // HOME names a folder that does not exist, so even the agent whose file lies in the home
        // itself is not detected.
        qputenv("HOME", QFile::encodeName(m_home->filePath(QStringLiteral("absent"))));
        QList<AgentTool> tools = m_config.detectTools();
        for (const AgentTool &tool : std::as_const(tools))
            QVERIFY2(!tool.isDetected, qPrintable(tool.id));

        const QList<AgentTool> before = tools;
        m_config.configureAll(tools);
        QCOMPARE(tools, before);
        QVERIFY(!QFileInfo::exists(m_home->filePath(QStringLiteral("absent"))));
    }

    // One agent fails on an invalid file while the other detected agents are still configured;
    // undetected agents are not touched and get no result.
    void configureAllGoesOnPastAFailure()
    {
        // A file that is not JSON at this agent's path makes the agent detected, and it fails.
        QVERIFY(writeBytes(home() + "/.cursor/mcp.json", "{ not json"));
        const QByteArray zed = R"({"context_servers": {"velquist": {"command": "/opt/velquist/bin/velquist-mcp"}}})";
        // An entry already running the binary, so this agent reports alreadyConfigured.
        QVERIFY(writeBytes(home() + "/.config/zed/settings.json", zed));

        QList<AgentTool> tools = m_config.detectTools();
        m_config.configureAll(tools);

        const auto resultOf = [&](const QString &id) { return findTool(tools, id)->result; };
        // Detected because the home exists; its file is created with the entry.
        QCOMPARE(resultOf("claude-code"), AgentTool::ConfigResult::success());
        QCOMPARE(resultOf("cursor"), AgentTool::ConfigResult::failed(MCPAutoConfig::kInvalidJSONMessage));
        QCOMPARE(resultOf("zed"), AgentTool::ConfigResult::alreadyConfigured());
        for (const char *id : {"codex", "windsurf", "vscode"}) {
            QVERIFY2(!resultOf(id), id);
            QVERIFY(!findTool(tools, id)->isConfigured);
        }
        QVERIFY(findTool(tools, "claude-code")->isConfigured);
        QVERIFY(!findTool(tools, "cursor")->isConfigured);
        QVERIFY(findTool(tools, "zed")->isConfigured);
        QCOMPARE(readBytes(home() + "/.claude.json"), entryFile("mcpServers"));
        // The failed file keeps its bytes, and the already configured file is not rewritten.
        QCOMPARE(readBytes(home() + "/.cursor/mcp.json"), QByteArray("{ not json"));
        QCOMPARE(readBytes(home() + "/.config/zed/settings.json"), zed);
        // No folder is created for an undetected agent.
        QVERIFY(!QFileInfo::exists(home() + "/.codex"));
    }

    // The application's configuration uses the built-in bundle id and the server binary found from
    // the running executable's path.
    void applicationConfig()
    {
        const MCPAutoConfig config = MCPAutoConfig::forApplication();
        QCOMPARE(config.serverName(), QStringLiteral("velquist"));
        QCOMPARE(config.bundleId(), QString::fromUtf8(kBuiltInBundleId));
        QCOMPARE(config.mcpBinaryPath(), MCPAutoConfig::findMCPBinary(QCoreApplication::applicationFilePath()));
    }

    void manualSnippet()
    {
        // Two-space steps in the order type, command, args, env, with '/' left unescaped, unlike
        // the written JSON files.
        QCOMPARE(m_config.manualConfigSnippet(),
                 QStringLiteral("\"velquist\": {\n"
                                "  \"type\": \"stdio\",\n"
                                "  \"command\": \"/opt/velquist/bin/velquist-mcp\",\n"
                                "  \"args\": [],\n"
                                "  \"env\": {\n"
                                "    \"VELQUIST_BUNDLE_ID\": \"org.velquist.Velquist\"\n"
                                "  }\n"
                                "}"));
    }

    // A path or identifier with quotes, backslashes or control characters
    // still forms valid TOML and JSON strings that read back as themselves.
    void escapesPathAndBundleId()
    {
        // A quote, a backslash and a tab in the path; quotes, a backslash and a control character
        // in the bundle id.
        const QString path = QStringLiteral("/opt/we\"ird\\dir\t/velquist-mcp");
        const QString bundleId = QStringLiteral("org.\"x\"\\y\x01");
        const MCPAutoConfig config(path, kServer, bundleId);
        // Creating both folders makes both agents detected, so configureAll writes both files.
        QVERIFY(QDir(home()).mkpath(".codex"));
        QVERIFY(QDir(home()).mkpath(".cursor"));

        QList<AgentTool> tools = config.detectTools();
        config.configureAll(tools);
        QCOMPARE(findTool(tools, "codex")->result, AgentTool::ConfigResult::success());
        QCOMPARE(findTool(tools, "cursor")->result, AgentTool::ConfigResult::success());

        const QString toml = home() + "/.codex/config.toml";
        QCOMPARE(readBytes(toml),
                 QByteArray("\n[mcp_servers.velquist]\n"
                            "command = \"/opt/we\\\"ird\\\\dir\\t/velquist-mcp\"\n"
                            "\n"
                            "[mcp_servers.velquist.env]\n"
                            "VELQUIST_BUNDLE_ID = \"org.\\\"x\\\"\\\\y\\u0001\""));

        // Read back with Qt's JSON parser, each value must equal the original.
        const QJsonObject entry = QJsonDocument::fromJson(readBytes(home() + "/.cursor/mcp.json"))
                                      .object()["mcpServers"]
                                      .toObject()["velquist"]
                                      .toObject();
        QCOMPARE(entry["command"].toString(), path);
        QCOMPARE(entry["env"].toObject()["VELQUIST_BUNDLE_ID"].toString(), bundleId);

        QJsonParseError error;
        // The snippet is a member rather than a document, so it is wrapped in braces before
        // parsing.
        const QJsonObject snippet = QJsonDocument::fromJson("{" + config.manualConfigSnippet().toUtf8() + "}", &error)
                                        .object()["velquist"]
                                        .toObject();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(snippet["command"].toString(), path);
        QCOMPARE(snippet["env"].toObject()["VELQUIST_BUNDLE_ID"].toString(), bundleId);

        // The written form is what counts as carrying the entry.
        tools = config.detectTools();
        // Detection has to decode the escaped command to find the entry; configuring again then
        // reports alreadyConfigured.
        QVERIFY(findTool(tools, "codex")->isConfigured);
        config.configure(*findTool(tools, "codex"));
        QCOMPARE(findTool(tools, "codex")->result, AgentTool::ConfigResult::alreadyConfigured());

        // A second, independent TOML reader checks the file; without python3 the test ends here as
        // skipped.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 not installed: the TOML file was checked byte by byte only");
        QProcess reader;
        // The script loads the file with tomllib and prints the command and bundle id as a JSON
        // array, which is parsed back and compared.
        reader.start(python,
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, tomllib, json; t = tomllib.load(open(sys.argv[1], 'rb'));"
                                     " s = t['mcp_servers']['velquist'];"
                                     " print(json.dumps([s['command'], s['env']['VELQUIST_BUNDLE_ID']]))"),
                      toml});
        QVERIFY(reader.waitForFinished(30000));
        // A python3 lacking the tomllib module is skipped too; any other failure of the script
        // fails the test.
        if (reader.exitCode() != 0 && reader.readAllStandardError().contains("No module named 'tomllib'"))
            QSKIP("python3 has no tomllib");
        QCOMPARE(reader.exitCode(), 0);
        const QJsonArray values = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
        QCOMPARE(values.at(0).toString(), path);
        QCOMPARE(values.at(1).toString(), bundleId);
    }

    // Agents' files are often links into a dotfiles folder, and Claude Code's
    // holds account data readable by its owner only.
    void rewriteKeepsLinksAndPermissions_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::newRow("json") << "claude-code";
        QTest::newRow("toml") << "codex";
    }

    // The config path is made a symbolic link to a file elsewhere that only its owner may read and
    // write; after configuring, the link must still be a link, the target must hold the entry, and
    // its permissions must be unchanged.
    void rewriteKeepsLinksAndPermissions()
    {
        QFETCH(QString, agent);
        QList<AgentTool> tools = m_config.detectTools();
        AgentTool &tool = *findTool(tools, agent);
        const QString target = home() + "/dotfiles/agent-config";
        // A minimal valid file for each format.
        QVERIFY(writeBytes(target, agent == "codex" ? "model = \"o3\"\n" : "{}"));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QDir().mkpath(QFileInfo(tool.configPath).absolutePath()));
        QVERIFY(QFile::link(target, tool.configPath));

        m_config.configure(tool);
        QCOMPARE(tool.result, AgentTool::ConfigResult::success());
        QVERIFY(QFileInfo(tool.configPath).isSymLink());
        QVERIFY(readBytes(target).contains("velquist-mcp"));
        // Qt adds ReadUser and WriteUser because they describe the current user's rights, and the
        // test's user owns the file.
        QCOMPARE(QFile::permissions(target), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // A folder that takes no new file cannot have the file replaced. The file
    // is never written in place instead (a full disk would then cut it
    // short): configuring fails, says why, and the file stays as it was.
    void unwritableFolderLeavesTheFileAsItWas_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("json") << "cursor" << QByteArray(R"({"mcpServers": {"other": {"command": "/usr/bin/other"}}})");
        QTest::newRow("toml") << "codex" << QByteArray("model = \"o3\"\n");
    }

    void unwritableFolderLeavesTheFileAsItWas()
    {
        QFETCH(QString, agent);
        QFETCH(QByteArray, before);
        QList<AgentTool> tools = m_config.detectTools();
        AgentTool &tool = *findTool(tools, agent);
        QVERIFY(writeBytes(tool.configPath, before));
        const QString folder = QFileInfo(tool.configPath).absolutePath();
        // Listed before configuring, so any file left beside the config afterwards shows in the
        // comparison.
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        {
            // Leaving the block ends the restriction, and in a root run the change of user, before
            // the checks read the files.
            const WithoutWriteAccessTo readOnly(home(), folder, tool.configPath);
            QVERIFY(readOnly.isActive());
            m_config.configure(tool);
        }
        QCOMPARE(tool.result->kind, Kind::failed);
        // The message names the file, its folder and the system's text for a permission refusal.
        QCOMPARE(tool.result->message,
                 QStringLiteral("Could not write %1: its folder %2 is not writable (%3)")
                     .arg(tool.configPath, folder, QString::fromLocal8Bit(strerror(EACCES))));
        QVERIFY(!tool.isConfigured);
        QCOMPARE(readBytes(tool.configPath), before);
        // Nothing was left behind in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
    }

    // A write that breaks off (here at a file-size limit, as at a full disk)
    // loses nothing: the old file stays whole, nothing half-written is left
    // beside it, and the message is the system's.
    void failedWriteLeavesTheFileWhole_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::newRow("json") << "cursor";
        QTest::newRow("toml") << "codex";
    }

    void failedWriteLeavesTheFileWhole()
    {
        QFETCH(QString, agent);
        QList<AgentTool> tools = m_config.detectTools();
        AgentTool &tool = *findTool(tools, agent);
        // Over 20000 bytes, well past the 4096-byte limit set below, so writing the new file
        // breaks off partway.
        QByteArray before =
            agent == "codex" ? "# " + QByteArray(20000, 'c') + "\n" : "{\"pad\": \"" + QByteArray(20000, 'p') + "\"}";
        QVERIFY(writeBytes(tool.configPath, before));
        const QString folder = QFileInfo(tool.configPath).absolutePath();
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit previous = limit;
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process.
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, so it can be raised back afterwards.
        limit.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        {
            // The guard restores the limit and the handler as the block ends, even if configuring
            // throws, so the reads and test output after it run without the limit.
            const auto restore = qScopeGuard([&] {
                ::setrlimit(RLIMIT_FSIZE, &previous);
                ::signal(SIGXFSZ, previousHandler);
            });
            m_config.configure(tool);
        }

        QCOMPARE(tool.result->kind, Kind::failed);
        // The message is the file and the system's text for a file too large.
        QCOMPARE(
            tool.result->message,
            QStringLiteral("Could not write %1: %2").arg(tool.configPath, QString::fromLocal8Bit(strerror(EFBIG))));
        QCOMPARE(readBytes(tool.configPath), before);
        // No half-written file is left in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
    }

    void findsTheServerExecutable_data()
    {
        // Each row lays out files under the home and names the running executable; the expected
        // path is the one findMCPBinary must return.
        QTest::addColumn<QString>("running"); // the running executable, under the root
        QTest::addColumn<QStringList>("executables"); // files made executable
        QTest::addColumn<QStringList>("plainFiles"); // files that are not executable
        QTest::addColumn<QString>("variable"); // VELQUIST_MCP_PATH under the root; null: unset
        QTest::addColumn<QString>("expected");

        const QString installed = QStringLiteral("usr/bin/velquist");
        const QString built = QStringLiteral("build/src/shell/velquist");
        // Beside an executable under usr/bin, velquist-mcp comes before VelquistMCP.
        QTest::newRow("installed: velquist-mcp first")
            << installed << QStringList{"usr/bin/velquist-mcp", "usr/bin/VelquistMCP"} << QStringList() << QString()
            << "usr/bin/velquist-mcp";
        QTest::newRow("installed: VelquistMCP")
            << installed << QStringList{"usr/bin/VelquistMCP"} << QStringList() << QString() << "usr/bin/VelquistMCP";
        // In a build tree the order is the other way round, though the running executable has the
        // same name.
        QTest::newRow("build tree: VelquistMCP beside before velquist-mcp")
            << built << QStringList{"build/src/shell/velquist-mcp", "build/src/shell/VelquistMCP"} << QStringList()
            << QString() << "build/src/shell/VelquistMCP";
        QTest::newRow("build tree: velquist-mcp beside")
            << built << QStringList{"build/src/shell/velquist-mcp"} << QStringList() << QString()
            << "build/src/shell/velquist-mcp";
        // A bin folder below the executable's own folder is searched before that folder itself.
        QTest::newRow("other name: bin below its folder comes first")
            << "opt/app/bin/velquist-gui" << QStringList{"opt/app/bin/bin/velquist-mcp", "opt/app/bin/velquist-mcp"}
            << QStringList() << QString() << "opt/app/bin/bin/velquist-mcp";
        // An executable named by the variable wins and is returned as given, with "./" still in
        // it.
        QTest::newRow("variable naming an executable, written verbatim")
            << installed << QStringList{"custom/mcp", "usr/bin/velquist-mcp"} << QStringList() << "custom/./mcp"
            << "custom/./mcp";
        // A variable naming a file that is not executable is passed over for the next candidate.
        QTest::newRow("variable naming a plain file is passed over")
            << installed << QStringList{"usr/bin/VelquistMCP"} << QStringList{"custom/mcp"} << "custom/mcp"
            << "usr/bin/VelquistMCP";
        // A folder is passed over too; with nothing executable anywhere, the result falls back to
        // a path where no file exists.
        QTest::newRow("variable naming a folder is passed over") << installed << QStringList() << QStringList() << "usr"
                                                                 << "usr/bin/velquist-mcp";
        // Files that are not executable do not count, so the fallback path is returned.
        QTest::newRow("nothing executable: inside the prefix")
            << installed << QStringList() << QStringList{"usr/bin/velquist-mcp", "usr/bin/VelquistMCP"} << QString()
            << "usr/bin/velquist-mcp";
        // In a build tree, the fallback is velquist-mcp in the bin folder below the executable's
        // folder, though nothing is there.
        QTest::newRow("nothing at all in a build tree")
            << built << QStringList() << QStringList() << QString() << "build/src/shell/bin/velquist-mcp";
    }

    void findsTheServerExecutable()
    {
        QFETCH(QString, running);
        QFETCH(QStringList, executables);
        QFETCH(QStringList, plainFiles);
        QFETCH(QString, variable);
        QFETCH(QString, expected);

        const QDir root(home());
        // Each file holds a small shell script and gets the given permissions; its folders are
        // created as needed.
        const auto make = [&](const QString &file, QFile::Permissions permissions) {
            return writeBytes(root.filePath(file), "#!/bin/sh\n")
                && QFile::setPermissions(root.filePath(file), permissions);
        };
        const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        // The running executable is made executable for its owner only.
        QVERIFY(make(running, plain | QFile::ExeOwner));
        for (const QString &file : std::as_const(executables))
            QVERIFY(make(file, plain | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        for (const QString &file : std::as_const(plainFiles))
            QVERIFY(make(file, plain));

        // Unsets the variable when the test ends, whichever branch ran.
        const auto restore = qScopeGuard([] { qunsetenv("VELQUIST_MCP_PATH"); });
        if (variable.isNull())
            qunsetenv("VELQUIST_MCP_PATH");
        else
            qputenv("VELQUIST_MCP_PATH", QFile::encodeName(home() + '/' + variable));

        // The expected path is joined to the home, so the whole returned path must match.
        QCOMPARE(MCPAutoConfig::findMCPBinary(root.filePath(running)), home() + '/' + expected);
    }
};

// Builds a main without a GUI application that runs each private slot, once per data row, between
// init and cleanup.
QTEST_GUILESS_MAIN(TestMCPAutoConfig)
#include "tst_mcp_auto_config.moc"
