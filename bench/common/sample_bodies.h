// SPDX-License-Identifier: MIT
#pragma once

// Bodies the benchmarks seed their databases with.

#include <QString>

// A JSON event of about 1 KB, numbered `i`; every third one is "invoice.paid".
inline QString kilobyteBody(int i)
{
    QString body = QStringLiteral(R"({"id":"evt_%1","type":"%2","data":{"object":{"amount":%3,"note":")")
                       .arg(i)
                       .arg(i % 3 == 0 ? "invoice.paid" : "charge.succeeded")
                       .arg(i * 7);
    while (body.size() < 1000)
        body += QStringLiteral("lorem ipsum ");
    return body + QStringLiteral("\"}}}");
}
