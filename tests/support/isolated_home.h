// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace velquist::testing {

// Sets an environment variable (or unsets it, given no value) and puts back
// what was there before when it goes out of scope.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(QByteArray name, const std::optional<QByteArray> &value);
    ~ScopedEnvironmentVariable();

    ScopedEnvironmentVariable(const ScopedEnvironmentVariable &) = delete;
    ScopedEnvironmentVariable &operator=(const ScopedEnvironmentVariable &) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_previous;
};

// A temporary folder as HOME, with XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and XDG_STATE_HOME in it, so nothing a test runs touches a
// real user's files; optionally XDG_RUNTIME_DIR too. Create it before anything
// asks QStandardPaths or QSettings, which fix their folders at first use. The
// previous values come back when it goes away.
class IsolatedHome
{
public:
    enum class RuntimeDir {
        inherited,
        isolated, // a private (0700) folder in the home
    };

    explicit IsolatedHome(RuntimeDir runtimeDir = RuntimeDir::inherited);
    ~IsolatedHome();

    IsolatedHome(const IsolatedHome &) = delete;
    IsolatedHome &operator=(const IsolatedHome &) = delete;

    // False when the folder could not be made; nothing is set then.
    bool isValid() const { return m_dir.isValid(); }
    // HOME itself.
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    QString dataHome() const { return filePath(QStringLiteral("data")); }
    QString configHome() const { return filePath(QStringLiteral("config")); }
    QString cacheHome() const { return filePath(QStringLiteral("cache")); }
    QString stateHome() const { return filePath(QStringLiteral("state")); }
    QString runtimeDir() const { return filePath(QStringLiteral("run")); }

private:
    void set(const char *name, const QString &value);

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<ScopedEnvironmentVariable>> m_variables;
};

} // namespace velquist::testing
