// SPDX-License-Identifier: MIT
#include "views/main_window/content_view.h"

#include "views/main_window/empty_column_view.h"

#include "views/apps/app_creation_view.h"
#include "views/apps/app_settings_view.h"
#include "views/apps/sidebar.h"
#include "views/common/palette.h"
#include "views/common/symbols.h"
#include "views/common/text_style.h"
#include "views/common/window_placement.h"
#include "views/inspector/payload_detail_view.h"
#include "views/payloads/payload_list_view.h"

#include "core/json_format.h"
#include "models/inspector_view_model.h"
#include "models/payload_detail_model.h"
#include "views/replay/replay_view.h"

#include "shell/app_state.h"
#include "shell/detached_task.h"
#include "shell/failures.h"
#include "shell/mcp_process_manager.h"
#include "shell/payload_commands.h"
#include "shell/payload_reads.h"
#include "shell/replay_service.h"

#include <QAction>
#include <QDialog>
#include <QIcon>
#include <QListView>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace velquist {

namespace {

enum Column { sidebarColumnIndex, middleColumnIndex, detailColumnIndex };

// The columns meet at a one-point line in the divider colour; the handle's
// grab area stays wider than the line.
class ColumnDivider : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), foregroundColor(Foreground::quaternary));
    }
};

class ColumnSplitter : public QSplitter
{
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle *createHandle() override { return new ColumnDivider(orientation(), this); }
};

void constrainWidth(QWidget *column, std::optional<ContentView::ColumnWidth> width)
{
    column->setMinimumWidth(width ? width->minimum : 0);
    column->setMaximumWidth(width ? width->maximum : QWIDGETSIZE_MAX);
}

} // namespace

ContentView::ContentView(AppState &appState, const ViewServices &services, std::function<void()> openSettings,
                         QWidget *parent)
    : QMainWindow(parent),
      m_appState(appState),
      m_services(services),
      m_openSettings(std::move(openSettings)),
      m_payloadCommands(std::make_unique<PayloadCommands>(services.payloadDatabase))
{
    setWindowTitle(tr("Velquist"));
    setUnifiedTitleAndToolBarOnMac(true);

    m_splitter = new ColumnSplitter(Qt::Horizontal, this);
    m_splitter->setHandleWidth(1);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(sidebarColumn());

    m_middle = new QStackedWidget(m_splitter);
    m_middlePlaceholder = new EmptyColumnView(QStringLiteral("square.stack.3d.up"),
                                              tr("Select an app to inspect its webhooks"), m_middle);
    m_middle->addWidget(m_middlePlaceholder);
    m_splitter->addWidget(m_middle);

    m_detail = new QStackedWidget(m_splitter);
    m_detailPlaceholder = new EmptyColumnView(QStringLiteral("doc.text.magnifyingglass"),
                                              tr("Select a webhook to see its details"), m_detail);
    m_detail->addWidget(m_detailPlaceholder);
    m_splitter->addWidget(m_detail);

    // Only the sidebar folds away; the window's extra width goes to the detail.
    m_splitter->setCollapsible(sidebarColumnIndex, true);
    m_splitter->setStretchFactor(sidebarColumnIndex, 0);
    m_splitter->setStretchFactor(middleColumnIndex, 0);
    m_splitter->setStretchFactor(detailColumnIndex, 1);
    setCentralWidget(m_splitter);
    connect(m_splitter, &QSplitter::splitterMoved, this, &ContentView::updateSidebarCollapsed);

    buildToolbar();

    connect(&m_appState, &AppState::selectedAppChanged, this, [this] {
        updateContentColumn();
        updateDetailColumn();
    });
    // The selected row, its parent and its replay chain are read off the GUI
    // thread when the selection moves and when a commit touches them.
    m_detailModel = new PayloadDetailModel(m_services.payloads, this);
    connect(&m_appState, &AppState::selectedPayloadIdChanged, this,
            [this] { m_detailModel->setPayloadId(m_appState.selectedPayloadId()); });
    connect(&m_services.replays, &ReplayService::replayStored, m_detailModel,
            [this](qint64 parentId) { m_detailModel->replayStored(parentId); });
    connect(m_detailModel, &PayloadDetailModel::detailChanged, this, &ContentView::updateDetailColumn);
    m_detailModel->setPayloadId(m_appState.selectedPayloadId());
    connect(&m_appState, &AppState::isShowingCreationChanged, this, &ContentView::updateCreationSheet);
    connect(&m_services.mcp, &MCPProcessManager::statusChanged, this, &ContentView::updateMcpToolbarItem);

    updateContentColumn();
    updateDetailColumn();
    updateMcpToolbarItem();
    // No larger than the screen it opens on.
    ScreenFit::install(this, kIdealSize, QSize(kMinimumWidth, kMinimumHeight));
}

ContentView::~ContentView() = default;

QWidget *ContentView::sidebarColumn()
{
    auto *sidebar = new Sidebar(m_appState, m_services.commands, m_splitter);
    m_sidebar = sidebar;
    // The sidebar asks for more than the column's minimum; keep the larger.
    sidebar->setMinimumWidth(qMax(sidebar->minimumWidth(), kSidebarWidth.minimum));
    sidebar->setMaximumWidth(kSidebarWidth.maximum);
    return sidebar;
}

void ContentView::buildToolbar()
{
    QToolBar *toolbar = addToolBar(tr("Toolbar"));
    toolbar->setObjectName(QStringLiteral("mainToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    // The sidebar toggle leads, as in the platform's split views. F9 is the
    // sidebar key of GNOME's applications (Files, Text Editor) and the
    // panels' key of KDE's file manager.
    m_sidebarAction = toolbar->addAction(QString());
    m_sidebarAction->setObjectName(QStringLiteral("sidebarToggle"));
    m_sidebarAction->setShortcut(QKeySequence(Qt::Key_F9));
    m_sidebarAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_sidebarAction, &QAction::triggered, this, [this] { setSidebarCollapsed(!m_sidebarCollapsed); });
    updateSidebarToggle();
    // The MCP item sits at the trailing edge.
    auto *spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    m_mcpAction = toolbar->addAction(QString());
    m_mcpAction->setObjectName(QStringLiteral("mcpToolbarItem"));
    connect(m_mcpAction, &QAction::triggered, this, [this] {
        if (m_openSettings)
            m_openSettings();
    });
    // Reachable with Tab, as the rest of the window.
    for (QAction *action : {m_sidebarAction, m_mcpAction})
        toolbar->widgetForAction(action)->setFocusPolicy(Qt::TabFocus);
}

QWidget *ContentView::toolbarButton(QAction *action) const
{
    auto *toolbar = findChild<QToolBar *>(QStringLiteral("mainToolbar"));
    return toolbar ? toolbar->widgetForAction(action) : nullptr;
}

void ContentView::updateTabOrder()
{
    // Reading order: the tool bar's row, then the columns from left to
    // right, each in its own order. Widgets made later (a column filled
    // anew) join the chain at its end and are put back in place here.
    QList<QWidget *> order{toolbarButton(m_sidebarAction), toolbarButton(m_mcpAction)};
    for (QWidget *column : {static_cast<QWidget *>(m_sidebar), m_middle->currentWidget(), m_detail->currentWidget()}) {
        for (QWidget *widget = column->nextInFocusChain(); widget != column; widget = widget->nextInFocusChain()) {
            if (column->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && !order.contains(widget))
                order.append(widget);
        }
    }
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void ContentView::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The item's colours follow the light or dark appearance.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        updateMcpToolbarItem();
        updateSidebarToggle();
    }
}

QMenu *ContentView::createPopupMenu()
{
    // The toolbar stays: no menu to hide it.
    return nullptr;
}

void ContentView::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    if (!m_laidOut) {
        m_laidOut = true;
        const int rest = width() - kSidebarWidth.ideal - kPayloadListWidth.ideal;
        m_splitter->setSizes({kSidebarWidth.ideal, kPayloadListWidth.ideal, qMax(rest, 0)});
        // The keyboard starts in the apps list, where arrows pick an app
        // and the context menu keys reach its row.
        if (!focusWidget())
            m_sidebar->listView()->setFocus(Qt::OtherFocusReason);
    }
    updateCreationSheet();
    Q_EMIT appeared();
}

QWidget *ContentView::contentColumn() const
{
    return m_middle->currentWidget();
}

QWidget *ContentView::detailColumn() const
{
    return m_detail->currentWidget();
}

void ContentView::updateContentColumn()
{
    const std::optional<WebhookApp> app = m_appState.selectedApp();
    if (!app) {
        removePayloadList();
        m_middle->setCurrentIndex(0);
        constrainWidth(m_middle, std::nullopt);
        return;
    }
    if (!m_payloadList) {
        // A new list starts with a new view model and keeps it for its
        // whole life; another app later re-points the same model.
        auto *viewModel = new InspectorViewModel(m_services.payloadDatabase);
        m_payloadList = new PayloadListView(m_appState, *viewModel, *m_payloadCommands, m_services.commands, m_middle);
        viewModel->setParent(m_payloadList);
        ReplayService &replays = m_services.replays;
        m_payloadList->setReplayAction([&replays](const Payload &original, const QString &localUrl) {
            replays.replayTo(original, localUrl, ReplayService::Lines::list);
        });
        connect(m_payloadList, &PayloadListView::editReplayRequested, this,
                [this](const Payload &payload, const WebhookApp &payloadApp) {
                    auto *sheet =
                        new ReplayView(m_services.replays, payload, payloadApp, prettyPrintedJSON(payload.body), this);
                    sheet->setAttribute(Qt::WA_DeleteOnClose);
                    // Closed, the sheet hands the keyboard back to this window
                    // (without a window manager nobody else does).
                    connect(sheet, &QDialog::finished, this, [this] { activateWindow(); });
                    sheet->open();
                });
        m_payloadList->setSidebarCollapsed(m_sidebarCollapsed);
        connect(m_payloadList, &PayloadListView::settingsRequested, this, &ContentView::showAppSettings);
        connect(m_payloadList, &PayloadListView::selectedPayloadRowChanged, this, &ContentView::updateDetailColumn);
        m_middle->addWidget(m_payloadList);
    }
    m_payloadList->setApp(*app);
    m_middle->setCurrentWidget(m_payloadList);
    constrainWidth(m_middle, kPayloadListWidth);
    updateTabOrder();
}

void ContentView::removePayloadList()
{
    if (!m_payloadList)
        return;
    // The list may be inside one of its own menus now: delete it later, and
    // silence its view model so that no late delivery moves the selection.
    if (auto *viewModel = m_payloadList->findChild<InspectorViewModel *>(QString(), Qt::FindDirectChildrenOnly))
        viewModel->blockSignals(true);
    m_middle->removeWidget(m_payloadList);
    m_payloadList->hide();
    m_payloadList->deleteLater();
    m_payloadList = nullptr;
}

std::optional<Payload> ContentView::selectedPayload() const
{
    // The model holds the last read of the selected id (none while it is on
    // its way, when the row is gone or the read failed).
    if (!m_appState.selectedPayloadId() || m_detailModel->payloadId() != m_appState.selectedPayloadId())
        return std::nullopt;
    return m_detailModel->payload();
}

void ContentView::setSelectedPayload(const std::optional<Payload> &payload)
{
    m_appState.selectPayload(payload);
}

void ContentView::updateDetailColumn()
{
    const std::optional<Payload> payload = selectedPayload();
    // The payload's app is not compared with the selected one.
    const std::optional<WebhookApp> app = payload ? m_appState.selectedApp() : std::nullopt;
    if (!payload || !app) {
        m_shownPayload.reset();
        m_shownApp.reset();
        if (m_detailPane && m_detailPane->payload())
            m_detailPane->clear();
        m_detail->setCurrentIndex(0);
        return;
    }
    if (payload == m_shownPayload && app == m_shownApp && m_detail->currentWidget() == m_detailPane
        && m_detailPane->parentPayload() == m_detailModel->detail().parent
        && m_detailPane->replayChain() == m_detailModel->detail().replayChain)
        return;
    m_shownPayload = payload;
    m_shownApp = app;
    if (!m_detailPane) {
        m_detailPane = new PayloadDetailView(m_appState, m_services, kMaxPreviewLines, m_detail);
        // A row of the replay history selects its payload.
        connect(m_detailPane, &PayloadDetailView::payloadActivated, this,
                [this](const Payload &chosen) { m_appState.selectPayload(chosen); });
        m_detail->addWidget(m_detailPane);
    }
    m_detailPane->setDetail(m_detailModel->detail(), *app);
    m_detail->setCurrentWidget(m_detailPane);
    updateTabOrder();
}

void ContentView::updateMcpToolbarItem()
{
    const bool enabled = m_services.mcp.status() == MCPProcessManager::Status::enabled;
    m_mcpAction->setIcon(
        Symbols::icon(QStringLiteral("server.rack"), enabled ? Palette::green() : ForegroundStyle::secondary()));
    m_mcpAction->setToolTip(enabled ? tr("MCP Server enabled") : tr("MCP Server disabled"));
    m_mcpAction->setText(m_mcpAction->toolTip());
}

void ContentView::updateCreationSheet()
{
    if (!m_appState.isShowingCreation()) {
        if (m_creationSheet)
            m_creationSheet->reject();
        return;
    }
    if (m_creationSheet || !isVisible())
        return;
    // A fresh sheet for every showing.
    auto *sheet = new AppCreationView(m_appState, m_services.commands, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this] { m_appState.setIsShowingCreation(false); });
    m_creationSheet = sheet;
    sheet->open();
}

void ContentView::updateSidebarCollapsed()
{
    const bool collapsed = m_splitter->sizes().value(sidebarColumnIndex) == 0;
    if (collapsed == m_sidebarCollapsed)
        return;
    m_sidebarCollapsed = collapsed;
    // Folded away, it takes no keyboard focus (Tab passes it over).
    m_sidebar->setEnabled(!collapsed);
    if (m_payloadList)
        m_payloadList->setSidebarCollapsed(collapsed);
    updateSidebarToggle();
    if (!collapsed)
        m_sidebar->showSelectedApp();
    Q_EMIT sidebarCollapsedChanged(collapsed);
}

void ContentView::setSidebarCollapsed(bool collapsed)
{
    if (collapsed == m_sidebarCollapsed)
        return;
    QList<int> sizes = m_splitter->sizes();
    if (collapsed) {
        // The detail column takes the sidebar's width.
        sizes[detailColumnIndex] += sizes[sidebarColumnIndex];
        sizes[sidebarColumnIndex] = 0;
    } else {
        // The width comes from the detail column first, then the list.
        const int wanted = kSidebarWidth.ideal;
        const int fromDetail = qMin(wanted, qMax(0, sizes[detailColumnIndex] - m_detail->minimumSizeHint().width()));
        sizes[detailColumnIndex] -= fromDetail;
        sizes[middleColumnIndex] = qMax(kPayloadListWidth.minimum, sizes[middleColumnIndex] - (wanted - fromDetail));
        sizes[sidebarColumnIndex] = wanted;
    }
    m_splitter->setSizes(sizes);
    updateSidebarCollapsed();
}

void ContentView::updateSidebarToggle()
{
    if (!m_sidebarAction)
        return;
    m_sidebarAction->setText(m_sidebarCollapsed ? tr("&Show Sidebar") : tr("&Hide Sidebar"));
    m_sidebarAction->setToolTip(QString(m_sidebarAction->text()).remove(u'&'));
    m_sidebarAction->setIcon(Symbols::icon(QStringLiteral("sidebar.left"), ForegroundStyle::secondary()));
}

void ContentView::showAppSettings(const WebhookApp &app)
{
    if (m_appSettingsSheet)
        return;
    auto *sheet = new AppSettingsView(m_services.commands, app, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_appSettingsSheet = sheet;
    sheet->open();
}

} // namespace velquist
