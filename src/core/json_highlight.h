// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace velquist {

// What a highlighted character is; plain for everything no pass matched.
enum class JsonRole : quint8 { plain, key, string, number, boolean, null };

struct JsonRoleRange
{
    qsizetype start = 0; // UTF-16 position
    qsizetype length = 0;
    JsonRole role = JsonRole::plain;

    friend bool operator==(const JsonRoleRange &, const JsonRoleRange &) = default;
};

// Colours text by pattern alone, never parsing it, with the results of five
// passes over the characters (the patterns are in json_highlight.cpp): keys
// (a quoted string followed by optional whitespace and a colon, coloured
// without the colon), strings that don't start where a key starts, numbers
// between separators, true/false, null. A later pass wins where two cover
// the same characters, so a "true" inside a string shows as a boolean.
// Whitespace, digits and letters follow Unicode (U+00A0 is a space, U+0663 a
// digit, é a letter).
//
// One scan of the text does all five, in time linear in its length and
// without recursion: a string of 50,000 escapes or brackets nested 100,000
// deep cost what any text of that length costs.
//
// Returns the non-plain runs in text order, adjacent equal roles merged, in
// positions of `text` itself. A QTextDocument holds "\r\n" as one position:
// convert with documentRanges() before colouring one.
QList<JsonRoleRange> highlightJSON(const QString &text);

// --- Positions in a text document ---------------------------------------------
//
// QPlainTextEdit::setPlainText() and QTextDocument::setPlainText() cut a text
// into blocks (the lines the view shows) at "\r\n", "\r", "\n", U+2029 and
// U+FDD0/U+FDD1, and each of those breaks takes one position in the document:
// a document position is the text position less the "\r\n" pairs before it.
// U+2028 and U+0085 stay characters of their block (the layout breaks the
// line at U+2028 without a new block). These functions let ranges computed on
// the text colour the right characters of the document (a QSyntaxHighlighter
// finds a block's ranges at QTextBlock::position()), or of a view that lays
// out lines of its own.

// One block of a text: where its characters are in the text, without the
// break that ends it.
struct TextLine
{
    qsizetype start = 0; // UTF-16 position in the text
    qsizetype length = 0;

    friend bool operator==(const TextLine &, const TextLine &) = default;
};

// The blocks a text document makes of `text`, in order: always at least one,
// and an empty last one after a final break.
QList<TextLine> documentLines(QStringView text);

// The document position of text position `position` (0 to text.size()); the
// "\n" of a "\r\n" maps to the break's position. Reads the text up to
// `position`: for many positions use documentRanges().
qsizetype documentPosition(QStringView text, qsizetype position);

// `ranges` (sorted, not overlapping, as highlightJSON() returns them) in
// document positions; a range that spans a "\r\n" becomes one shorter. One
// pass over the text.
QList<JsonRoleRange> documentRanges(QStringView text, const QList<JsonRoleRange> &ranges);

} // namespace velquist
