// SPDX-License-Identifier: MIT
#include "core/json_format.h"

#include "core/json_reader.h"
#include "core/json_string.h"

#include <QStringEncoder>

#include <algorithm>

namespace velquist {

namespace {

// Added back in front of the output when the input began with it.
constexpr char16_t kByteOrderMark = 0xFEFF;

enum class Layout { compact, pretty };

void newline(QByteArray &out, int depth)
{
    out += '\n';
    // Pretty output indents two spaces per nesting level.
    out.append(depth * 2, ' ');
}

// Writes a parsed value back out recursively. Depth counts the arrays and objects that enclose the
// value and matters only for pretty layout.
void write(QByteArray &out, const json::Value &value, Layout layout, int depth)
{
    switch (value.type()) {
    case json::Value::Type::null:
        out += "null";
        return;
    case json::Value::Type::boolean:
        out += value.toBool() ? "true" : "false";
        return;
    case json::Value::Type::number:
        out += value.numberText();
        return;
    case json::Value::Type::string:
        appendJsonString(out, value.utf8());
        return;
    case json::Value::Type::array: {
        const auto &elements = value.elements();
        out += '[';
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i > 0)
                out += ',';
            if (layout == Layout::pretty)
                newline(out, depth + 1);
            write(out, elements[i], layout, depth + 1);
        }
        // An empty array or object gets no inner newline, so pretty output writes "[]" and "{}" on
        // one line.
        if (layout == Layout::pretty && !elements.empty())
            newline(out, depth);
        out += ']';
        return;
    }
    case json::Value::Type::object: {
        std::vector<const json::Member *> members;
        members.reserve(value.members().size());
        // Pretty output sorts members by key, while compact output keeps them in source order. The
        // stable sort keeps members with equal keys in source order, and every one of them is
        // written.
        if (layout == Layout::pretty) {
            // Keys sort as text (UTF-16 order), like the rest of the program's
            // texts; each key is decoded once, not once per comparison.
            std::vector<std::pair<QString, const json::Member *>> keyed;
            keyed.reserve(value.members().size());
            for (const json::Member &member : value.members())
                keyed.emplace_back(member.keyString(), &member);
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            for (const auto &[key, member] : keyed)
                members.push_back(member);
        } else {
            for (const json::Member &member : value.members())
                members.push_back(&member);
        }
        out += '{';
        for (size_t i = 0; i < members.size(); ++i) {
            if (i > 0)
                out += ',';
            if (layout == Layout::pretty)
                newline(out, depth + 1);
            appendJsonString(out, members[i]->key);
            // Pretty output puts " : " between key and value. For example, {"b":1,"a":[2]} comes
            // out with "a" first, its 2 alone on a line indented four spaces, then "b" : 1
            // indented two.
            out += layout == Layout::pretty ? " : " : ":";
            write(out, members[i]->value, layout, depth + 1);
        }
        if (layout == Layout::pretty && !members.empty())
            newline(out, depth);
        out += '}';
        return;
    }
    }
}

std::optional<QString> rewritten(const QString &text, Layout layout)
{
    // Text holding a lone surrogate has no UTF-8 form.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    // A lone surrogate sets the error flag, so the text gives none rather than being written with
    // replacement characters.
    const QByteArray utf8 = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    const std::optional<json::Value> value = json::parse(utf8);
    // A top-level number, string, boolean or null gives none, so only objects and arrays are
    // rewritten.
    if (!value || !(value->isObject() || value->isArray()))
        return std::nullopt;
    QByteArray out;
    // This is only a size hint: pretty output, with its indents, can run past twice the input.
    out.reserve(layout == Layout::pretty ? utf8.size() * 2 : utf8.size());
    write(out, *value, layout, 0);
    // The reader skips a leading byte order mark; it is part of the text.
    QString result = QString::fromUtf8(out);
    if (text.startsWith(QChar(kByteOrderMark)))
        result.prepend(QChar(kByteOrderMark));
    return result;
}

} // namespace

QString prettyPrintedJSON(const QString &text)
{
    // On any failure the input comes back unchanged, whereas compactedJSON reports failure as
    // none.
    return rewritten(text, Layout::pretty).value_or(text);
}

std::optional<QString> compactedJSON(const QString &text)
{
    return rewritten(text, Layout::compact);
}

} // namespace velquist
