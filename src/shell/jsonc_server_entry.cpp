// SPDX-License-Identifier: MIT
#include "shell/jsonc_server_entry.h"

#include "core/json_reader.h"
#include "core/json_string.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace velquist::JsoncServerEntry {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool startsComment(const QByteArray &text, qsizetype at)
{
    return at + 1 < text.size() && text[at] == '/' && (text[at + 1] == '/' || text[at + 1] == '*');
}

// The offset after the comment that starts at `at`; the text's end for one
// left open.
qsizetype commentEnd(const QByteArray &text, qsizetype at)
{
    if (text[at + 1] == '/') {
        const qsizetype lineEnd = text.indexOf('\n', at);
        return lineEnd < 0 ? text.size() : lineEnd;
    }
    const qsizetype close = text.indexOf("*/", at + 2);
    return close < 0 ? text.size() : close + 2;
}

// The first offset from `at` that is neither white space nor a comment.
qsizetype skipGap(const QByteArray &text, qsizetype at)
{
    while (at < text.size()) {
        if (isBlank(text[at]))
            ++at;
        else if (startsComment(text, at))
            at = commentEnd(text, at);
        else
            break;
    }
    return at;
}

// The offset after the string whose opening quote is at `at`.
qsizetype stringEnd(const QByteArray &text, qsizetype at)
{
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\')
            ++at;
    }
    return std::min(at + 1, text.size());
}

// A value as it stands in the text: [begin, end), and for an object its
// members in document order.
struct Node
{
    enum class Kind { object, array, scalar };
    struct Member
    {
        QByteArray key; // UTF-8, escapes resolved
        qsizetype keyBegin = 0;
        Node *value = nullptr;
        qsizetype comma = -1; // the comma after the value, if any
    };

    Kind kind = Kind::scalar;
    qsizetype begin = 0;
    qsizetype end = 0;
    std::vector<Member> members;
};

// Finds where the values of well-formed JSONC stand. It relies on the text
// having passed the strict reader as plain JSON, and only guards against
// running past the end.
class Scanner
{
public:
    // A byte order mark before the value is no part of it.
    explicit Scanner(const QByteArray &text) : m_text(text), m_at(text.startsWith("\xEF\xBB\xBF") ? 3 : 0) {}

    Node *value()
    {
        m_at = skipGap(m_text, m_at);
        if (m_at >= m_text.size())
            return nullptr;
        m_nodes.push_back(std::make_unique<Node>());
        Node *node = m_nodes.back().get();
        node->begin = m_at;
        const char c = m_text[m_at];
        if (c == '{' || c == '[') {
            node->kind = c == '{' ? Node::Kind::object : Node::Kind::array;
            if (!container(*node, c == '{' ? '}' : ']'))
                return nullptr;
        } else if (c == '"') {
            m_at = stringEnd(m_text, m_at);
        } else {
            while (m_at < m_text.size() && !isBlank(m_text[m_at]) && !QByteArrayView(",]}").contains(m_text[m_at])
                   && !startsComment(m_text, m_at))
                ++m_at;
        }
        node->end = m_at;
        return node;
    }

private:
    bool container(Node &node, char close)
    {
        ++m_at;
        for (;;) {
            m_at = skipGap(m_text, m_at);
            if (m_at >= m_text.size())
                return false;
            if (m_text[m_at] == close) {
                ++m_at;
                return true;
            }
            Node::Member member;
            if (node.kind == Node::Kind::object) {
                member.keyBegin = m_at;
                m_at = stringEnd(m_text, m_at);
                const std::optional<json::Value> key =
                    json::parse(m_text.sliced(member.keyBegin, m_at - member.keyBegin));
                if (!key || !key->isString())
                    return false;
                member.key = key->utf8().toByteArray();
                m_at = skipGap(m_text, m_at);
                if (m_at >= m_text.size() || m_text[m_at] != ':')
                    return false;
                ++m_at;
            }
            member.value = value();
            if (!member.value)
                return false;
            m_at = skipGap(m_text, m_at);
            if (m_at < m_text.size() && m_text[m_at] == ',') {
                member.comma = m_at;
                ++m_at;
            }
            if (node.kind == Node::Kind::object)
                node.members.push_back(std::move(member));
        }
    }

    const QByteArray &m_text;
    qsizetype m_at;
    std::vector<std::unique_ptr<Node>> m_nodes;
};

// How the file writes what is added: its line end and indentation step.
struct Style
{
    QByteArray newline = "\n";
    QByteArray indentStep = "    ";
};

qsizetype lineStart(const QByteArray &text, qsizetype at)
{
    return at == 0 ? 0 : text.lastIndexOf('\n', at - 1) + 1;
}

QByteArray indentOfLine(const QByteArray &text, qsizetype at)
{
    const qsizetype start = lineStart(text, at);
    qsizetype end = start;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t'))
        ++end;
    return text.sliced(start, end - start);
}

bool beginsLine(const QByteArray &text, qsizetype at)
{
    const qsizetype start = lineStart(text, at);
    return indentOfLine(text, at).size() == at - start;
}

// The step between an object's line and its first member's line, from the
// first object that puts a member on a line of its own.
std::optional<QByteArray> indentStepOf(const QByteArray &text, const Node &node)
{
    if (node.kind != Node::Kind::object)
        return std::nullopt;
    if (!node.members.empty() && beginsLine(text, node.members.front().keyBegin)) {
        const QByteArray outer = indentOfLine(text, node.begin);
        const QByteArray inner = indentOfLine(text, node.members.front().keyBegin);
        if (inner.size() > outer.size() && inner.startsWith(outer))
            return inner.sliced(outer.size());
    }
    for (const Node::Member &member : node.members) {
        if (auto step = indentStepOf(text, *member.value))
            return step;
    }
    return std::nullopt;
}

Style styleOf(const QByteArray &text, const Node &root)
{
    Style style;
    const qsizetype firstBreak = text.indexOf('\n');
    if (firstBreak > 0 && text[firstBreak - 1] == '\r')
        style.newline = "\r\n";
    if (auto step = indentStepOf(text, root))
        style.indentStep = *step;
    return style;
}

void render(const json::Value &value, const QByteArray &indent, const Style &style, QByteArray &out)
{
    switch (value.type()) {
    case json::Value::Type::null:
        out += "null";
        return;
    case json::Value::Type::boolean:
        out += value.toBool() ? "true" : "false";
        return;
    case json::Value::Type::number:
        out.append(value.numberText());
        return;
    case json::Value::Type::string:
        appendJsonString(out, value.utf8());
        return;
    case json::Value::Type::array:
    case json::Value::Type::object:
        break;
    }
    const bool object = value.isObject();
    const qsizetype count = object ? qsizetype(value.members().size()) : qsizetype(value.elements().size());
    out += object ? '{' : '[';
    const QByteArray inner = indent + style.indentStep;
    for (qsizetype i = 0; i < count; ++i) {
        out += (i == 0 ? QByteArray() : QByteArray(",")) + style.newline + inner;
        if (object) {
            appendJsonString(out, QByteArrayView(value.members()[size_t(i)].key));
            out += ": ";
            render(value.members()[size_t(i)].value, inner, style, out);
        } else {
            render(value.elements()[size_t(i)], inner, style, out);
        }
    }
    if (count > 0)
        out += style.newline + indent;
    out += object ? '}' : ']';
}

const Node::Member *lastMemberNamed(const Node &object, const QByteArray &key)
{
    const auto found = std::find_if(object.members.crbegin(), object.members.crend(),
                                    [&](const Node::Member &member) { return member.key == key; });
    return found == object.members.crend() ? nullptr : &*found;
}

// Where a line's own trailing comments end: after the blanks and comments
// that follow `at` on the same line, before its line break or a closing
// bracket. `at` itself when something else follows on that line.
qsizetype endOfLineAfter(const QByteArray &text, qsizetype at)
{
    qsizetype cursor = at;
    qsizetype afterComments = at;
    while (cursor < text.size()) {
        const char c = text[cursor];
        if (c == ' ' || c == '\t') {
            ++cursor;
        } else if (c == '\n' || (c == '\r' && cursor + 1 < text.size() && text[cursor + 1] == '\n')) {
            return cursor;
        } else if (c == '}' || c == ']') {
            return afterComments;
        } else if (startsComment(text, cursor)) {
            const qsizetype end = commentEnd(text, cursor);
            // A block comment over several lines belongs to what follows.
            if (text[cursor + 1] == '*' && text.sliced(cursor, end - cursor).contains('\n'))
                return at;
            cursor = end;
            if (text[cursor - 1] == '\r')
                --cursor;
            afterComments = cursor;
        } else {
            return at;
        }
    }
    return cursor;
}

struct Edit
{
    qsizetype at;
    qsizetype removed;
    QByteArray inserted;
};

// Adds `"key": value` as the object's last member, on a line of its own.
void addMember(const QByteArray &text, const Node &object, const QByteArray &key, const json::Value &value,
               const Style &style, std::vector<Edit> &edits)
{
    const QByteArray objectIndent = indentOfLine(text, object.begin);
    const Node::Member *last = object.members.empty() ? nullptr : &object.members.back();
    const QByteArray indent =
        last && beginsLine(text, last->keyBegin) ? indentOfLine(text, last->keyBegin) : objectIndent + style.indentStep;
    QByteArray member = style.newline + indent;
    appendJsonString(member, QByteArrayView(key));
    member += ": ";
    render(value, indent, style, member);

    qsizetype after = object.begin + 1;
    if (last && last->comma >= 0) {
        // The file ends its members with a comma: so does the new one.
        after = last->comma + 1;
        member += ',';
    } else if (last) {
        after = last->value->end;
        edits.push_back({after, 0, ","});
    }
    const qsizetype at = endOfLineAfter(text, after);
    // The closing brace goes to a line of its own when it shared one.
    if (skipGap(text, at) == object.end - 1 && !text.sliced(at, object.end - 1 - at).contains('\n'))
        member += style.newline + objectIndent;
    edits.push_back({at, 0, member});
}

} // namespace

std::optional<QByteArray> asPlainJson(QByteArrayView input)
{
    QByteArray text = input.toByteArray();
    char previous = 0; // the last character of JSON proper
    for (qsizetype at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '"') {
            at = stringEnd(text, at);
            previous = '"';
        } else if (startsComment(text, at)) {
            const bool block = text[at + 1] == '*';
            const qsizetype end = commentEnd(text, at);
            if (block && !text.sliced(at, end - at).endsWith("*/"))
                return std::nullopt;
            for (qsizetype i = at; i < end; ++i) {
                if (text[i] != '\n' && text[i] != '\r')
                    text[i] = ' ';
            }
            at = end;
        } else {
            // A comma after a value that only a closing bracket follows.
            if (c == ',' && previous != ',' && previous != '[' && previous != '{' && previous != 0) {
                const qsizetype next = skipGap(text, at + 1);
                if (next < text.size() && (text[next] == '}' || text[next] == ']')) {
                    text[at] = ' ';
                    ++at;
                    continue;
                }
            }
            if (!isBlank(c))
                previous = c;
            ++at;
        }
    }
    return text;
}

std::variant<QByteArray, QString> withEntry(QByteArrayView input, const QString &serversKey, const QString &name,
                                            const json::Value &entry)
{
    const QByteArray text = input.toByteArray();
    const std::optional<QByteArray> plain = asPlainJson(text);
    if (!plain)
        return QStringLiteral("a comment is not closed");
    const std::optional<json::Value> root = json::parse(*plain);
    if (!root)
        return QStringLiteral("it is not JSON, even with comments and trailing commas allowed");
    if (!root->isObject())
        return QStringLiteral("its top level is not an object");
    Scanner scanner(text);
    const Node *rootNode = scanner.value();
    if (!rootNode || rootNode->kind != Node::Kind::object)
        return QStringLiteral("its structure could not be followed");

    const Style style = styleOf(text, *rootNode);
    const QByteArray serversKeyUtf8 = serversKey.toUtf8();
    const QByteArray nameUtf8 = name.toUtf8();
    std::vector<Edit> edits;
    const Node::Member *servers = lastMemberNamed(*rootNode, serversKeyUtf8);
    if (servers && servers->value->kind == Node::Kind::object) {
        if (const Node::Member *server = lastMemberNamed(*servers->value, nameUtf8)) {
            QByteArray value;
            render(entry, indentOfLine(text, server->keyBegin), style, value);
            edits.push_back({server->value->begin, server->value->end - server->value->begin, value});
        } else {
            addMember(text, *servers->value, nameUtf8, entry, style, edits);
        }
    } else {
        json::Value object = json::Value::emptyObject();
        object.setMember(nameUtf8, entry);
        if (servers) {
            QByteArray value;
            render(object, indentOfLine(text, servers->keyBegin), style, value);
            edits.push_back({servers->value->begin, servers->value->end - servers->value->begin, value});
        } else {
            addMember(text, *rootNode, serversKeyUtf8, object, style, edits);
        }
    }

    // The edits lie in text order: made from the back, each offset still
    // holds, and of two at one place the first one ends up first.
    QByteArray edited = text;
    for (auto edit = edits.crbegin(); edit != edits.crend(); ++edit)
        edited.replace(edit->at, edit->removed, edit->inserted);
    return edited;
}

} // namespace velquist::JsoncServerEntry
