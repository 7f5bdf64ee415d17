// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace velquist::json {

// The one JSON reader of the project. It keeps what it reads exactly: strings
// stay the UTF-8 bytes they spell (a leading U+FEFF included) and numbers stay
// the text they were written as, so ids beyond 64 bits or doubles come back
// as the same digits. It refuses what RFC 8259 refuses: raw control
// characters in strings, an escape of an unpaired surrogate ("\ud800"), input
// that is not valid UTF-8, trailing text, NaN, comments. A byte order mark
// before the value is skipped, as the RFC allows a reader to. Like the other
// readers measured (Qt's, nlohmann's), it refuses a number beyond a double's
// range (1e400); every other number is kept whatever its size.
//
// Values form a read-only tree owned by the root returned from parse().

class Value;

struct Member;

class Value
{
public:
    enum class Type : quint8 { null, boolean, number, string, array, object };

    Value() = default; // null

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::null; }
    bool isBool() const { return m_type == Type::boolean; }
    bool isNumber() const { return m_type == Type::number; }
    bool isString() const { return m_type == Type::string; }
    bool isArray() const { return m_type == Type::array; }
    bool isObject() const { return m_type == Type::object; }

    // True only for the literal true.
    bool toBool() const { return m_type == Type::boolean && m_bool; }

    // A string's UTF-8 bytes (escapes resolved); empty for other types.
    QByteArrayView utf8() const { return m_type == Type::string ? QByteArrayView(m_text) : QByteArrayView(); }
    // A string as text, a leading U+FEFF kept; empty for other types.
    QString toString() const;
    // The string's text when this is a string, otherwise none.
    std::optional<QString> stringValue() const;

    // A number's text exactly as written ("-0", "1.50", "2E10",
    // "123456789012345678901234567890"); empty for other types.
    QByteArrayView numberText() const { return m_type == Type::number ? QByteArrayView(m_text) : QByteArrayView(); }
    // The number when it is written as an integer (no fraction, no exponent)
    // that fits 64 bits; none otherwise.
    std::optional<qint64> toExactInteger() const;
    // The nearest double; 0 for other types.
    double toDouble() const;

    // An array's elements; empty for other types.
    const std::vector<Value> &elements() const;
    // An object's members in document order, duplicates kept; empty for other types.
    const std::vector<Member> &members() const;
    // The member of that name (the last one when the name comes twice), or
    // null when there is none or this is not an object.
    const Value *find(QByteArrayView utf8Key) const;
    const Value *find(QLatin1StringView key) const { return find(QByteArrayView(key.data(), key.size())); }

    // Building values, for callers that merge into what they read (numbers
    // and strings that were read stay exactly as they were).
    static Value fromString(const QString &text);
    static Value emptyObject();
    static Value emptyArray();
    // On an object: replaces every member of that name with one holding
    // `value`, in the place of the first, or appends it.
    void setMember(QByteArrayView utf8Key, Value value);

private:
    friend class Builder;

    Type m_type = Type::null;
    bool m_bool = false;
    QByteArray m_text; // string bytes or number text
    std::vector<Value> m_elements;
    std::vector<Member> m_members;
};

struct Member
{
    QByteArray key; // UTF-8, escapes resolved
    Value value;

    QString keyString() const;
};

// Values nested deeper than this fail the parse instead of exhausting the stack.
inline constexpr int kMaxDepth = 1024;

// The value that `utf8` holds as a whole (any JSON value at top level, after
// an optional byte order mark), or none when it is not valid JSON.
std::optional<Value> parse(QByteArrayView utf8);

// Reads `utf8`, which must be valid UTF-8 already (it is not checked again),
// like parse(), with the same verdict, but builds no tree. When
// the document is an object, `member` is called for each of its own members
// in order, with the key and, for a string value, its text (none for any
// other value); both views last only for the call. False when parse() would
// give none (members reported until then stand).
using MemberVisitor = std::function<void(QByteArrayView key, std::optional<QByteArrayView> string)>;
bool scanMembers(QByteArrayView utf8, const MemberVisitor &member);

} // namespace velquist::json
