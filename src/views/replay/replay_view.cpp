// SPDX-License-Identifier: MIT
#include "views/replay/replay_view.h"

#include "core/console_line.h"
#include "core/json_format.h"
#include "core/visible_controls.h"
#include "models/payload_replay.h"
#include "shell/app_state.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "views/common/busy_indicator.h"
#include "views/common/label.h"
#include "views/common/text_style.h"
#include "views/common/window_placement.h"
#include "views/replay/code_text_editor.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velquist {

ReplayView::ReplayView(AppState &appState, const ViewServices &services, Payload payload, WebhookApp app,
                       const QString &editedBody, QWidget *parent)
    : QDialog(parent), m_appState(appState), m_services(services), m_payload(std::move(payload)), m_app(std::move(app))
{
    setWindowTitle(tr("Edit & Replay"));
    setWindowModality(Qt::WindowModal);
    WindowPlacement::install(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto *top = new QHBoxLayout;
    top->addWidget(new Label(tr("Edit & Replay"), TextStyle::headline, this));
    top->addStretch();
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setAutoDefault(false);
    top->addWidget(m_cancel);
    layout->addLayout(top);
    // Escape rejects the dialog, which is Cancel.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_editor = new CodeTextEditor(this);
    m_editor->setMinimumHeight(300);
    // A hairline in the secondary colour at 0.3 opacity (applyEditorBorder()).
    m_editor->setFrameShape(QFrame::Box);
    m_editor->setFrameShadow(QFrame::Plain);
    m_editor->setLineWidth(1);
    applyEditorBorder();
    m_editor->setText(editedBody);
    layout->addWidget(m_editor, 1);

    auto *bottom = new QHBoxLayout;
    if (m_payload.eventType) {
        auto *eventType = new Label(withVisibleControls(*m_payload.eventType), TextStyle::caption, this);
        eventType->setColor(ForegroundStyle::secondary);
        // A long type is cut (whole in its tool tip) rather than widening the sheet.
        eventType->setElideMode(Qt::ElideMiddle);
        bottom->addWidget(eventType, 1);
    }
    bottom->addStretch();
    m_send = new QPushButton(tr("Send"), this);
    m_send->setDefault(true);
    // While sending, a small spinner stands in the button instead of its
    // title; the button keeps the width it has with "Send".
    m_send->setMinimumWidth(m_send->sizeHint().width());
    auto *sendContent = new QHBoxLayout(m_send);
    sendContent->setContentsMargins(0, 0, 0, 0);
    m_sendIndicator = new BusyIndicator(16, m_send);
    m_sendIndicator->hide();
    sendContent->addWidget(m_sendIndicator, 0, Qt::AlignCenter);
    bottom->addWidget(m_send);
    layout->addLayout(bottom);
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
    updateSendButton();
    // 500 by 400, or taller where this desktop's buttons need more room than
    // that leaves beside an editor of 300: the padding and spacing stay.
    setFixedSize(kWidth, qMax(kHeight, layout->minimumSize().height()));
}

void ReplayView::applyEditorBorder()
{
    QColor border = foregroundColor(Foreground::secondary);
    border.setAlphaF(border.alphaF() * 0.3f);
    QPalette colors = m_editor->palette();
    if (colors.color(QPalette::WindowText) == border)
        return;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colors.setColor(group, QPalette::WindowText, border);
    m_editor->setPalette(colors);
}

void ReplayView::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        applyEditorBorder();
}

ReplayView::~ReplayView() = default;

QString ReplayView::editedBody() const
{
    return m_editor->text();
}

void ReplayView::setEditedBody(const QString &body)
{
    m_editor->setText(body);
}

QString ReplayView::bodyToStore(const QString &editedBody)
{
    return compactedJSON(editedBody).value_or(editedBody);
}

void ReplayView::setIsSending(bool sending)
{
    if (m_isSending == sending)
        return;
    m_isSending = sending;
    updateSendButton();
    Q_EMIT isSendingChanged(sending);
}

void ReplayView::updateSendButton()
{
    m_send->setText(m_isSending ? QString() : tr("Send"));
    m_sendIndicator->setVisible(m_isSending);
    m_send->setEnabled(!m_isSending && m_app.localUrl.has_value());
}

QCoro::Task<> ReplayView::send()
{
    if (!m_app.localUrl)
        co_return;
    setIsSending(true);
    // Everything the rest needs is copied now: the sheet may be closed (and
    // deleted) while the send goes on.
    QPointer<ReplayView> self(this);
    AppDatabase &database = m_services.payloadDatabase;
    HTTPForwarder &forwarder = m_services.forwarder;
    const QString localUrl = *m_app.localUrl;
    Payload replay = replay::replayOf(m_payload);
    replay.body = bodyToStore(editedBody());
    replay.eventType = Payload::detectEventType(m_payload.parsedHeaders(), replay.body);
    replay.receivedAt = QDateTime::currentDateTimeUtc();

    std::optional<qint64> id;
    try {
        // The task is made outside the co_await: GCC 12 frees a lambda's
        // captures twice when the lambda is a temporary of the awaited expression.
        auto insert = [replay](Connection &db) { return queries::insertPayload(db, replay); };
        QCoro::Task<qint64> inserting = database.writer().asyncWrite(std::move(insert));
        id = co_await std::move(inserting);
    } catch (const DatabaseError &error) {
        writeConsoleLine(QStringLiteral("EditReplay: failed to save payload: ") + error.description());
    }
    if (!id) {
        if (self) {
            self->accept();
            self->setIsSending(false);
            Q_EMIT self->sendFinished();
        }
        co_return;
    }
    replay.id = id;
    co_await replay::forwardAndStore(database, replay, localUrl, false, forwarder);
    if (self) {
        self->accept();
        self->setIsSending(false);
        Q_EMIT self->sendFinished();
    }
}

} // namespace velquist
