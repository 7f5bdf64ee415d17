// SPDX-License-Identifier: MIT
#pragma once

#include "storage/database_pool.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace velquist {

// Applies named migrations once each, in registration order, and records
// their identifiers in a bookkeeping table. Each migration runs in its own
// transaction with foreign keys off and a full foreign-key check before the
// commit; a failing one is rolled back alone and its error ends the run.
class DatabaseMigrator
{
public:
    using Migrate = std::function<void(Connection &)>;

    void registerMigration(QString identifier, Migrate migrate);
    // Both return how many migrations ran.
    int migrate(DatabasePool &pool) const;
    // Stops after `lastIdentifier` (tests build older schemas with it).
    int migrate(DatabasePool &pool, const QString &lastIdentifier) const;

    static QStringList appliedIdentifiers(DatabasePool &pool);

private:
    std::vector<std::pair<QString, Migrate>> m_migrations;
};

// The schema's migrations, "v1" to "v6". "v5" and "v6" serve the payload list and
// search (see database_migrator.cpp); both programs read every schema from "v4" on.
DatabaseMigrator velquistMigrator();

} // namespace velquist
