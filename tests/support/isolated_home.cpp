// SPDX-License-Identifier: MIT
#include "isolated_home.h"

#include <QDir>
#include <QFile>

namespace velquist::testing {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(QByteArray name, const std::optional<QByteArray> &value)
    : m_name(std::move(name))
{
    if (qEnvironmentVariableIsSet(m_name.constData()))
        m_previous = qgetenv(m_name.constData());
    if (value)
        qputenv(m_name.constData(), *value);
    else
        qunsetenv(m_name.constData());
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (m_previous)
        qputenv(m_name.constData(), *m_previous);
    else
        qunsetenv(m_name.constData());
}

IsolatedHome::IsolatedHome(RuntimeDir runtimeDir)
{
    if (!m_dir.isValid())
        return;
    set("HOME", path());
    set("XDG_DATA_HOME", dataHome());
    set("XDG_CONFIG_HOME", configHome());
    set("XDG_CACHE_HOME", cacheHome());
    set("XDG_STATE_HOME", stateHome());
    if (runtimeDir == RuntimeDir::isolated) {
        // Qt only takes a runtime folder that exists and only its owner may enter.
        QDir().mkpath(this->runtimeDir());
        QFile::setPermissions(this->runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        set("XDG_RUNTIME_DIR", this->runtimeDir());
    }
}

IsolatedHome::~IsolatedHome()
{
    // Last set, first restored, so a name set twice ends as it began.
    while (!m_variables.empty())
        m_variables.pop_back();
}

void IsolatedHome::set(const char *name, const QString &value)
{
    m_variables.push_back(std::make_unique<ScopedEnvironmentVariable>(name, QFile::encodeName(value)));
}

} // namespace velquist::testing
