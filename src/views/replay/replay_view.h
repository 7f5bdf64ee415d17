// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "shell/replay_service.h"

#include <QCoroTask>
#include <QDialog>

class QLabel;
class QPushButton;
class QProgressBar;

namespace velquist {

class BusyIndicator;
class ReplayService;
class CodeTextEditor;

// The "Edit & Replay" sheet: edits a stored payload's body and sends it to
// the app's local URL as a new replay. JSON bodies are stored compacted (with
// every value kept exactly) and their event type is detected again. Needs a
// local URL, not the forwarding switch. The sheet closes when the send ends;
// Cancel closes it at once and the send goes on by itself.
class ReplayView : public QDialog
{
    Q_OBJECT

public:
    ReplayView(ReplayService &replays, Payload payload, WebhookApp app, const QString &editedBody,
               QWidget *parent = nullptr);
    ~ReplayView() override;

    QString editedBody() const;
    void setEditedBody(const QString &body);
    bool isSending() const { return m_isSending; }
    CodeTextEditor *editor() const { return m_editor; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Shown in the send button, in place of its title, while sending.
    BusyIndicator *sendIndicator() const { return m_sendIndicator; }

    // Stores, forwards and records the result, then closes the sheet.
    QCoro::Task<> send();

    // The body a send stores: the compact form of a JSON object or array,
    // anything else exactly as edited.
    static QString bodyToStore(const QString &editedBody);

    static constexpr int kWidth = 500;
    static constexpr int kHeight = 400;

Q_SIGNALS:
    void isSendingChanged(bool sending);
    // The replay's forward result is stored (or the insert failed).
    void sendFinished();

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyEditorBorder();
    void setIsSending(bool sending);
    void updateSendButton();

    ReplayService &m_replays;
    Payload m_payload;
    WebhookApp m_app;
    bool m_isSending = false;
    CodeTextEditor *m_editor;
    QPushButton *m_send;
    BusyIndicator *m_sendIndicator;
    QPushButton *m_cancel;
};

} // namespace velquist
