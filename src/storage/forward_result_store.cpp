// SPDX-License-Identifier: MIT
#include "storage/forward_result_store.h"

#include "core/character_cut.h"
#include "storage/queries.h"

namespace velquist {

StoredForwardResult StoredForwardResult::of(qint64 status, const QString &responseBody,
                                            const HeaderMap &responseHeaders)
{
    StoredForwardResult stored;
    stored.status = status;
    // firstCharacters keeps at most kResponseCharacters characters, so a longer response body
    // loses its tail here.
    stored.body = firstCharacters(responseBody, kResponseCharacters);
    const QString json = encodeHeaderJSON(responseHeaders);
    // An empty encoding leaves `headers` unset instead of storing an empty string.
    if (!json.isEmpty())
        stored.headers = json;
    return stored;
}

namespace queries {

void storeForwardResult(Connection &db, qint64 payloadId, const StoredForwardResult &result)
{
    // The cut and the encoding already happened in of(), so this only hands the three values to
    // the update.
    updateForwardResult(db, payloadId, result.status, result.body, result.headers);
}

} // namespace queries

} // namespace velquist
