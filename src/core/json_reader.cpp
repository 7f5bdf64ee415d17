// SPDX-License-Identifier: MIT
#include "core/json_reader.h"

#include "core/text_encoding.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace velquist::json {

QString Value::toString() const
{
    return m_type == Type::string ? textFromUtf8(m_text) : QString();
}

std::optional<QString> Value::stringValue() const
{
    if (m_type != Type::string)
        return std::nullopt;
    return textFromUtf8(m_text);
}

std::optional<qint64> Value::toExactInteger() const
{
    if (m_type != Type::number)
        return std::nullopt;
    qint64 result = 0;
    const char *const end = m_text.constData() + m_text.size();
    // from_chars takes an optional minus and decimal digits only; the stop != end test turns "1.5"
    // (stops at '.') and "2E10" (stops at 'E') into none, and digits beyond 64 bits give
    // result_out_of_range, also none.
    const auto [stop, error] = std::from_chars(m_text.constData(), end, result);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return result;
}

double Value::toDouble() const
{
    if (m_type != Type::number)
        return 0.0;
    // strtod follows the process locale's decimal point; JSON's is always ".".
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return strtod_l(m_text.constData(), nullptr, cLocale);
}

const std::vector<Value> &Value::elements() const
{
    return m_elements;
}

const std::vector<Member> &Value::members() const
{
    return m_members;
}

const Value *Value::find(QByteArrayView utf8Key) const
{
    // Walks backwards so the last of duplicate keys is found first, as members() keeps every
    // duplicate; the cost is linear in the member count.
    for (auto it = m_members.crbegin(); it != m_members.crend(); ++it) {
        if (QByteArrayView(it->key) == utf8Key)
            return &it->value;
    }
    return nullptr;
}

Value Value::fromString(const QString &text)
{
    Value value;
    value.m_type = Type::string;
    value.m_text = text.toUtf8();
    return value;
}

Value Value::emptyObject()
{
    Value value;
    value.m_type = Type::object;
    return value;
}

Value Value::emptyArray()
{
    Value value;
    value.m_type = Type::array;
    return value;
}

void Value::setMember(QByteArrayView utf8Key, Value value)
{
    Q_ASSERT(m_type == Type::object);
    // Example: members a=1, b=2, a=3 and setMember("a", 4) leave a=4, b=2: the first "a" takes the
    // value in its place and each later "a" is erased.
    auto first = std::find_if(m_members.begin(), m_members.end(),
                              [&](const Member &member) { return QByteArrayView(member.key) == utf8Key; });
    if (first == m_members.end()) {
        m_members.push_back(Member{utf8Key.toByteArray(), std::move(value)});
        return;
    }
    first->value = std::move(value);
    m_members.erase(std::remove_if(std::next(first), m_members.end(),
                                   [&](const Member &member) { return QByteArrayView(member.key) == utf8Key; }),
                    m_members.end());
}

QString Member::keyString() const
{
    return textFromUtf8(key);
}

namespace {

// The input is checked to be valid UTF-8, which never encodes a surrogate
// (ED A0..ED BF). Such bytes in a decoded string therefore come from a
// "\udc00"-style escape without its high half, which this version of
// rapidjson lets through (an unpaired high half it refuses itself).
bool holdsLoneSurrogate(const char *text, rapidjson::SizeType length)
{
    // Each 0xED byte is checked against the byte after it; an 0xED as the last byte can't begin a
    // surrogate, and the pre-increment also moves the next search past it.
    const char *at = text;
    const char *const end = text + length;
    while ((at = static_cast<const char *>(std::memchr(at, 0xED, size_t(end - at))))) {
        if (++at != end && uchar(*at) >= 0xA0)
            return true;
    }
    return false;
}

// Iterative, so deep nesting can't exhaust the stack; numbers as text.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Runs `handler` over the document the way parse() reads it; the encoding is
// checked only when the caller hasn't done so.
template<unsigned extraFlags = rapidjson::kParseValidateEncodingFlag, typename Handler>
bool readDocument(QByteArrayView utf8, Handler &handler)
{
    // Only the three bytes of a mark at the very start are dropped; a U+FEFF inside a string is
    // kept as its bytes.
    if (utf8.startsWith("\xEF\xBB\xBF"))
        utf8 = utf8.sliced(3);
    rapidjson::MemoryStream stream(utf8.data(), size_t(utf8.size()));
    // A reader keeps its buffers between parses; one per thread saves their
    // allocation on every small message.
    thread_local rapidjson::Reader reader;
    if (reader.Parse<kParseFlags | extraFlags>(stream, handler).IsError())
        return false;
    // rapidjson stops at a NUL byte as if the input ended there.
    return qsizetype(stream.Tell()) == utf8.size();
}

// Reports the members of a top-level object and checks the rest as the
// Builder does, without keeping any of it.
class MemberScanner : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MemberScanner>
{
public:
    explicit MemberScanner(const MemberVisitor &member) : m_member(member) {}

    bool Default() { return value(std::nullopt); }
    // Overridden because the base handler passes raw numbers on to String(), which would report a
    // number's digits as if they were a string value.
    bool RawNumber(const char *, rapidjson::SizeType, bool) { return value(std::nullopt); }

    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        if (holdsLoneSurrogate(text, length))
            return false;
        return value(QByteArrayView(text, qsizetype(length)));
    }

    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (holdsLoneSurrogate(text, length))
            return false;
        // Depth 1 inside a top-level object means this is one of its own keys; keys of nested
        // objects are read but not kept.
        if (m_depth == 1 && m_topIsObject)
            m_key = QByteArray(text, qsizetype(length));
        return true;
    }

    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    bool value(std::optional<QByteArrayView> string)
    {
        // Values below the top object's own members, and every value of a top-level array or
        // scalar, are not reported.
        if (m_depth == 1 && m_topIsObject)
            m_member(m_key, string);
        return true;
    }

    bool open(bool object)
    {
        // The same limit the Builder applies, so a document nested too deep fails here exactly
        // when parse() fails.
        if (m_depth >= kMaxDepth)
            return false;
        if (m_depth == 0)
            m_topIsObject = object;
        else
            value(std::nullopt);
        ++m_depth;
        return true;
    }

    bool close()
    {
        --m_depth;
        return true;
    }

    const MemberVisitor &m_member;
    int m_depth = 0;
    bool m_topIsObject = false;
    QByteArray m_key;
};

} // namespace

// Builds the tree from rapidjson's events. Numbers arrive as their text.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder>
{
public:
    bool Null() { return add(Value()); }

    bool Bool(bool flag)
    {
        Value value;
        value.m_type = Value::Type::boolean;
        value.m_bool = flag;
        return add(std::move(value));
    }

    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        Value value;
        value.m_type = Value::Type::number;
        // kParseNumbersAsStringsFlag makes rapidjson hand over the number's source characters, so
        // "1.50" is kept as "1.50".
        value.m_text = QByteArray(text, qsizetype(length));
        return add(std::move(value));
    }

    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        if (holdsLoneSurrogate(text, length))
            return false;
        Value value;
        value.m_type = Value::Type::string;
        value.m_text = QByteArray(text, qsizetype(length));
        return add(std::move(value));
    }

    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (holdsLoneSurrogate(text, length))
            return false;
        // Keys arrive only inside an object, so a frame is always open; add() moves this key into
        // the member when its value comes.
        m_stack.back().pendingKey = QByteArray(text, qsizetype(length));
        return true;
    }

    bool StartObject() { return open(Value::Type::object); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Value::Type::array); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    Value takeRoot() { return std::move(m_root); }

private:
    // An open container and, for an object, the key read for the member whose value hasn't arrived
    // yet.
    struct Frame
    {
        Value value;
        QByteArray pendingKey;
    };

    bool open(Value::Type type)
    {
        // The stack holds every open container, so its size is the current depth: the 1025th
        // nested "[" or "{" fails the parse.
        if (m_stack.size() >= size_t(kMaxDepth))
            return false;
        Frame frame;
        frame.value.m_type = type;
        m_stack.push_back(std::move(frame));
        return true;
    }

    bool close()
    {
        // The finished container is moved out before popping, then added to the frame below it, or
        // made the root when none is left.
        Value done = std::move(m_stack.back().value);
        m_stack.pop_back();
        return add(std::move(done));
    }

    bool add(Value &&value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return true;
        }
        Frame &top = m_stack.back();
        if (top.value.m_type == Value::Type::array)
            top.value.m_elements.push_back(std::move(value));
        else
            top.value.m_members.push_back(Member{std::move(top.pendingKey), std::move(value)});
        return true;
    }

    std::vector<Frame> m_stack;
    Value m_root;
};

std::optional<Value> parse(QByteArrayView utf8)
{
    Builder builder;
    if (!readDocument(utf8, builder))
        return std::nullopt;
    return builder.takeRoot();
}

bool scanMembers(QByteArrayView utf8, const MemberVisitor &member)
{
    MemberScanner scanner(member);
    // Only a debug build checks this; with kParseNoFlags rapidjson doesn't validate the encoding,
    // so the caller must hold to the precondition.
    Q_ASSERT(utf8.isValidUtf8());
    // The lone-surrogate checks stay in the handler, so apart from the encoding check the verdict
    // matches parse().
    return readDocument<rapidjson::kParseNoFlags>(utf8, scanner);
}

} // namespace velquist::json
