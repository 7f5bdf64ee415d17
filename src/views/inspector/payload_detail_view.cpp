// SPDX-License-Identifier: MIT
#include "views/inspector/payload_detail_view.h"

#include "core/json_format.h"
#include "core/visible_controls.h"
#include "models/payload_replay.h"
#include "shell/app_state.h"
#include "storage/app_database.h"
#include "views/common/appearance.h"
#include "views/common/card_section.h"
#include "views/common/copy_button.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/selectable_text.h"
#include "views/common/status_dot.h"
#include "views/common/symbol_view.h"
#include "views/common/symbols.h"
#include "views/common/text_style.h"
#include "views/inspector/diff_view.h"
#include "views/inspector/json_text_view.h"
#include "views/replay/replay_view.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace velquist {

namespace {

bool isSuccessful(qint64 status)
{
    return status >= 200 && status <= 299;
}

// The first `count` lines of `text` joined again.
QString firstLines(const QString &text, qsizetype count)
{
    qsizetype position = -1;
    for (qsizetype i = 0; i < count; ++i) {
        position = text.indexOf(QLatin1Char('\n'), position + 1);
        if (position < 0)
            return text;
    }
    return text.left(position);
}

Label *secondaryLabel(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new Label(text, style, parent);
    label->setColor(ForegroundStyle::secondary);
    return label;
}

// Name-value rows sorted by name (code-point order).
QWidget *headerGrid(const HeaderMap &headers, QWidget *parent)
{
    auto *grid = new QWidget(parent);
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(4);
    int row = 0;
    // QMap keeps its keys in QString order, which is code-point order.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it, ++row) {
        auto *name = new Label(withVisibleControls(it.key()), TextStyle::caption, grid);
        name->setMonospaced(true);
        name->setColor(ForegroundStyle::secondary);
        layout->addWidget(name, row, 0, Qt::AlignRight | Qt::AlignTop);
        // Both start their first line at the top edge in the same font, so
        // their first baselines meet; the value takes the rest of the width
        // and wraps within it.
        auto *value = new SelectableText(withVisibleControls(it.value()), TextStyle::caption, grid);
        value->setMonospaced(true);
        layout->addWidget(value, row, 1, Qt::AlignTop);
    }
    layout->setColumnStretch(1, 1);
    return grid;
}

// A push button's symbol: 14 points, with 4 more of room before the words
// than the style leaves, which would have the glyph touch them.
constexpr QSize kButtonIconSize(18, 14);

QIcon buttonIcon(const QString &symbol, const QColor &color)
{
    return Symbols::drawnIcon(kButtonIconSize, [symbol, color](QPainter &painter, qreal ratio) {
        painter.drawPixmap(QRect(0, 0, 14, 14), Symbols::pixmap(symbol, 14, color, ratio));
    });
}

QString historyTime(const QDateTime &receivedAt)
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t')).replace(QStringLiteral("ap"), QStringLiteral("AP"));
    return QLocale().toString(receivedAt.toLocalTime().time(), format.trimmed());
}

} // namespace

struct PayloadDetailView::Prepared
{
    QString prettyBody;
    qsizetype bodyLineCount = 0;
    QString bodyPreview; // the first lines, or all of them when few
    QList<JsonRoleRange> bodyPreviewRanges;
    std::optional<QString> prettyResponse;
    qsizetype responseLineCount = 0;
    QString responsePreview;
    QList<JsonRoleRange> responsePreviewRanges;
    std::optional<LineDiff> diff;
    // Filled on demand when the whole text is asked for.
    QList<JsonRoleRange> bodyFullRanges;
    QList<JsonRoleRange> responseFullRanges;
};

PayloadDetailView::PayloadDetailView(AppState &appState, const ViewServices &services, int maxPreviewLines,
                                     QWidget *parent)
    : QScrollArea(parent), m_appState(appState), m_services(services), m_maxPreviewLines(maxPreviewLines)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(&m_appState, &AppState::replaySelectionTokenChanged, this, &PayloadDetailView::handleReplaySelectionToken);
    rebuild();
}

PayloadDetailView::~PayloadDetailView() = default;

bool PayloadDetailView::isForwardingReady() const
{
    return m_app.isForwardingEnabled && m_app.localUrl.has_value();
}

QString PayloadDetailView::showAllTitle(qsizetype lineCount, qsizetype utf8Bytes)
{
    return tr("Show all %1 lines (%2)")
        .arg(lineCount)
        .arg(QLocale().formattedDataSize(utf8Bytes, 1, QLocale::DataSizeSIFormat));
}

void PayloadDetailView::setPayload(const Payload &payload, const WebhookApp &app)
{
    const bool otherPayload = !m_payload || m_payload->id != payload.id;
    const bool contentChanged = !m_payload || !(*m_payload == payload);
    m_payload = payload;
    m_app = app;
    if (otherPayload) {
        m_showFullBody = false;
        m_showFullResponse = false;
        loadReplayInfo();
    }
    if (contentChanged)
        startPreparing();
    else
        rebuild();
    if (otherPayload)
        verticalScrollBar()->setValue(0);
}

void PayloadDetailView::changeEvent(QEvent *event)
{
    QScrollArea::changeEvent(event);
    // Button symbols and dividers carry the colours of the appearance they
    // were made in: make the cards again in the new one.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange) && m_payload
        && m_paintedDark != Appearance::isDark())
        rebuild();
}

void PayloadDetailView::setApp(const WebhookApp &app)
{
    if (m_app == app)
        return;
    m_app = app;
    rebuild();
}

void PayloadDetailView::clear()
{
    ++m_generation;
    m_payload.reset();
    m_prepared.reset();
    m_replayChain.clear();
    m_parentPayload.reset();
    rebuild();
}

void PayloadDetailView::loadReplayInfo()
{
    m_replayChain.clear();
    m_parentPayload.reset();
    if (!m_payload || !m_payload->id)
        return;
    try {
        m_replayChain = m_services.payloadDatabase.replayChain(*m_payload->id);
    } catch (const std::exception &) {
        m_replayChain.clear();
    }
    if (m_payload->parentId) {
        try {
            m_parentPayload = m_services.payloadDatabase.payload(*m_payload->parentId);
        } catch (const std::exception &) {
            m_parentPayload.reset();
        }
    }
}

std::shared_ptr<const PayloadDetailView::Prepared>
PayloadDetailView::prepare(const Payload &payload, const std::optional<Payload> &parent, int maxPreviewLines)
{
    auto prepared = std::make_shared<Prepared>();
    prepared->prettyBody = prettyPrintedJSON(payload.body);
    prepared->bodyLineCount = prepared->prettyBody.count(QLatin1Char('\n')) + 1;
    prepared->bodyPreview = firstLines(prepared->prettyBody, maxPreviewLines);
    prepared->bodyPreviewRanges = highlightJSON(prepared->bodyPreview);
    if (prepared->bodyPreview.size() == prepared->prettyBody.size())
        prepared->bodyFullRanges = prepared->bodyPreviewRanges;
    if (payload.forwardResponseBody && !payload.forwardResponseBody->isEmpty()) {
        prepared->prettyResponse = prettyPrintedJSON(*payload.forwardResponseBody);
        prepared->responseLineCount = prepared->prettyResponse->count(QLatin1Char('\n')) + 1;
        prepared->responsePreview = firstLines(*prepared->prettyResponse, kResponsePreviewLines);
        prepared->responsePreviewRanges = highlightJSON(prepared->responsePreview);
        if (prepared->responsePreview.size() == prepared->prettyResponse->size())
            prepared->responseFullRanges = prepared->responsePreviewRanges;
    }
    if (parent && parent->body != payload.body) {
        prepared->diff =
            computeDiff(diffInputLines(prettyPrintedJSON(parent->body)), diffInputLines(prepared->prettyBody));
    }
    return prepared;
}

void PayloadDetailView::startPreparing()
{
    const quint64 generation = ++m_generation;
    m_prepared.reset();
    m_watcher.reset();
    const Payload payload = *m_payload;
    const std::optional<Payload> parent = m_parentPayload;
    const qsizetype size = payload.body.size() + payload.forwardResponseBody.value_or(QString()).size()
        + (parent ? parent->body.size() : 0);
    if (size <= kPrepareInBackgroundAbove) {
        m_prepared = prepare(payload, parent, m_maxPreviewLines);
        rebuild();
        return;
    }
    rebuild(); // the cards without bodies meanwhile
    m_watcher = std::make_unique<QFutureWatcher<std::shared_ptr<const Prepared>>>();
    QFutureWatcher<std::shared_ptr<const Prepared>> *watcher = m_watcher.get();
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        if (generation != m_generation)
            return;
        m_prepared = watcher->result();
        rebuild();
    });
    const int maxLines = m_maxPreviewLines;
    watcher->setFuture(QtConcurrent::run([payload, parent, maxLines] { return prepare(payload, parent, maxLines); }));
}

void PayloadDetailView::setShowFullBody(bool show)
{
    if (m_showFullBody == show)
        return;
    m_showFullBody = show;
    if (show && m_prepared && m_prepared->bodyFullRanges.isEmpty())
        highlightWhole(Part::body);
    rebuild();
}

void PayloadDetailView::setShowFullResponse(bool show)
{
    if (m_showFullResponse == show)
        return;
    m_showFullResponse = show;
    if (show && m_prepared && m_prepared->prettyResponse && m_prepared->responseFullRanges.isEmpty())
        highlightWhole(Part::response);
    rebuild();
}

void PayloadDetailView::highlightWhole(Part part)
{
    // Highlighting is worked out once for the whole text and kept with the
    // rest; a long text is done on a worker and shown plain meanwhile.
    const std::shared_ptr<const Prepared> prepared = m_prepared;
    auto work = [prepared, part] {
        auto full = std::make_shared<Prepared>(*prepared);
        if (part == Part::body)
            full->bodyFullRanges = highlightJSON(full->prettyBody);
        else
            full->responseFullRanges = highlightJSON(*full->prettyResponse);
        return std::shared_ptr<const Prepared>(std::move(full));
    };
    const qsizetype size = part == Part::body ? prepared->prettyBody.size() : prepared->prettyResponse->size();
    if (size <= kPrepareInBackgroundAbove) {
        m_prepared = work();
        return;
    }
    const quint64 generation = m_generation;
    auto *watcher = new QFutureWatcher<std::shared_ptr<const Prepared>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, part] {
        watcher->deleteLater();
        if (generation != m_generation || !m_prepared)
            return;
        // Only this part's runs: the other part may have been highlighted meanwhile.
        auto merged = std::make_shared<Prepared>(*m_prepared);
        const std::shared_ptr<const Prepared> result = watcher->result();
        if (part == Part::body)
            merged->bodyFullRanges = result->bodyFullRanges;
        else
            merged->responseFullRanges = result->responseFullRanges;
        m_prepared = std::move(merged);
        rebuild();
    });
    watcher->setFuture(QtConcurrent::run(work));
}

QString PayloadDetailView::typeText() const
{
    if (!m_payload || !m_payload->parentId)
        return {};
    return m_parentPayload && m_parentPayload->body != m_payload->body ? tr("Edited Replay") : tr("Replay");
}

void PayloadDetailView::rebuild()
{
    const int scroll = verticalScrollBar()->value();
    m_paintedDark = Appearance::isDark();
    m_bodyBlock = nullptr;
    m_responseBlock = nullptr;
    m_showAllBody = nullptr;
    m_showAllResponse = nullptr;
    m_replayButton = nullptr;
    m_editReplayButton = nullptr;
    m_diffView = nullptr;
    m_historyCard = nullptr;
    m_forwardedCard = nullptr;

    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    if (m_payload) {
        layout->addWidget(buildActionsRow());
        layout->addWidget(buildRequestCard());
        layout->addWidget(buildHeadersCard());
        layout->addWidget(buildBodyCard());
        if (QWidget *diff = buildDiffCard())
            layout->addWidget(diff);
        if (m_payload->forwardStatus)
            layout->addWidget(m_forwardedCard = buildForwardedCard());
        if (m_replayChain.size() >= 2)
            layout->addWidget(m_historyCard = buildHistoryCard());
    }
    layout->addStretch();
    setWidget(content); // deletes the previous content
    m_content = content;
    verticalScrollBar()->setValue(scroll);
    Q_EMIT contentUpdated();
}

QWidget *PayloadDetailView::buildActionsRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch();
    const bool ready = isForwardingReady();
    const QColor iconColor = foregroundColor(Foreground::primary);
    m_replayButton =
        new QPushButton(buttonIcon(QStringLiteral("arrow.counterclockwise"), iconColor), tr("Replay"), row);
    m_editReplayButton = new QPushButton(buttonIcon(QStringLiteral("pencil"), iconColor), tr("Edit && Replay"), row);
    for (QPushButton *button : {m_replayButton, m_editReplayButton}) {
        button->setIconSize(kButtonIconSize);
        button->setEnabled(ready);
        layout->addWidget(button);
    }
    m_replayButton->setToolTip(ready ? tr("Replay to ") + withVisibleControls(*m_app.localUrl)
                                     : tr("Turn on forwarding to replay"));
    m_editReplayButton->setToolTip(ready ? tr("Edit and replay") : tr("Turn on forwarding to replay"));
    connect(m_replayButton, &QPushButton::clicked, this, &PayloadDetailView::replay);
    connect(m_editReplayButton, &QPushButton::clicked, this, &PayloadDetailView::editReplay);
    return row;
}

QWidget *PayloadDetailView::buildRequestCard()
{
    auto *card = new CardSection;
    card->contentLayout()->setSpacing(8);
    card->contentLayout()->addWidget(new SectionHeader(tr("Request"), card));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int row = 0;
    // Labels and values differ in font: the label is moved down so that the
    // first baselines meet, also when a long value wraps.
    auto addRow = [&](const QString &label, QWidget *value, const QFont &valueFont) {
        auto *name = secondaryLabel(label, TextStyle::callout, card);
        name->setContentsMargins(0, qMax(0, QFontMetrics(valueFont).ascent() - name->fontMetrics().ascent()), 0, 0);
        grid->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(value, row, 1,
                        qobject_cast<SelectableText *>(value) ? Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
        ++row;
    };
    auto *method = new Label(withVisibleControls(m_payload->method), TextStyle::body, card);
    method->setMonospaced(true);
    method->setWeight(QFont::DemiBold);
    addRow(tr("Method"), method, method->font());
    if (m_payload->eventType) {
        auto *event = new SelectableText(withVisibleControls(*m_payload->eventType), TextStyle::body, card);
        event->setMonospaced(true);
        addRow(tr("Event"), event, event->font());
    }
    auto *received = new Label(QLocale().toString(m_payload->receivedAt.toLocalTime(), QLocale::ShortFormat),
                               TextStyle::callout, card);
    addRow(tr("Received"), received, received->font());
    if (m_payload->parentId) {
        const bool edited = m_parentPayload && m_parentPayload->body != m_payload->body;
        auto *type = new QWidget(card);
        auto *typeLayout = new QHBoxLayout(type);
        typeLayout->setContentsMargins(0, 0, 0, 0);
        typeLayout->setSpacing(4);
        typeLayout->addWidget(
            new SymbolView(edited ? QStringLiteral("pencil") : QStringLiteral("arrow.counterclockwise"),
                           &Palette::orange, TextStyle::body, type));
        auto *text = new Label(typeText(), TextStyle::body, type);
        text->setMonospaced(true);
        text->setColor(&Palette::orange);
        typeLayout->addWidget(text);
        addRow(tr("Type"), type, text->font());
    }
    grid->setColumnStretch(1, 1);
    card->contentLayout()->addLayout(grid);
    return card;
}

QWidget *PayloadDetailView::buildHeadersCard()
{
    auto *card = new CardSection;
    card->contentLayout()->setSpacing(8);
    auto *top = new QHBoxLayout;
    top->addWidget(new SectionHeader(tr("Headers"), card));
    top->addStretch();
    top->addWidget(new CopyButton(m_payload->headers, tr("Copy headers"), card));
    card->contentLayout()->addLayout(top);
    const HeaderMap headers = m_payload->parsedHeaders();
    if (headers.isEmpty())
        card->contentLayout()->addWidget(secondaryLabel(tr("No headers"), TextStyle::callout, card));
    else
        card->contentLayout()->addWidget(headerGrid(headers, card));
    return card;
}

QWidget *PayloadDetailView::buildBodyCard()
{
    auto *card = new CardSection;
    card->contentLayout()->setSpacing(8);
    auto *top = new QHBoxLayout;
    top->addWidget(new SectionHeader(tr("Body"), card));
    top->addStretch();
    top->addWidget(new CopyButton(m_payload->body, tr("Copy body"), card));
    card->contentLayout()->addLayout(top);
    if (m_payload->body.isEmpty()) {
        card->contentLayout()->addWidget(secondaryLabel(tr("Empty body"), TextStyle::callout, card));
        return card;
    }
    if (!m_prepared) {
        card->contentLayout()->addWidget(secondaryLabel(tr("Loading..."), TextStyle::callout, card));
        return card;
    }
    const bool whole = m_maxPreviewLines >= m_prepared->bodyLineCount || m_showFullBody;
    if (whole) {
        m_bodyBlock = new CodeBlockView(m_prepared->prettyBody, m_prepared->bodyFullRanges, m_maxPreviewLines, card);
    } else {
        m_bodyBlock =
            new CodeBlockView(m_prepared->bodyPreview, m_prepared->bodyPreviewRanges, m_maxPreviewLines, card);
    }
    card->contentLayout()->addWidget(m_bodyBlock);
    if (!whole) {
        m_showAllBody = new QPushButton(showAllTitle(m_prepared->bodyLineCount, m_payload->body.toUtf8().size()), card);
        m_showAllBody->setFont(textFont(TextStyle::callout));
        connect(m_showAllBody, &QPushButton::clicked, this, [this] { setShowFullBody(true); });
        card->contentLayout()->addWidget(m_showAllBody, 0, Qt::AlignLeft);
    }
    return card;
}

QWidget *PayloadDetailView::buildDiffCard()
{
    if (!m_parentPayload || m_parentPayload->body == m_payload->body)
        return nullptr;
    auto *card = new CardSection;
    card->contentLayout()->setSpacing(8);
    card->contentLayout()->addWidget(new SectionHeader(tr("Changes from original"), card));
    if (!m_prepared || !m_prepared->diff) {
        card->contentLayout()->addWidget(secondaryLabel(tr("Loading..."), TextStyle::callout, card));
        return card;
    }
    if (m_prepared->diff->isCoarse)
        card->contentLayout()->addWidget(
            secondaryLabel(tr("The bodies are too large to compare line by line; the changed part is shown whole."),
                           TextStyle::callout, card));
    m_diffView = new DiffView(*m_prepared->diff, 400, card);
    card->contentLayout()->addWidget(m_diffView);
    return card;
}

QWidget *PayloadDetailView::buildForwardedCard()
{
    const qint64 status = *m_payload->forwardStatus;
    const bool ok = isSuccessful(status);
    auto *card = new CardSection;
    card->contentLayout()->setSpacing(12);

    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    // The title holds the local URL, which can be longer than the pane: it
    // wraps, and the URL can be selected. The symbol stays centred on its
    // first line.
    auto *title = new SelectableText(m_app.localUrl ? tr("Forwarded to ") + withVisibleControls(*m_app.localUrl)
                                                    : tr("Forwarded"),
                                     TextStyle::headline, card);
    auto *symbol =
        new SymbolView(ok ? QStringLiteral("arrow.right.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                       ok ? &Palette::green : &Palette::red, TextStyle::headline, card);
    auto *symbolColumn = new QVBoxLayout;
    symbolColumn->setSpacing(0);
    symbolColumn->addSpacing(qMax(0, (title->fontMetrics().height() - symbol->sizeHint().height()) / 2));
    symbolColumn->addWidget(symbol);
    symbolColumn->addStretch();
    top->addLayout(symbolColumn);
    top->addWidget(title, 1);
    card->contentLayout()->addLayout(top);

    auto *requestHeaders = new QVBoxLayout;
    requestHeaders->setSpacing(6);
    requestHeaders->addWidget(secondaryLabel(tr("Request Headers"), TextStyle::subheadline, card));
    HeaderMap sent = m_payload->parsedHeaders();
    sent.insert(QStringLiteral("X-Forwarded-By"), QStringLiteral("Velquist"));
    requestHeaders->addWidget(headerGrid(sent, card));
    card->contentLayout()->addLayout(requestHeaders);

    card->contentLayout()->addWidget(new Divider(card));

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addWidget(secondaryLabel(tr("Status"), TextStyle::callout, card));
    auto *statusText = new Label(QString::number(status), TextStyle::body, card);
    statusText->setMonospaced(true);
    statusText->setWeight(QFont::DemiBold);
    statusText->setColor(ok ? &Palette::green : &Palette::red);
    statusRow->addWidget(statusText);
    statusRow->addStretch();
    card->contentLayout()->addLayout(statusRow);

    const HeaderMap responseHeaders = m_payload->parsedForwardResponseHeaders();
    if (!responseHeaders.isEmpty()) {
        auto *block = new QVBoxLayout;
        block->setSpacing(6);
        block->addWidget(secondaryLabel(tr("Response Headers"), TextStyle::subheadline, card));
        block->addWidget(headerGrid(responseHeaders, card));
        card->contentLayout()->addLayout(block);
    }

    if (m_payload->forwardResponseBody && !m_payload->forwardResponseBody->isEmpty()) {
        auto *block = new QVBoxLayout;
        block->setSpacing(6);
        auto *head = new QHBoxLayout;
        head->addWidget(secondaryLabel(tr("Response Body"), TextStyle::subheadline, card));
        head->addStretch();
        head->addWidget(new CopyButton(*m_payload->forwardResponseBody, tr("Copy response body"), card));
        block->addLayout(head);
        if (!m_prepared || !m_prepared->prettyResponse) {
            block->addWidget(secondaryLabel(tr("Loading..."), TextStyle::callout, card));
        } else if (m_prepared->responseLineCount < kResponsePreviewLines + 1 || m_showFullResponse) {
            m_responseBlock =
                new CodeBlockView(*m_prepared->prettyResponse, m_prepared->responseFullRanges, m_maxPreviewLines, card);
            block->addWidget(m_responseBlock);
        } else {
            m_responseBlock = new CodeBlockView(m_prepared->responsePreview, m_prepared->responsePreviewRanges,
                                                m_maxPreviewLines, card);
            block->addWidget(m_responseBlock);
            m_showAllResponse = new QPushButton(
                showAllTitle(m_prepared->responseLineCount, m_payload->forwardResponseBody->toUtf8().size()), card);
            m_showAllResponse->setFont(textFont(TextStyle::callout));
            connect(m_showAllResponse, &QPushButton::clicked, this, [this] { setShowFullResponse(true); });
            block->addWidget(m_showAllResponse, 0, Qt::AlignLeft);
        }
        card->contentLayout()->addLayout(block);
    }
    return card;
}

QWidget *PayloadDetailView::buildHistoryCard()
{
    auto *card = new CardSection;
    card->contentLayout()->setSpacing(8);
    card->contentLayout()->addWidget(new SectionHeader(tr("Replay History"), card));
    for (const Payload &entry : m_replayChain) {
        const bool current = entry.id == m_payload->id;
        auto *row = new QPushButton(card);
        row->setFlat(true);
        row->setCursor(current ? Qt::ArrowCursor : Qt::PointingHandCursor);
        row->setProperty("payloadId", entry.id.value_or(0));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        const bool original = !entry.parentId;
        layout->addWidget(
            new SymbolView(original ? QStringLiteral("circle.fill") : QStringLiteral("arrow.counterclockwise"),
                           original ? &Palette::blue : &Palette::orange, TextStyle::caption2, row));
        layout->addWidget(new Label(original ? tr("Original") : tr("Replay"), TextStyle::caption, row));
        auto *time = new Label(historyTime(entry.receivedAt), TextStyle::caption, row);
        time->setMonospaced(true);
        time->setColor(ForegroundStyle::secondary);
        layout->addWidget(time);
        if (entry.forwardStatus) {
            auto *status = new Label(QString::number(*entry.forwardStatus), TextStyle::caption2, row);
            status->setMonospaced(true);
            status->setWeight(QFont::Medium);
            status->setColor(isSuccessful(*entry.forwardStatus) ? &Palette::green : &Palette::red);
            layout->addWidget(status);
        }
        if (current) {
            auto *mark = new Label(tr("(current)"), TextStyle::caption2, row);
            mark->setColor(ForegroundStyle::tertiary);
            layout->addWidget(mark);
        }
        layout->addStretch();
        // As tall as its line, as a plain button is: the rows stand 8 apart.
        row->setFixedHeight(layout->sizeHint().height());
        if (current) {
            auto *faded = new QGraphicsOpacityEffect(row);
            faded->setOpacity(0.6);
            row->setGraphicsEffect(faded);
        } else {
            connect(row, &QPushButton::clicked, this, [this, entry] { Q_EMIT payloadActivated(entry); });
        }
        card->contentLayout()->addWidget(row);
    }
    return card;
}

void PayloadDetailView::replay()
{
    if (!m_payload || !m_app.localUrl)
        return;
    replay::replayDetached(m_services.payloadDatabase, *m_payload, *m_app.localUrl, false, m_services.forwarder);
}

void PayloadDetailView::editReplay()
{
    if (!m_payload)
        return;
    auto *sheet =
        new ReplayView(m_appState, m_services, *m_payload, m_app, prettyPrintedJSON(m_payload->body), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void PayloadDetailView::handleReplaySelectionToken()
{
    if (m_payload && m_payload->id && m_appState.selectedPayloadId() == m_payload->id && isForwardingReady())
        replay();
}

} // namespace velquist
