// SPDX-License-Identifier: MIT
#include "views/inspector/payload_detail_view.h"

#include "core/json_format.h"
#include "core/visible_controls.h"
#include "shell/app_state.h"
#include "shell/failures.h"
#include "shell/replay_service.h"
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

#include <QCoroFuture>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace velquist {

namespace {

// Rows a diff card shows before it would scroll by itself: all of them.
constexpr int kAllDiffRows = 1'000'000;

// Counts a forward status as successful over the whole 2xx range, both ends included: 200 and 299
// are green, 199 and 300 red. Both the forwarded card and each history row use it.
bool isSuccessful(qint64 status)
{
    return status >= 200 && status <= 299;
}

// The first `count` lines of `text` joined again.
QString firstLines(const QString &text, qsizetype count)
{
    // Starting at -1 makes the first search begin at position 0, and each pass finds the next
    // newline. With "a\nb\nc" and count 2 the newlines sit at 1 and 3, so "a\nb" comes back; with
    // count 3 the third search fails and the whole text returns unchanged.
    qsizetype position = -1;
    for (qsizetype i = 0; i < count; ++i) {
        position = text.indexOf(QLatin1Char('\n'), position + 1);
        if (position < 0)
            return text;
    }
    // The newline that ends the last kept line is left out, so the preview has no trailing line
    // break.
    return text.left(position);
}

// Returns a label already owned by `parent` and tinted with the secondary foreground style. The
// cards use it for their captions and placeholder notes.
Label *secondaryLabel(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new Label(text, style, parent);
    label->setColor(ForegroundStyle::secondary);
    return label;
}

// Name-value rows sorted by name (code-point order).
QWidget *headerGrid(const HeaderMap &headers, QWidget *parent)
{
    // Builds a two-column grid with the names right-aligned against their values. Control
    // characters in both names and values are made visible before display. The grid has no margins
    // of its own, so it lines up with the card's other content.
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
    // Only the value column stretches, so the name column stays as wide as its longest name.
    layout->setColumnStretch(1, 1);
    return grid;
}

// A push button's symbol: 14 points, with 4 more of room before the words
// than the style leaves, which would have the glyph touch them.
constexpr QSize kButtonIconSize(18, 14);

// Draws the 14-point symbol into the left part of an 18 by 14 canvas. The four right-hand points
// stay empty as the gap before the button text. `ratio` is passed through so the pixmap is
// rendered for the screen's pixel density.
QIcon buttonIcon(const QString &symbol, const QColor &color)
{
    return Symbols::drawnIcon(kButtonIconSize, [symbol, color](QPainter &painter, qreal ratio) {
        painter.drawPixmap(QRect(0, 0, 14, 14), Symbols::pixmap(symbol, 14, color, ratio));
    });
}

QString historyTime(const QDateTime &receivedAt)
{
    // Starts from the locale's long time format, which may carry a time-zone letter and lowercase
    // am/pm markers.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // Removing every 't' drops the time-zone part, and "AP" asks Qt for uppercase AM/PM instead of
    // am/pm. The trim then clears the space the zone left, so "h:mm:ss ap t" becomes "h:mm:ss AP".
    format.remove(QLatin1Char('t')).replace(QStringLiteral("ap"), QStringLiteral("AP"));
    // The time is converted to local time before formatting.
    return QLocale().toString(receivedAt.toLocalTime().time(), format.trimmed());
}

} // namespace

// Holds everything a worker works out for one payload and its parent, so the GUI thread only
// builds widgets from it. It is shared as const through shared_ptr with the cache and with tasks
// still running. Any later change is made on a copy, which then replaces the shared one.
struct PayloadDetailView::Prepared
{
    QString prettyBody;
    // This is the newline count plus one, so an empty text or one without breaks counts as a
    // single line.
    qsizetype bodyLineCount = 0;
    qsizetype bodyBytes = 0; // the stored body's UTF-8 size
    qsizetype responseBytes = 0;
    QString bodyPreview; // the first lines, or all of them when few
    QList<JsonRoleRange> bodyPreviewRanges;
    std::optional<QString> prettyResponse;
    qsizetype responseLineCount = 0;
    QString responsePreview;
    QList<JsonRoleRange> responsePreviewRanges;
    // Set only when a parent exists and its body differs from this payload's.
    std::optional<LineDiff> diff;
    // Filled on demand when the whole text is asked for.
    QList<JsonRoleRange> bodyFullRanges;
    QList<JsonRoleRange> responseFullRanges;
};

// The pane is the only scroll area. Resizable content follows the viewport width, and with
// horizontal scrolling off the code blocks break their lines to that width instead of growing
// wider. The first rebuild runs with no payload and so shows only the stretch.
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

// Replaying needs both forwarding switched on and a local URL to send to. The actions row and the
// replay-selection handler both check this, and the Replay tooltip relies on it when it
// dereferences the URL.
bool PayloadDetailView::isForwardingReady() const
{
    return m_app.isForwardingEnabled && m_app.localUrl.has_value();
}

// Formats the byte count in SI units with one decimal: 1200 lines of a 2,500,000-byte body read
// "Show all 1200 lines (2.5 MB)".
QString PayloadDetailView::showAllTitle(qsizetype lineCount, qsizetype utf8Bytes)
{
    return tr("Show all %1 lines (%2)")
        .arg(lineCount)
        .arg(QLocale().formattedDataSize(utf8Bytes, 1, QLocale::DataSizeSIFormat));
}

// For the payload already shown, the parent and replay chain read earlier are carried over so the
// diff and history cards stay. For another payload they start empty, and loadReplayInfo() reads
// them afterwards.
void PayloadDetailView::setPayload(const Payload &payload, const WebhookApp &app)
{
    PayloadReads::Detail detail;
    detail.payload = payload;
    const bool otherPayload = !m_payload || m_payload->id != payload.id;
    if (!otherPayload) {
        detail.parent = m_parentPayload;
        detail.replayChain = m_replayChain;
    }
    setDetail(detail, app);
    // Started only after setDetail(), so it sees the new payload and the info generation already
    // raised.
    if (otherPayload)
        loadReplayInfo();
}

// A detail without a payload empties the pane. Another payload resets per-payload state and
// scrolls to the top. Changed content or a changed parent reruns preparation, and anything else,
// such as a new app, only rebuilds the cards.
void PayloadDetailView::setDetail(const PayloadReads::Detail &detail, const WebhookApp &app)
{
    if (!detail.payload) {
        clear();
        return;
    }
    const Payload &payload = *detail.payload;
    const bool otherPayload = !m_payload || m_payload->id != payload.id;
    const bool parentChanged = m_parentPayload != detail.parent;
    // The parent counts as content because the diff card and the Type row are derived from it.
    const bool contentChanged = !m_payload || !(*m_payload == payload) || parentChanged;
    m_payload = payload;
    m_app = app;
    // While the body is still being read, startPreparing() has nothing to work on and the body
    // card shows Loading.
    m_bodyPending = !detail.bodyLoaded;
    m_parentPayload = detail.parent;
    m_replayChain = detail.replayChain;
    if (otherPayload) {
        // Raising the info generation makes a replay-info read still running for the previous
        // payload discard its result when it returns.
        ++m_infoGeneration;
        m_readingInfo = false;
        // The Show all choices belong to one payload and do not carry over to the next.
        m_showFullBody = false;
        m_showFullResponse = false;
    }
    if (contentChanged)
        startPreparing();
    else
        rebuild();
    // Done after rebuilding, because rebuild() restores the scroll position it found.
    if (otherPayload)
        verticalScrollBar()->setValue(0);
}

// Rebuilds only when the light or dark state differs from the one the cards were built in. Palette
// changes within the same appearance leave the cards alone.
void PayloadDetailView::changeEvent(QEvent *event)
{
    QScrollArea::changeEvent(event);
    // Button symbols and dividers carry the colours of the appearance they
    // were made in: make the cards again in the new one.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange) && m_payload
        && m_paintedDark != Appearance::isDark())
        rebuild();
}

// Equal apps are ignored. Otherwise the cards are rebuilt, because the buttons' enabled state,
// their tooltips and the forwarded card's title all come from the app.
void PayloadDetailView::setApp(const WebhookApp &app)
{
    if (m_app == app)
        return;
    m_app = app;
    rebuild();
}

void PayloadDetailView::clear()
{
    // Both generations are raised so that preparation, whole-text highlighting and replay-info
    // reads still in flight drop their results instead of refilling the emptied pane. Finished
    // preparations still reach the cache.
    ++m_generation;
    ++m_infoGeneration;
    m_readingInfo = false;
    m_payload.reset();
    m_prepared.reset();
    m_preparedFor.reset();
    m_preparing = false;
    m_bodyPending = false;
    m_replayChain.clear();
    m_parentPayload.reset();
    rebuild();
}

// Reads the parent and replay chain for the shown payload and feeds them back through setDetail().
// A payload without an id has nothing stored to read.
QCoro::Task<> PayloadDetailView::loadReplayInfo()
{
    if (!m_payload || !m_payload->id)
        co_return;
    // Read off the GUI thread; a newer payload shown meanwhile wins.
    QPointer<PayloadDetailView> self(this);
    // Captured before suspending. A later setPayload() for another payload, or clear(), raises
    // m_infoGeneration, which marks this read as stale.
    const quint64 generation = m_infoGeneration;
    const qint64 id = *m_payload->id;
    m_readingInfo = true;
    PayloadReads::Detail detail;
    try {
        QCoro::Task<PayloadReads::Detail> reading = m_services.payloads.detail(id);
        // After this suspension the view may be gone, so members are reached only through `self`.
        detail = co_await std::move(reading);
    } catch (const std::exception &) {
        // A failed read shows no history and no parent.
        logDiscardedFailure(lcViews(), "reading the replay history", std::current_exception());
        detail = {};
    }
    // The result is dropped when the view was destroyed, when another payload or a clear() came in
    // meanwhile, or when the pane no longer shows a payload.
    if (!self || generation != self->m_infoGeneration || !self->m_payload)
        co_return;
    self->m_readingInfo = false;
    // The shown row stays as it was given; only what it is read with changes.
    detail.payload = self->m_payload;
    // setDetail() now sees a changed parent and reruns preparation, so the diff card gets its
    // diff. A chain of two or more entries adds the history card.
    self->setDetail(detail, self->m_app);
}

// Runs on a worker thread and reads only its arguments, never the view. It pretty-prints the body,
// measures it, cuts a preview of `maxPreviewLines` lines and highlights only that preview.
// Whole-text highlighting waits until the whole text is asked for.
std::shared_ptr<const PayloadDetailView::Prepared>
PayloadDetailView::prepare(const Payload &payload, const std::optional<Payload> &parent, int maxPreviewLines)
{
    auto prepared = std::make_shared<Prepared>();
    prepared->prettyBody = prettyPrintedJSON(payload.body);
    // The size shown in the Show all button is that of the stored body in UTF-8, not of the
    // pretty-printed text.
    prepared->bodyBytes = QStringView(payload.body).toUtf8().size();
    prepared->bodyLineCount = prepared->prettyBody.count(QLatin1Char('\n')) + 1;
    prepared->bodyPreview = firstLines(prepared->prettyBody, maxPreviewLines);
    prepared->bodyPreviewRanges = highlightJSON(prepared->bodyPreview);
    // When the preview is the whole text, its ranges also serve as the whole text's ranges, so
    // showing everything needs no second highlighting pass. For example, a 30-line body with a
    // 50-line limit gets both from one call.
    if (prepared->bodyPreview.size() == prepared->prettyBody.size())
        prepared->bodyFullRanges = prepared->bodyPreviewRanges;
    // An absent or empty response leaves prettyResponse unset. The forwarded card then has no
    // response body block.
    if (payload.forwardResponseBody && !payload.forwardResponseBody->isEmpty()) {
        prepared->prettyResponse = prettyPrintedJSON(*payload.forwardResponseBody);
        prepared->responseBytes = QStringView(*payload.forwardResponseBody).toUtf8().size();
        prepared->responseLineCount = prepared->prettyResponse->count(QLatin1Char('\n')) + 1;
        prepared->responsePreview = firstLines(*prepared->prettyResponse, kResponsePreviewLines);
        prepared->responsePreviewRanges = highlightJSON(prepared->responsePreview);
        if (prepared->responsePreview.size() == prepared->prettyResponse->size())
            prepared->responseFullRanges = prepared->responsePreviewRanges;
    }
    // The diff is taken between the pretty-printed bodies, the same text the body card shows. It
    // is skipped when the stored bodies are equal, which matches buildDiffCard().
    if (parent && parent->body != payload.body) {
        prepared->diff =
            computeDiff(diffInputLines(prettyPrintedJSON(parent->body)), diffInputLines(prepared->prettyBody));
    }
    return prepared;
}

void PayloadDetailView::startPreparing()
{
    // A new generation makes any preparation or whole-text highlighting still running for earlier
    // content discard its result on return.
    const quint64 generation = ++m_generation;
    if (m_bodyPending) {
        // Nothing to prepare until the body is read.
        m_prepared.reset();
        m_preparedFor.reset();
        m_preparing = false;
        rebuild();
        return;
    }
    const Payload payload = *m_payload;
    // The same payload with new content (its forward result came) keeps its
    // cards as they are until the new ones are ready.
    if (m_preparedFor != payload.id)
        m_prepared.reset();
    // Records which payload m_prepared belongs to, so the next change to the same payload can keep
    // showing it.
    m_preparedFor = payload.id;
    const std::optional<Payload> parent = m_parentPayload;
    // A cache hit on the same id, bodies and parent body is shown at once, with no worker started.
    if (std::shared_ptr<const Prepared> cached = m_cache.find(payload, parent)) {
        m_preparing = false;
        m_prepared = std::move(cached);
        rebuild();
        return;
    }
    // Set before rebuilding. The cards built meanwhile show Loading wherever no earlier
    // preparation of this payload is kept.
    m_preparing = true;
    rebuild(); // the cards without bodies meanwhile
    // Not awaited: the task finishes on its own and checks the generation it was given.
    prepareInBackground(payload, parent, generation);
}

// Payload and parent are taken by value because the coroutine outlives the caller's objects. The
// preview limit is read here on the GUI thread, so the worker lambda touches only copies.
QCoro::Task<> PayloadDetailView::prepareInBackground(Payload payload, std::optional<Payload> parent, quint64 generation)
{
    QPointer<PayloadDetailView> self(this);
    const int maxLines = m_maxPreviewLines;
    QFuture<std::shared_ptr<const Prepared>> working =
        QtConcurrent::run([payload, parent, maxLines] { return prepare(payload, parent, maxLines); });
    std::shared_ptr<const Prepared> prepared = co_await working;
    if (!self)
        co_return;
    // Cached whatever the generation, so returning to a payload the user moved away from is
    // instant.
    self->m_cache.insert(payload, parent, prepared);
    // Another payload (or another content) is shown now: kept for later only.
    if (generation != self->m_generation)
        co_return;
    self->m_preparing = false;
    self->m_prepared = std::move(prepared);
    self->rebuild();
}

// Repeated requests are ignored. Showing everything starts whole-text highlighting only when none
// is kept yet and there is text. The rebuild right after shows the whole text uncoloured until
// highlightWhole() finishes.
void PayloadDetailView::setShowFullBody(bool show)
{
    if (m_showFullBody == show)
        return;
    m_showFullBody = show;
    if (show && m_prepared && m_prepared->bodyFullRanges.isEmpty() && !m_prepared->prettyBody.isEmpty())
        highlightWhole(Part::body);
    rebuild();
}

// Works as for the body, except that the response must exist. An empty response never gets here,
// because prepare() leaves prettyResponse unset for it.
void PayloadDetailView::setShowFullResponse(bool show)
{
    if (m_showFullResponse == show)
        return;
    m_showFullResponse = show;
    if (show && m_prepared && m_prepared->prettyResponse && m_prepared->responseFullRanges.isEmpty())
        highlightWhole(Part::response);
    rebuild();
}

QCoro::Task<> PayloadDetailView::highlightWhole(Part part)
{
    // Highlighting is worked out once for the whole text, on a worker, and
    // kept with the rest; the text shows plain meanwhile.
    QPointer<PayloadDetailView> self(this);
    // Holding the shared pointer keeps the texts alive for the worker even if m_prepared is
    // replaced meanwhile. The generation tells whether they still belong to the shown content.
    const std::shared_ptr<const Prepared> prepared = m_prepared;
    const quint64 generation = m_generation;
    QFuture<QList<JsonRoleRange>> working = QtConcurrent::run([prepared, part] {
        return highlightJSON(part == Part::body ? prepared->prettyBody : *prepared->prettyResponse);
    });
    QList<JsonRoleRange> ranges = co_await working;
    if (!self || generation != self->m_generation || !self->m_prepared)
        co_return;
    // Only this part's runs: the other part may have been highlighted meanwhile.
    auto merged = std::make_shared<Prepared>(*self->m_prepared);
    (part == Part::body ? merged->bodyFullRanges : merged->responseFullRanges) = std::move(ranges);
    // The copy is made from the current m_prepared, not the captured one, so ranges the other part
    // gained meanwhile are kept. The shared original is never changed, since the cache and other
    // tasks may hold it.
    self->m_prepared = std::move(merged);
    if (self->m_payload)
        self->m_cache.insert(*self->m_payload, self->m_parentPayload, self->m_prepared);
    self->rebuild();
}

// Empty for originals. A replay reads as edited only once its parent is known and differs in body;
// before the parent is read, it shows as a plain Replay.
QString PayloadDetailView::typeText() const
{
    if (!m_payload || !m_payload->parentId)
        return {};
    return m_parentPayload && m_parentPayload->body != m_payload->body ? tr("Edited Replay") : tr("Replay");
}

// Builds all cards anew from the current state and swaps them in together. The widget pointers are
// cleared first because setWidget() deletes the old content, which owns those widgets. The build
// functions set the pointers again for the cards they make.
void PayloadDetailView::rebuild()
{
    // The scroll position is kept across the swap, so updates such as finished preparation do not
    // jump the pane.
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
    // The cards come in this order: actions, request, headers, body, then the diff only for an
    // edited replay. The forwarded result follows only once a forward status exists, and the
    // history only when the chain holds at least two entries.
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
    // The stretch keeps the cards at the top when they are shorter than the pane.
    layout->addStretch();
    setWidget(content); // deletes the previous content
    m_content = content;
    verticalScrollBar()->setValue(scroll);
    // Emitted after every rebuild, with or without a payload.
    Q_EMIT contentUpdated();
}

QWidget *PayloadDetailView::buildActionsRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The leading stretch pushes both buttons to the right edge.
    layout->addStretch();
    const bool ready = isForwardingReady();
    const QColor iconColor = foregroundColor(Foreground::primary);
    m_replayButton =
        new QPushButton(buttonIcon(QStringLiteral("arrow.counterclockwise"), iconColor), tr("Replay"), row);
    // The doubled ampersand shows a single '&' rather than marking a shortcut letter.
    m_editReplayButton = new QPushButton(buttonIcon(QStringLiteral("pencil"), iconColor), tr("Edit && Replay"), row);
    for (QPushButton *button : {m_replayButton, m_editReplayButton}) {
        button->setIconSize(kButtonIconSize);
        button->setEnabled(ready);
        layout->addWidget(button);
    }
    // The URL is dereferenced only when `ready` is true, which requires it to be present.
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
        // Moves the label down by the difference of the two ascents. A value ascent of 15 against
        // a label ascent of 12 gives a 3-point top margin, and a label with the larger ascent gets
        // none.
        name->setContentsMargins(0, qMax(0, QFontMetrics(valueFont).ascent() - name->fontMetrics().ascent()), 0, 0);
        grid->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
        // Selectable values fill the column so they can wrap; other values keep their natural
        // width at the left.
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
    // The Type row appears only for replays. The pencil symbol marks an edited one, by the same
    // rule as typeText().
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
    // The copy button copies the headers as stored, while the grid below shows them parsed and
    // sorted.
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
    // No copy button while the body is still being read.
    if (!m_bodyPending)
        top->addWidget(new CopyButton(m_payload->body, tr("Copy body"), card));
    card->contentLayout()->addLayout(top);
    // The Empty body note needs the body to be read. While the body is pending, the card falls
    // through to Loading.
    if (m_payload->body.isEmpty() && !m_bodyPending) {
        card->contentLayout()->addWidget(secondaryLabel(tr("Empty body"), TextStyle::callout, card));
        return card;
    }
    // No preparation yet, either because the body is pending or because a worker is still
    // preparing this payload.
    if (!m_prepared) {
        card->contentLayout()->addWidget(secondaryLabel(tr("Loading..."), TextStyle::callout, card));
        return card;
    }
    // The whole text is shown when it fits the preview limit or the user asked for it. With a
    // limit of 100, a 100-line body shows whole with no button, while a 101-line body shows 100
    // lines and "Show all 101 lines". A body that fits had its full ranges copied from its preview
    // ranges in prepare().
    const bool whole = m_maxPreviewLines >= m_prepared->bodyLineCount || m_showFullBody;
    if (whole) {
        m_bodyBlock = new CodeBlockView(m_prepared->prettyBody, m_prepared->bodyFullRanges, card);
    } else {
        m_bodyBlock = new CodeBlockView(m_prepared->bodyPreview, m_prepared->bodyPreviewRanges, card);
    }
    card->contentLayout()->addWidget(m_bodyBlock);
    if (!whole) {
        m_showAllBody = new QPushButton(showAllTitle(m_prepared->bodyLineCount, m_prepared->bodyBytes), card);
        m_showAllBody->setFont(textFont(TextStyle::callout));
        connect(m_showAllBody, &QPushButton::clicked, this, [this] { setShowFullBody(true); });
        card->contentLayout()->addWidget(m_showAllBody, 0, Qt::AlignLeft);
    }
    return card;
}

QWidget *PayloadDetailView::buildDiffCard()
{
    // Same condition as in prepare(), so once preparation is done the diff is there.
    if (!m_parentPayload || m_parentPayload->body == m_payload->body)
        return nullptr;
    auto *card = new CardSection;
    card->contentLayout()->setSpacing(8);
    card->contentLayout()->addWidget(new SectionHeader(tr("Changes from original"), card));
    if (!m_prepared || !m_prepared->diff) {
        card->contentLayout()->addWidget(secondaryLabel(tr("Loading..."), TextStyle::callout, card));
        return card;
    }
    // A coarse diff gets a note above it explaining why the changed part is not broken into lines.
    if (m_prepared->diff->isCoarse)
        card->contentLayout()->addWidget(
            secondaryLabel(tr("The bodies are too large to compare line by line; the changed part is shown whole."),
                           TextStyle::callout, card));
    // As tall as all its rows: the pane is the one scroll area.
    m_diffView = new DiffView(*m_prepared->diff, kAllDiffRows, card);
    card->contentLayout()->addWidget(m_diffView);
    return card;
}

QWidget *PayloadDetailView::buildForwardedCard()
{
    // rebuild() adds this card only when a forward status is present, and this dereference relies
    // on that.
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
    // This top spacing centres the symbol on the title's first line. A 22-point line and a
    // 16-point symbol give 3 points; a symbol taller than the line gets none.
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
    // Shows the headers as forwarded: the stored ones plus X-Forwarded-By.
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

    // The response headers block appears only when some were stored.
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
        // Shows Loading until preparation has produced the pretty response.
        if (!m_prepared || !m_prepared->prettyResponse) {
            block->addWidget(secondaryLabel(tr("Loading..."), TextStyle::callout, card));
        } else if (m_prepared->responseLineCount < kResponsePreviewLines + 1 || m_showFullResponse) {
            m_responseBlock = new CodeBlockView(*m_prepared->prettyResponse, m_prepared->responseFullRanges, card);
            block->addWidget(m_responseBlock);
        } else {
            m_responseBlock = new CodeBlockView(m_prepared->responsePreview, m_prepared->responsePreviewRanges, card);
            block->addWidget(m_responseBlock);
            m_showAllResponse =
                new QPushButton(showAllTitle(m_prepared->responseLineCount, m_prepared->responseBytes), card);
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
    // Each entry of the chain becomes a flat button holding a row layout, in the chain's own
    // order.
    for (const Payload &entry : m_replayChain) {
        const bool current = entry.id == m_payload->id;
        auto *row = new QPushButton(card);
        row->setFlat(true);
        // The shown payload's row keeps the arrow cursor, is faded below, and gets no click
        // handler. Only the other rows lead anywhere.
        row->setCursor(current ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // Entries without an id store 0.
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
            // The entry is copied into the lambda, so the signal carries it even after the chain
            // is replaced.
            connect(row, &QPushButton::clicked, this, [this, entry] { Q_EMIT payloadActivated(entry); });
        }
        card->contentLayout()->addWidget(row);
    }
    return card;
}

void PayloadDetailView::replay()
{
    // Guards the dereferences below; both the button and the selection-token handler call this.
    if (!m_payload || !m_app.localUrl)
        return;
    // Runs to its end by itself, also when the pane moves on.
    m_services.replays.replay(*m_payload, m_app, ReplayService::Lines::detail);
}

void PayloadDetailView::editReplay()
{
    if (!m_payload)
        return;
    // The sheet starts from the pretty-printed body, belongs to the window and deletes itself once
    // closed.
    auto *sheet = new ReplayView(m_services.replays, *m_payload, m_app, prettyPrintedJSON(m_payload->body), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void PayloadDetailView::handleReplaySelectionToken()
{
    // Replays only when this pane shows the selected payload and forwarding is ready. A token
    // change for another payload does nothing here.
    if (m_payload && m_payload->id && m_appState.selectedPayloadId() == m_payload->id && isForwardingReady())
        replay();
}

std::shared_ptr<const PayloadDetailView::Prepared>
PayloadDetailView::PreparedCache::find(const Payload &payload, const std::optional<Payload> &parent) const
{
    // A linear scan that matches on every input prepare() reads except the preview limit: the id,
    // the body, the forward response body, and only the body of the parent. Two absent parents
    // count as a match.
    for (const Entry &entry : m_entries) {
        if (entry.payload.id == payload.id && entry.payload.body == payload.body
            && entry.payload.forwardResponseBody == payload.forwardResponseBody
            && (entry.parent ? std::optional(entry.parent->body) : std::nullopt)
                == (parent ? std::optional(parent->body) : std::nullopt))
            return entry.prepared;
    }
    return nullptr;
}

void PayloadDetailView::PreparedCache::insert(const Payload &payload, const std::optional<Payload> &parent,
                                              std::shared_ptr<const Prepared> prepared)
{
    // Drops any entry with the same key first, so no key appears twice.
    std::erase_if(m_entries, [&](const Entry &entry) {
        return entry.payload.id == payload.id && entry.payload.body == payload.body
            && entry.payload.forwardResponseBody == payload.forwardResponseBody
            && (entry.parent ? std::optional(entry.parent->body) : std::nullopt)
            == (parent ? std::optional(parent->body) : std::nullopt);
    });
    // The newest entry goes to the front, and past kEntries the last, oldest one is dropped.
    // find() does not reorder, so entries age by insertion, not by use.
    m_entries.insert(m_entries.begin(), Entry{payload, parent, std::move(prepared)});
    if (m_entries.size() > kEntries)
        m_entries.pop_back();
}

} // namespace velquist
