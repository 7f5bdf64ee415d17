// SPDX-License-Identifier: MIT
#include "core/json_highlight.h"

#include <QTest>

using namespace velquist;

namespace {

// One letter per character: . plain, k key, s string, n number, b boolean, 0 null.
QString roleMap(const QString &text)
{
    QString map(text.size(), QLatin1Char('.'));
    for (const JsonRoleRange &range : highlightJSON(text)) {
        const QChar letter = QStringLiteral(".ksnb0").at(int(range.role));
        for (qsizetype i = range.start; i < range.start + range.length; ++i)
            map[i] = letter;
    }
    return map;
}

} // namespace

class TestJsonHighlight : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("roles");

        QTest::newRow("key without colon") << R"({"a" : 1})"
                                           << R"(.kkkk..n.)";
        QTest::newRow("string value") << R"({"a":"b"})"
                                      << R"(.kkk.sss.)";
        QTest::newRow("escaped quote") << "[\"a\\\"b\"]"
                                       << R"(.ssssss.)";
        QTest::newRow("value followed by colon is a key") << R"(["x": 1])"
                                                          << R"(.kkk..n.)";
        QTest::newRow("number at the end stays plain") << "[1, 2"
                                                       << ".n...";
        QTest::newRow("number before newline") << "[1, 2\n"
                                               << ".n..n.";
        QTest::newRow("number forms") << "[-1.5e+3,0]"
                                      << ".nnnnnnn.n.";
        QTest::newRow("true inside a string") << R"(["it is true"])"
                                              << R"(.sssssssbbbbs.)";
        QTest::newRow("booleans and null") << "[true,false,null]"
                                           << ".bbbb.bbbbb.0000.";
        QTest::newRow("whole words only") << "[nullx, untrue]"
                                          << "...............";
        QTest::newRow("not JSON") << "a=1 & b"
                                  << ".......";
        // Digits, spaces and letters beyond ASCII count as such.
        QTest::newRow("arabic-indic digit") << QStringLiteral("[1,\u0663]") << ".n.n.";
        QTest::newRow("no-break spaces") << QStringLiteral("[\u00a012\u00a0]") << "..nn..";
        QTest::newRow("letter before a keyword") << QStringLiteral("[\u00e9true, \u00e9null]") << "..............";
    }

    void passes()
    {
        QFETCH(QString, text);
        QFETCH(QString, roles);
        QCOMPARE(roleMap(text), roles);
    }
};

QTEST_GUILESS_MAIN(TestJsonHighlight)
#include "tst_json_highlight.moc"
