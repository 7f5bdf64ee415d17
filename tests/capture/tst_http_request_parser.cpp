// SPDX-License-Identifier: MIT
#include "capture/http_request_parser.h"

#include <QTest>

using namespace velquist;

// Registers HeaderMap with Qt's meta-type system, so it can be a QTest data column in
// parsesRequests_data and be compared by QTEST in parsesRequests.
Q_DECLARE_METATYPE(velquist::HeaderMap)

namespace {

using Status = HTTPRequestCollector::Status;

// Builds a run of `count` copies of `c`. It pads bodies and chunk extensions to exact sizes, e.g.
// repeated('e', 4094) after "1;" makes a size line of exactly 4096 bytes before its CRLF.
QByteArray repeated(char c, qsizetype count)
{
    return QByteArray(count, c);
}

} // namespace

// Covers three entry points. HTTPRequestParser::parse splits one whole request text,
// HTTPRequestParser::framing decides from a header block how the body is delimited, and
// HTTPRequestCollector gathers raw bytes over reads into one stored request. Each data-driven slot
// has a _data companion that fills a table, and QTest runs the slot once per row.
class TestHTTPRequestParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows for parse(). The full request text goes in; the method, path, headers and body it must
    // yield are the other columns. The rows pin down how the request line splits, how header lines
    // are trimmed, dropped or overwritten, and where the body starts.
    void parsesRequests_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<HeaderMap>("headers");
        QTest::addColumn<QString>("body");

        // The expected HeaderMap lists Content-Length beside Host, so parse() keeps it as an
        // ordinary header in the map. The body is the text after the blank line, "hi".
        QTest::newRow("plain") << "POST /hook HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi"
                               << "POST"
                               << "/hook" << HeaderMap{{"Host", "x"}, {"Content-Length", "2"}} << "hi";
        // Leading spaces and runs of spaces do not create empty words: the first two words are
        // still "POST" and "/hook".
        QTest::newRow("runs and leading spaces") << "   POST    /hook   HTTP/1.1\r\n\r\n"
                                                 << "POST"
                                                 << "/hook" << HeaderMap{} << "";
        // Two words are enough. A line with no version and no CRLF at all still parses, with no
        // headers and an empty body.
        QTest::newRow("no version") << "GET /a"
                                    << "GET"
                                    << "/a" << HeaderMap{} << "";
        // Only the space character separates words. The tab stays inside the first word, so the
        // method is "GET\t/a" and the path is "/b".
        QTest::newRow("tab does not separate") << "GET\t/a /b HTTP/1.1\r\n\r\n"
                                               << "GET\t/a"
                                               << "/b" << HeaderMap{} << "";
        // The method is kept as written, lower case and not a standard verb. The path keeps its
        // query and its percent escape undecoded.
        QTest::newRow("lower-case method and query kept") << "brew /pot?milk=1&x=%20 HTTP/1.1\r\n\r\n"
                                                          << "brew"
                                                          << "/pot?milk=1&x=%20" << HeaderMap{} << "";
        // A header splits at its first colon only, so every later colon stays in the value
        // "12:30:01".
        QTest::newRow("second colon stays in value") << "GET / HTTP/1.1\r\nX-Time: 12:30:01\r\n\r\n"
                                                     << "GET"
                                                     << "/" << HeaderMap{{"X-Time", "12:30:01"}} << "";
        // A header line without a colon is left out rather than failing the parse; the following
        // "A: 1" is still read.
        QTest::newRow("line without colon left out") << "GET / HTTP/1.1\r\nno colon here\r\nA: 1\r\n\r\n"
                                                     << "GET"
                                                     << "/" << HeaderMap{{"A", "1"}} << "";
        // Names are compared case-sensitively, so "X-A" and "x-a" are separate keys. For equal
        // names the later line overwrites the earlier one: 3 replaces 1.
        QTest::newRow("later duplicate wins, case differs") << "GET / HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\nX-A: 3\r\n\r\n"
                                                            << "GET"
                                                            << "/" << HeaderMap{{"X-A", "3"}, {"x-a", "2"}} << "";
        QTest::newRow("blanks trimmed, empty value")
            << QString::fromUtf8("GET / HTTP/1.1\r\n \tX-A\u3000 :\u00a0 v 1\t\r\nX-Empty:\r\nX-Blank:   \r\n\r\n")
            << "GET"
            << "/" << HeaderMap{{"X-A", "v 1"}, {"X-Empty", ""}, {"X-Blank", ""}} << "";
        // Only CRLF ends a header line. A lone LF and a lone CR inside the value are neither line
        // breaks nor blanks, so the value is "\n1\r" untrimmed.
        QTest::newRow("line breaks are not blanks") << "GET / HTTP/1.1\r\nA: \n1\r\r\n\r\n"
                                                    << "GET"
                                                    << "/" << HeaderMap{{"A", "\n1\r"}} << "";
        // A line that starts with the colon gives the empty name "" as a key, not a dropped line.
        QTest::newRow("empty name") << "GET / HTTP/1.1\r\n: v\r\n\r\n"
                                    << "GET"
                                    << "/" << HeaderMap{{"", "v"}} << "";
        // The head ends at the first blank line. Every later CRLF, blank lines and the trailing
        // pair included, is body, returned whole.
        QTest::newRow("body with blank lines comes out whole") << "POST / HTTP/1.1\r\nA: 1\r\n\r\nx\r\n\r\ny\r\n\r\n"
                                                               << "POST"
                                                               << "/" << HeaderMap{{"A", "1"}} << "x\r\n\r\ny\r\n\r\n";
        // Without a blank line the whole text is head. The last header "B: 2" has no CRLF and is
        // still read, and the body is empty.
        QTest::newRow("no blank line: all head") << "POST /a HTTP/1.1\r\nA: 1\r\nB: 2"
                                                 << "POST"
                                                 << "/a" << HeaderMap{{"A", "1"}, {"B", "2"}} << "";
        // Non-ASCII characters in the path and the body pass through unchanged, with no escaping
        // or normalisation.
        QTest::newRow("body is unchanged text")
            << QString::fromUtf8("PUT /ü HTTP/1.1\r\n\r\n{\"ä\": \"💡\"}\n") << "PUT" << QString::fromUtf8("/ü")
            << HeaderMap{} << QString::fromUtf8("{\"ä\": \"💡\"}\n");
    }

    // parse()'s result tests false when the text is refused. Each row here must parse, and then
    // every field is compared with its column.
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

    // Rows parse() must refuse because the first line of the head does not hold two
    // space-separated words.
    void refusesRequestLinesWithoutTwoWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        // The head's first line is empty. A request line that comes after the blank line is body,
        // so it does not rescue the request.
        QTest::newRow("empty head") << "\r\n\r\nGET / HTTP/1.1";
        QTest::newRow("one word") << "GET\r\nHost: x\r\n\r\n";
        QTest::newRow("one word and spaces") << "  GET   \r\n\r\n";
        // As in the tab row of parsesRequests_data, the tab joins "GET\t/" into one word, so the
        // line has only one word and is refused.
        QTest::newRow("tab only") << "GET\t/\r\n\r\n";
        // Words come from the first line only. "/ HTTP/1.1" on the next line is a header line, not
        // the target.
        QTest::newRow("target on the next line") << "GET\r\n/ HTTP/1.1\r\n\r\n";
    }

    void refusesRequestLinesWithoutTwoWords()
    {
        QFETCH(QString, text);
        QVERIFY(!HTTPRequestParser::parse(text));
    }

    // Rows for framing(). It reads a header block without its terminating blank line and decides
    // how the body ends: none, by length, chunked or invalid. It also decides whether an interim
    // 100 Continue is due and whether the connection may stay open. Enum values are stored as int
    // so QTest can carry them in a column.
    void readsFraming_data()
    {
        QTest::addColumn<QString>("headerBlock");
        QTest::addColumn<int>("body");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("expectsContinue");
        QTest::addColumn<bool>("persistent");

        const int none = int(RequestFraming::Body::none);
        const int length = int(RequestFraming::Body::length);
        const int chunked = int(RequestFraming::Body::chunked);
        const int invalid = int(RequestFraming::Body::invalid);
        // Neither Content-Length nor Transfer-Encoding means no body. An HTTP/1.1 request without
        // Connection: close is persistent.
        QTest::newRow("no body") << "GET / HTTP/1.1\r\nHost: x" << none << qint64(0) << false << true;
        QTest::newRow("length") << "POST / HTTP/1.1\r\nContent-Length: 42" << length << qint64(42) << false << true;
        // Header names match in any case, and spaces and tabs around the name and the value are
        // ignored: 7 is read from " 7 \t".
        QTest::newRow("any case, blanks around")
            << "POST / HTTP/1.1\r\n \tcOnTeNt-LeNgTh\t :  7 \t" << length << qint64(7) << false << true;
        // Repeated Content-Length values are accepted when they are all equal, whether they come
        // in one comma list or on separate lines.
        QTest::newRow("equal lengths agree")
            << "POST / HTTP/1.1\r\nContent-Length: 3, 3\r\nContent-Length: 3" << length << qint64(3) << false << true;
        // Differing lengths leave the end of the body unknown. The framing is invalid, the length
        // is 0, and the connection is not kept.
        QTest::newRow("lengths that differ")
            << "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9" << invalid << qint64(0) << false << false;
        QTest::newRow("letters") << "POST / HTTP/1.1\r\nContent-Length: 12abc" << invalid << qint64(0) << false
                                 << false;
        QTest::newRow("sign") << "POST / HTTP/1.1\r\nContent-Length: +12" << invalid << qint64(0) << false << false;
        QTest::newRow("negative") << "POST / HTTP/1.1\r\nContent-Length: -3" << invalid << qint64(0) << false << false;
        QTest::newRow("empty") << "POST / HTTP/1.1\r\nContent-Length:" << invalid << qint64(0) << false << false;
        // 9223372036854775808 is 2^63, one past the largest qint64, so it is refused rather than
        // wrapped to a negative or smaller number.
        QTest::newRow("out of range") << "POST / HTTP/1.1\r\nContent-Length: 9223372036854775808" << invalid
                                      << qint64(0) << false << false;
        // Only ASCII digits count. A digit from another script is refused although Unicode calls
        // it a digit.
        QTest::newRow("arabic-indic digits")
            << QString::fromUtf8("POST / HTTP/1.1\r\nContent-Length: ٤") << invalid << qint64(0) << false << false;
        // The name must match exactly. "Content-Lengths" and "X-Content-Length" are ignored, and
        // the request has no body.
        QTest::newRow("similar names") << "POST / HTTP/1.1\r\nContent-Lengths: 5\r\nX-Content-Length: 6" << none
                                       << qint64(0) << false << true;
        // The coding name matches in any case: "Chunked" counts as chunked.
        QTest::newRow("chunked") << "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked" << chunked << qint64(0) << false
                                 << true;
        // Codings from several Transfer-Encoding lines are read as one list. Here chunked is the
        // last one, so it decides the framing.
        QTest::newRow("chunked last of several codings")
            << "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked" << chunked << qint64(0)
            << false << true;
        // Chunked must be the final coding. A coding after it makes the framing invalid and the
        // connection is closed.
        QTest::newRow("a coding after chunked")
            << "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip" << invalid << qint64(0) << false << false;
        // Chunked applied twice is refused as invalid.
        QTest::newRow("chunked twice") << "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked" << invalid
                                       << qint64(0) << false << false;
        // With both headers present, chunked decides and the announced 4 is ignored (length 0).
        // Persistent turns false, so the connection closes after this request.
        QTest::newRow("chunked beside a length: chunked decides, then close")
            << "POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked" << chunked << qint64(0) << false
            << false;
        // Expect: 100-continue in HTTP/1.1 asks for an interim reply. The value matches in any
        // case, and the body is still framed by its length.
        QTest::newRow("expect") << "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1" << length << qint64(1)
                                << true << true;
        // In HTTP/1.0 the expectation is not honoured. Without a Connection header the connection
        // is not persistent either.
        QTest::newRow("expect, HTTP/1.0")
            << "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1" << length << qint64(1) << false << false;
        // Connection is read as a list: a "close" token anywhere in it, in any case, turns
        // persistence off despite keep-alive.
        QTest::newRow("connection close")
            << "GET / HTTP/1.1\r\nConnection: keep-alive, Close" << none << qint64(0) << false << false;
        // A request line without a version is not treated as HTTP/1.1, so even without Connection:
        // close the connection is not kept.
        QTest::newRow("no version") << "GET /" << none << qint64(0) << false << false;
    }

    void readsFraming()
    {
        QFETCH(QString, headerBlock);
        const RequestFraming framing = HTTPRequestParser::framing(headerBlock);
        QTEST(int(framing.body), "body");
        QTEST(framing.length, "length");
        QTEST(framing.expectsContinue, "expectsContinue");
        QTEST(framing.persistent, "persistent");
    }

    // What a sequence of reads decides, and once complete, the request's
    // bytes as stored and the bytes left for the next one.
    void collectsAcrossReads_data()
    {
        // Each entry is one add() call. Only the last one is flagged as the peer's end of sending,
        // and only when `finishes` is set.
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QByteArray>("request"); // once complete
        // What stays in the collector after takeRequest(): the start of the next request, or
        // nothing.
        QTest::addColumn<QByteArray>("rest");

        const int more = int(Status::needMore);
        const int complete = int(Status::complete);
        const int incomplete = int(Status::incomplete);
        const int malformed = int(Status::malformed);
        const int tooLarge = int(Status::tooLarge);
        // The CRLFCRLF terminator straddles two reads. The collector keeps the lone "\r" and
        // completes on the "\n".
        QTest::newRow("terminator split over reads")
            << QList<QByteArray>{"GET /a HTTP/1.1\r\n\r", "\n"} << false << QList<int>{more, complete}
            << QByteArray("GET /a HTTP/1.1\r\n\r\n") << QByteArray();
        // The header name itself is split mid-word. Every read before the third body byte yields
        // needMore, and "bc" then completes the 3-byte body.
        QTest::newRow("headers and body in pieces")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nConte", "nt-Length: 3\r\n", "\r\n", "a", "bc"} << false
            << QList<int>{more, more, more, more, complete}
            << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc") << QByteArray();
        // Content-Length 1 takes only "a". The leftover "bc" stays in bytes() for the next request
        // instead of being stored.
        QTest::newRow("bytes beyond the length stay for the next request")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\nabc"} << false << QList<int>{complete}
            << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\na") << QByteArray("bc");
        // Without Content-Length or chunked coding the request ends with its head. "hello" is left
        // over, not taken as a body.
        QTest::newRow("no framing: no body")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\n\r\nhello"} << false << QList<int>{complete}
            << QByteArray("POST /a HTTP/1.1\r\n\r\n") << QByteArray("hello");
        // The stored request is the head as sent plus the decoded body: sizes 5 and 6 give "hello"
        // and " world". The extension with its quoted ";", the zero chunk and the X-Sig trailer
        // are all dropped. "GET /b" remains for the next request.
        QTest::newRow("chunked, decoded; the next request stays")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
                                 "lo\r\n6;x=\"a;b\"\r\n world\r\n0\r\nX-Sig: 1\r\n\r\nGET /b"}
            << false << QList<int>{more, complete}
            << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nhello world") << QByteArray("GET /b");
        // An empty last read with `finishes` set means the peer stopped sending. The zero-size
        // chunk never came, so the verdict is incomplete, with nothing to take.
        QTest::newRow("chunked, peer finished before the last chunk")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", ""} << true
            << QList<int>{more, incomplete} << QByteArray() << QByteArray();
        // "1O" ends in a letter, so the length is not a number and the request is malformed as
        // soon as its head is in.
        QTest::newRow("letters in the length") << QList<QByteArray>{"POST /a HTTP/1.1\r\nContent-Length: 1O\r\n\r\n"}
                                               << false << QList<int>{malformed} << QByteArray() << QByteArray();
        // The header block is checked as UTF-8 once it is complete. It is malformed at once,
        // without waiting for the 9 announced body bytes.
        QTest::newRow("header block not UTF-8")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nX: \xff\r\nContent-Length: 9\r\n\r\n"} << false
            << QList<int>{malformed} << QByteArray() << QByteArray();
        // Only 40 of 100 announced bytes came before the peer finished, so the verdict is
        // incomplete.
        QTest::newRow("peer finished short of the length")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + repeated('x', 40), ""} << true
            << QList<int>{more, incomplete} << QByteArray() << QByteArray();
        QTest::newRow("peer finished before the terminator")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nHost:", ""} << true << QList<int>{more, incomplete}
            << QByteArray() << QByteArray();
        // The head plus 10485760 announced body bytes exceeds maxRequestSize. tooLarge is returned
        // as the head completes, before any body byte.
        QTest::newRow("announced length over the cap, refused at once")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nContent-Length: 10485760\r\n\r\n"} << false
            << QList<int>{tooLarge} << QByteArray() << QByteArray();
        // "5;" plus 4100 extension bytes is longer than a size line may be. It is malformed before
        // its CRLF ever arrives.
        QTest::newRow("chunk size line too long")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;" + repeated('e', 4100)}
            << false << QList<int>{malformed} << QByteArray() << QByteArray();
        // "1;" plus 4094 bytes makes a 4096-byte size line, which is accepted. Its 1-byte chunk
        // "x" and the zero chunk then complete the request.
        QTest::newRow("chunk size line as long as allowed")
            << QList<QByteArray>{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + repeated('e', 4094),
                                 "\r\nx\r\n0\r\n\r\n"}
            << false << QList<int>{more, complete}
            << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nx") << QByteArray();
    }

    // Compares every add() status with the expected list, in order. Only when the last one is
    // complete are the stored request and the leftover checked.
    void collectsAcrossReads()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(bool, finishes);
        QFETCH(QList<int>, statuses);

        HTTPRequestCollector collector;
        for (qsizetype i = 0; i < reads.size(); ++i) {
            // `last && finishes` makes only the final read tell the collector that the peer has
            // stopped sending.
            const bool last = i == reads.size() - 1;
            QCOMPARE(int(collector.add(reads[i], last && finishes)), statuses[i]);
        }
        if (statuses.last() == int(Status::complete)) {
            QTEST(collector.takeRequest(), "request");
            QTEST(collector.bytes(), "rest");
        }
    }

    // Chunk framing split over reads at every byte, once and twice: the
    // same verdict, the same decoded request, the same bytes left over.
    void decodesChunksSplitAnywhere_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("rest");

        const QByteArray head = "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Size A is 10 bytes, "0123456789". Size 1 then takes "\r" as data, and the CRLF after it
        // ends that chunk, so the decoded body is "0123456789\r". The trailers T and U are
        // dropped, and "GET" is left over.
        QTest::newRow("sizes, extensions, trailers, next request")
            << head + "A;n=v\r\n0123456789\r\n1\r\n\r\r\n0\r\nT: 1\r\nU:2\r\n\r\nGET" << int(Status::complete)
            << head + "0123456789\r" << QByteArray("GET");
        // Hex digits match in either case and leading zeros are allowed. 000B is 11, the length of
        // "hello world", and "00" is the zero chunk.
        QTest::newRow("upper-case hex and leading zeros")
            << head + "000B\r\nhello world\r\n00\r\n\r\n"
            << int(Status::complete) << head + "hello world" << QByteArray();
        // Adds a row that must fail with `status`. No decoded request and no leftover are
        // expected.
        const auto refused = [&](const char *name, const QByteArray &body, Status status) {
            QTest::newRow(name) << head + body << int(status) << QByteArray() << QByteArray();
        };
        refused("size not hexadecimal", "zz\r\nhello\r\n0\r\n\r\n", Status::malformed);
        refused("negative size", "-5\r\nhello\r\n0\r\n\r\n", Status::malformed);
        refused("empty size line", "\r\nhello\r\n0\r\n\r\n", Status::malformed);
        refused("space inside the size", "5 5\r\nhello\r\n0\r\n\r\n", Status::malformed);
        // A chunk size line must end with CRLF. A bare LF makes the whole request malformed.
        refused("size line ended by a bare LF", "5\nhello\r\n0\r\n\r\n", Status::malformed);
        // "hello!" is six bytes against size 5. The byte after the data must begin a CRLF, so "!"
        // is malformed.
        refused("chunk longer than its size", "5\r\nhello!\r\n0\r\n\r\n", Status::malformed);
        refused("control character in an extension", "5;a\x01\r\nhello\r\n0\r\n\r\n", Status::malformed);
        // A00001 hex is 10485761, over the cap on its own. tooLarge is returned after the size
        // line, before the chunk's data arrives.
        refused("size past the cap", "A00001\r\nx", Status::tooLarge);
        // Eighteen hex digits do not fit in 64 bits. The overflow is reported as tooLarge, not as
        // malformed.
        refused("size past 64 bits", "100000000000000005\r\nhello\r\n0\r\n\r\n", Status::tooLarge);
    }

    void decodesChunksSplitAnywhere()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, status);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, rest);
        // The verdict after the whole stream, read in the given pieces.
        const auto verdict = [&](const QList<QByteArrayView> &reads, QByteArray &decoded, QByteArray &left) {
            HTTPRequestCollector collector;
            Status last = Status::needMore;
            // Stops feeding at the first verdict, so pieces after it are never given to the
            // collector.
            for (const QByteArrayView read : reads) {
                last = collector.add(read, false);
                if (last != Status::needMore)
                    break;
            }
            if (last == Status::complete) {
                decoded = collector.takeRequest();
                left = collector.bytes();
            }
            return int(last);
        };
        const QByteArrayView all(stream);
        // Tries every first cut from 0 to the end, and second cuts from it in steps of size/16 (at
        // least 1). That is up to about 17 second cuts per first cut. Cuts at an end or at the
        // same place give empty pieces, so add() also sees empty reads.
        for (qsizetype first = 0; first <= all.size(); ++first) {
            for (qsizetype second = first; second <= all.size(); second += qMax<qsizetype>(1, all.size() / 16)) {
                QByteArray decoded;
                QByteArray left;
                const int got =
                    verdict({all.first(first), all.sliced(first, second - first), all.sliced(second)}, decoded, left);
                const QByteArray where = QByteArray::number(first) + "/" + QByteArray::number(second);
                QVERIFY2(got == status, where.constData());
                if (status == int(Status::complete)) {
                    QVERIFY2(decoded == request, where.constData());
                    // The next request may have been cut off by the split.
                    QVERIFY2(rest.startsWith(left) || left == rest, where.constData());
                }
            }
        }
        QByteArray decoded;
        QByteArray left;
        // Fed whole, the leftover must equal `rest` exactly. In the split loop a cut could end the
        // stream mid-leftover, so it was checked only as a prefix there.
        QCOMPARE(verdict({all}, decoded, left), status);
        QCOMPARE(left, rest);
    }

    // The cap counts the request as stored: the header block and the body,
    // decoded when chunked. An announced length is refused before its body.
    void capsTheRequestSize_data()
    {
        // `size` is the stored request size aimed for, head plus decoded body. Each framing is
        // tried one below the cap, at it and one above it.
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("status");
        const qsizetype cap = HTTPRequestCollector::maxRequestSize;
        for (const bool chunked : {false, true}) {
            const char *kind = chunked ? "chunked" : "length";
            QTest::addRow("%s, cap - 1", kind) << chunked << cap - 1 << int(Status::complete);
            QTest::addRow("%s, cap", kind) << chunked << cap << int(Status::complete);
            QTest::addRow("%s, cap + 1", kind) << chunked << cap + 1 << int(Status::tooLarge);
        }
    }

    void capsTheRequestSize()
    {
        QFETCH(bool, chunked);
        QFETCH(qsizetype, size);
        QFETCH(int, status);
        QByteArray head = "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (!chunked) {
            // The announced length makes the request exactly `size` bytes.
            const QByteArray start = "POST /a HTTP/1.1\r\nContent-Length: ";
            // The length's own digits are part of the head, so each digit count is tried until the
            // number computed fits it. With size 10485760 and the 34-byte start, 8 digits give
            // 10485760 - 34 - 4 - 8 = 10485714, which has 8 digits: head 46 bytes plus body
            // 10485714 is exactly the size.
            for (qsizetype digits = 1; digits < 20; ++digits) {
                const QByteArray length = QByteArray::number(size - start.size() - 4 - digits);
                if (length.size() == digits) {
                    head = start + length + "\r\n\r\n";
                    break;
                }
            }
        }
        // For chunked requests only the fixed head and the decoded data are stored. Sizes, CRLFs
        // and the zero chunk cost extra wire bytes but are not part of `size`.
        const qsizetype bodySize = size - head.size();
        QByteArray stream = head;
        if (chunked) {
            // Chunks of 64 KiB, then the rest.
            for (qsizetype left = bodySize; left > 0; left -= 65536) {
                const qsizetype chunk = qMin<qsizetype>(left, 65536);
                // The chunk size is written in hex as the wire format needs: 65536 becomes
                // "10000".
                stream += QByteArray::number(chunk, 16) + "\r\n" + repeated('x', chunk) + "\r\n";
            }
            stream += "0\r\n\r\n";
        } else {
            stream += repeated('x', bodySize);
        }
        HTTPRequestCollector collector;
        Status got = Status::needMore;
        // Feeds at most maxReadSize bytes per add(), as one socket read would, and stops at the
        // first verdict other than needMore.
        for (qsizetype at = 0; at < stream.size() && got == Status::needMore; at += HTTPRequestCollector::maxReadSize)
            got = collector.add(
                QByteArrayView(stream).sliced(at, qMin(HTTPRequestCollector::maxReadSize, stream.size() - at)), false);
        QCOMPARE(int(got), status);
        if (got == Status::complete)
            QCOMPARE(collector.takeRequest().size(), size);
    }
};

QTEST_GUILESS_MAIN(TestHTTPRequestParser)
#include "tst_http_request_parser.moc"
