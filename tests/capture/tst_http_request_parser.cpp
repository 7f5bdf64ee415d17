// SPDX-License-Identifier: MIT
#include "capture/http_request_parser.h"

#include <QTest>

using namespace velquist;

Q_DECLARE_METATYPE(velquist::HeaderMap)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

using Status = HTTPRequestCollector::Status;

QByteArray repeated(char c, qsizetype count)
{
    return QByteArray(count, c);
}

} // namespace

class TestHTTPRequestParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesRequests_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<HeaderMap>("headers");
        QTest::addColumn<QString>("body");

        QTest::newRow("plain") << "POST /hook HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi"
                               << "POST"
                               << "/hook" << HeaderMap{{"Host", "x"}, {"Content-Length", "2"}} << "hi";
        QTest::newRow("runs and leading spaces") << "   POST    /hook   HTTP/1.1\r\n\r\n"
                                                 << "POST"
                                                 << "/hook" << HeaderMap{} << "";
        QTest::newRow("no version") << "GET /a"
                                    << "GET"
                                    << "/a" << HeaderMap{} << "";
        QTest::newRow("tab does not separate") << "GET\t/a /b HTTP/1.1\r\n\r\n"
                                               << "GET\t/a"
                                               << "/b" << HeaderMap{} << "";
        QTest::newRow("lower-case method and query kept") << "brew /pot?milk=1&x=%20 HTTP/1.1\r\n\r\n"
                                                          << "brew"
                                                          << "/pot?milk=1&x=%20" << HeaderMap{} << "";
        QTest::newRow("second colon stays in value") << "GET / HTTP/1.1\r\nX-Time: 12:30:01\r\n\r\n"
                                                     << "GET"
                                                     << "/" << HeaderMap{{"X-Time", "12:30:01"}} << "";
        QTest::newRow("line without colon left out") << "GET / HTTP/1.1\r\nno colon here\r\nA: 1\r\n\r\n"
                                                     << "GET"
                                                     << "/" << HeaderMap{{"A", "1"}} << "";
        QTest::newRow("later duplicate wins, case differs") << "GET / HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\nX-A: 3\r\n\r\n"
                                                            << "GET"
                                                            << "/" << HeaderMap{{"X-A", "3"}, {"x-a", "2"}} << "";
        QTest::newRow("blanks trimmed, empty value")
            << QString::fromUtf8("GET / HTTP/1.1\r\n \tX-A\u3000 :\u00a0 v 1\t\r\nX-Empty:\r\nX-Blank:   \r\n\r\n")
            << "GET"
            << "/" << HeaderMap{{"X-A", "v 1"}, {"X-Empty", ""}, {"X-Blank", ""}} << "";
        QTest::newRow("line breaks are not blanks") << "GET / HTTP/1.1\r\nA: \n1\r\r\n\r\n"
                                                    << "GET"
                                                    << "/" << HeaderMap{{"A", "\n1\r"}} << "";
        QTest::newRow("empty name") << "GET / HTTP/1.1\r\n: v\r\n\r\n"
                                    << "GET"
                                    << "/" << HeaderMap{{"", "v"}} << "";
        QTest::newRow("body with blank lines comes out whole") << "POST / HTTP/1.1\r\nA: 1\r\n\r\nx\r\n\r\ny\r\n\r\n"
                                                               << "POST"
                                                               << "/" << HeaderMap{{"A", "1"}} << "x\r\n\r\ny\r\n\r\n";
        QTest::newRow("no blank line: all head") << "POST /a HTTP/1.1\r\nA: 1\r\nB: 2"
                                                 << "POST"
                                                 << "/a" << HeaderMap{{"A", "1"}, {"B", "2"}} << "";
        QTest::newRow("body is unchanged text")
            << QString::fromUtf8("PUT /ü HTTP/1.1\r\n\r\n{\"ä\": \"💡\"}\n") << "PUT" << QString::fromUtf8("/ü")
            << HeaderMap{} << QString::fromUtf8("{\"ä\": \"💡\"}\n");
    }

    void parsesRequests()
    {
        QFETCH(QString, text);
        const auto request = HTTPRequestParser::parse(text);
        QVERIFY(request);
        QTEST(request->method, "method");
        QTEST(request->path, "path");
        QTEST(request->headers, "headers");
        QTEST(request->body, "body");
    }

    void refusesRequestLinesWithoutTwoWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("empty head") << "\r\n\r\nGET / HTTP/1.1";
        QTest::newRow("one word") << "GET\r\nHost: x\r\n\r\n";
        QTest::newRow("one word and spaces") << "  GET   \r\n\r\n";
        QTest::newRow("tab only") << "GET\t/\r\n\r\n";
        QTest::newRow("target on the next line") << "GET\r\n/ HTTP/1.1\r\n\r\n";
    }

    void refusesRequestLinesWithoutTwoWords()
    {
        QFETCH(QString, text);
        QVERIFY(!HTTPRequestParser::parse(text));
    }

    void readsContentLength_data()
    {
        QTest::addColumn<QString>("headerBlock");
        QTest::addColumn<std::optional<qint64>>("length");

        const std::optional<qint64> none;
        QTest::newRow("plain") << "POST / HTTP/1.1\r\nContent-Length: 42" << std::optional<qint64>(42);
        QTest::newRow("any case, blanks around")
            << "POST / HTTP/1.1\r\n \tcOnTeNt-LeNgTh\t :  7 \t" << std::optional<qint64>(7);
        QTest::newRow("first line wins") << "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9"
                                         << std::optional<qint64>(3);
        QTest::newRow("first unparsable line wins")
            << "POST / HTTP/1.1\r\nContent-Length: x\r\nContent-Length: 9" << none;
        QTest::newRow("blank value wins") << "POST / HTTP/1.1\r\nContent-Length:  \r\nContent-Length: 9" << none;
        QTest::newRow("empty value skipped")
            << "POST / HTTP/1.1\r\nContent-Length:\r\nContent-Length: 9" << std::optional<qint64>(9);
        QTest::newRow("leading colons passed over")
            << "POST / HTTP/1.1\r\n::Content-Length: 5" << std::optional<qint64>(5);
        QTest::newRow("request line takes part")
            << "content-length: 11\r\nContent-Length: 5" << std::optional<qint64>(11);
        QTest::newRow("request line decides") << "Content-Length: 11 HTTP/1.1\r\nContent-Length: 5" << none;
        QTest::newRow("letters") << "POST / HTTP/1.1\r\nContent-Length: 12abc" << none;
        QTest::newRow("plus sign") << "POST / HTTP/1.1\r\nContent-Length: +12" << std::optional<qint64>(12);
        QTest::newRow("negative") << "POST / HTTP/1.1\r\nContent-Length: -3" << std::optional<qint64>(-3);
        QTest::newRow("sign alone") << "POST / HTTP/1.1\r\nContent-Length: -" << none;
        QTest::newRow("inner space") << "POST / HTTP/1.1\r\nContent-Length: 1 2" << none;
        QTest::newRow("largest") << "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807"
                                 << std::optional<qint64>(std::numeric_limits<qint64>::max());
        QTest::newRow("smallest") << "POST / HTTP/1.1\r\nContent-Length: -9223372036854775808"
                                  << std::optional<qint64>(std::numeric_limits<qint64>::min());
        QTest::newRow("out of range") << "POST / HTTP/1.1\r\nContent-Length: 9223372036854775808" << none;
        QTest::newRow("second colon") << "POST / HTTP/1.1\r\nContent-Length::5" << none;
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("POST / HTTP/1.1\r\nContent-Length: ٤") << none;
        QTest::newRow("none") << "POST / HTTP/1.1\r\nHost: x" << none;
        QTest::newRow("similar name") << "POST / HTTP/1.1\r\nContent-Lengths: 5\r\nX-Content-Length: 6" << none;
    }

    void readsContentLength()
    {
        QFETCH(QString, headerBlock);
        QTEST(HTTPRequestParser::contentLength(headerBlock), "length");
    }

    // The same bytes in any split into reads give the same decisions.
    void collectsAcrossReads_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<QList<int>>("statuses");

        const QList<int> needMoreThenComplete{int(Status::needMore), int(Status::complete)};
        QTest::newRow("terminator split over reads")
            << QList<QByteArray>{"GET /a HTTP/1.1\r\n\r", "\n"} << false << needMoreThenComplete;
        QTest::newRow("terminator split in three")
            << QList<QByteArray>{"GET /a HTTP/1.1\r", "\n\r", "\n"} << false
            << QList<int>{int(Status::needMore), int(Status::needMore), int(Status::complete)};
        QTest::newRow("body awaited") << QList<QByteArray>{"POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", "cde"}
                                      << false << needMoreThenComplete;
        QTest::newRow("last body byte alone")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", "c"} << false
            << needMoreThenComplete;
        QTest::newRow("headers and body in pieces")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nConte", "nt-Length: 3\r\n", "\r\n", "a", "bc"} << false
            << QList<int>{int(Status::needMore), int(Status::needMore), int(Status::needMore), int(Status::needMore),
                          int(Status::complete)};
        QTest::newRow("bytes beyond the length")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\nabc"} << false
            << QList<int>{int(Status::complete)};
        QTest::newRow("no length: done at the terminator")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"} << false
            << QList<int>{int(Status::complete)};
        QTest::newRow("letters in the length") << QList<QByteArray>{"POST /a HTTP/1.1\r\nContent-Length: 1O\r\n\r\n"}
                                               << false << QList<int>{int(Status::complete)};
        QTest::newRow("header block not UTF-8")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nX: \xff\r\nContent-Length: 9\r\n\r\n"} << false
            << QList<int>{int(Status::complete)};
        QTest::newRow("peer finished short of the length")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + repeated('x', 40), ""} << true
            << needMoreThenComplete;
        QTest::newRow("peer finished before the terminator")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nHost:", ""} << true
            << QList<int>{int(Status::needMore), int(Status::incomplete)};
    }

    void collectsAcrossReads()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(bool, finishes);
        QFETCH(QList<int>, statuses);

        HTTPRequestCollector collector;
        QByteArray all;
        for (qsizetype i = 0; i < reads.size(); ++i) {
            all += reads[i];
            const bool last = i == reads.size() - 1;
            QCOMPARE(int(collector.add(reads[i], last && finishes)), statuses[i]);
        }
        QCOMPARE(collector.bytes(), all);
    }

    void capsTheRequestSize_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("status");
        const qsizetype cap = HTTPRequestCollector::maxRequestSize;
        QTest::newRow("cap - 1") << cap - 1 << int(Status::complete);
        QTest::newRow("cap") << cap << int(Status::complete);
        QTest::newRow("cap + 1") << cap + 1 << int(Status::tooLarge);
    }

    void capsTheRequestSize()
    {
        QFETCH(qsizetype, size);
        const QByteArray head = "POST /a HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n";
        const QByteArray request = head + repeated('x', size - head.size());

        HTTPRequestCollector collector;
        Status status = Status::needMore;
        for (qsizetype at = 0; at < request.size(); at += HTTPRequestCollector::maxReadSize) {
            QCOMPARE(status, Status::needMore);
            const QByteArrayView read =
                QByteArrayView(request).sliced(at).first(qMin(HTTPRequestCollector::maxReadSize, request.size() - at));
            status = collector.add(read, false);
        }
        if (status == Status::needMore) // the announced length is never reached
            status = collector.add({}, true);
        QTEST(int(status), "status");
    }
};

QTEST_GUILESS_MAIN(TestHTTPRequestParser)
#include "tst_http_request_parser.moc"
