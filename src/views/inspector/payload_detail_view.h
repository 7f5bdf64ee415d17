// SPDX-License-Identifier: MIT
#pragma once

#include "core/json_highlight.h"
#include "core/line_diff.h"
#include "core/records.h"
#include "shell/payload_reads.h"
#include "shell/view_services.h"

#include <QCoroTask>
#include <QScrollArea>

#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace velquist {

class AppState;
class CodeBlockView;
class DiffView;

// The right-hand column: one payload of one app in cards (request, headers,
// body, changes from the original, forward result, replay history) under a
// row with the two replay actions. Pretty-printing, highlighting and the diff
// are worked out once per shown payload, off the GUI thread for large
// bodies, and kept while it is shown.
class PayloadDetailView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kResponsePreviewLines = 5;

    PayloadDetailView(AppState &appState, const ViewServices &services, int maxPreviewLines = 200,
                      QWidget *parent = nullptr);
    ~PayloadDetailView() override;

    // Shows a payload of `app` with its parent and replay chain as read
    // together (none in `detail` clears the pane). Another payload than the
    // one shown collapses both bodies and scrolls to the top. Bodies are
    // prepared (pretty-printed, highlighted, compared) on a worker, once per
    // payload and content, and shown when ready.
    void setDetail(const PayloadReads::Detail &detail, const WebhookApp &app);
    // Shows a payload of `app` and reads its parent and replay chain in the
    // background.
    void setPayload(const Payload &payload, const WebhookApp &app);
    // A fresh value of the shown payload's app.
    void setApp(const WebhookApp &app);
    void clear();

    const std::optional<Payload> &payload() const { return m_payload; }
    const QList<Payload> &replayChain() const { return m_replayChain; }
    const std::optional<Payload> &parentPayload() const { return m_parentPayload; }
    bool isForwardingReady() const;
    bool isPrepared() const { return m_prepared != nullptr; }
    // Nothing is on its way: the bodies are prepared and no read is pending.
    bool isSettled() const { return m_prepared != nullptr && !m_preparing && !m_readingInfo && !m_bodyPending; }

    bool showFullBody() const { return m_showFullBody; }
    void setShowFullBody(bool show);
    bool showFullResponse() const { return m_showFullResponse; }
    void setShowFullResponse(bool show);

    // Replays the shown payload unchanged (forwarding must be ready).
    void replay();
    // Opens the edit-and-replay sheet for the shown payload.
    void editReplay();

    // For tests and the screenshot tool: what the cards show.
    QString typeText() const;
    CodeBlockView *bodyBlock() const { return m_bodyBlock; }
    CodeBlockView *responseBlock() const { return m_responseBlock; }
    QPushButton *showAllBodyButton() const { return m_showAllBody; }
    QPushButton *showAllResponseButton() const { return m_showAllResponse; }
    QPushButton *replayButton() const { return m_replayButton; }
    QPushButton *editReplayButton() const { return m_editReplayButton; }
    DiffView *diffView() const { return m_diffView; }
    QWidget *historyCard() const { return m_historyCard; }
    QWidget *forwardedCard() const { return m_forwardedCard; }

    // "Show all <n> lines (<size>)".
    static QString showAllTitle(qsizetype lineCount, qsizetype utf8Bytes);

Q_SIGNALS:
    // A row of the replay history other than the shown payload was clicked.
    void payloadActivated(const velquist::Payload &payload);
    // The shown payload's cards are built (after any background preparation).
    void contentUpdated();

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Prepared;
    static std::shared_ptr<const Prepared> prepare(const Payload &payload, const std::optional<Payload> &parent,
                                                   int maxPreviewLines);
    QCoro::Task<> loadReplayInfo();
    void startPreparing();
    QCoro::Task<> prepareInBackground(Payload payload, std::optional<Payload> parent, quint64 generation);
    void rebuild();
    QWidget *buildActionsRow();
    QWidget *buildRequestCard();
    QWidget *buildHeadersCard();
    QWidget *buildBodyCard();
    QWidget *buildDiffCard();
    QWidget *buildForwardedCard();
    QWidget *buildHistoryCard();
    void handleReplaySelectionToken();
    enum class Part { body, response };
    QCoro::Task<> highlightWhole(Part part);

    // The last few payloads' prepared bodies, so going back to one shows it at once.
    class PreparedCache
    {
    public:
        std::shared_ptr<const Prepared> find(const Payload &payload, const std::optional<Payload> &parent) const;
        void insert(const Payload &payload, const std::optional<Payload> &parent,
                    std::shared_ptr<const Prepared> prepared);

    private:
        static constexpr size_t kEntries = 8;
        struct Entry
        {
            Payload payload;
            std::optional<Payload> parent;
            std::shared_ptr<const Prepared> prepared;
        };
        std::vector<Entry> m_entries;
    };

    AppState &m_appState;
    ViewServices m_services;
    int m_maxPreviewLines;
    std::optional<Payload> m_payload;
    WebhookApp m_app;
    bool m_showFullBody = false;
    bool m_paintedDark = false; // the appearance the cards were made in
    bool m_showFullResponse = false;
    QList<Payload> m_replayChain;
    std::optional<Payload> m_parentPayload;
    std::shared_ptr<const Prepared> m_prepared;
    quint64 m_generation = 0;
    std::optional<qint64> m_preparedFor; // the payload m_prepared was made for
    bool m_preparing = false;
    bool m_bodyPending = false; // shown before its body was read
    quint64 m_infoGeneration = 0;
    bool m_readingInfo = false;
    PreparedCache m_cache;

    QWidget *m_content = nullptr;
    CodeBlockView *m_bodyBlock = nullptr;
    CodeBlockView *m_responseBlock = nullptr;
    QPushButton *m_showAllBody = nullptr;
    QPushButton *m_showAllResponse = nullptr;
    QPushButton *m_replayButton = nullptr;
    QPushButton *m_editReplayButton = nullptr;
    DiffView *m_diffView = nullptr;
    QWidget *m_historyCard = nullptr;
    QWidget *m_forwardedCard = nullptr;
};

} // namespace velquist
