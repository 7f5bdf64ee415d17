// SPDX-License-Identifier: MIT
#include "views/tray/menu_bar_popover.h"

#include "core/visible_controls.h"
#include "shell/app_state.h"
#include "shell/mcp_process_manager.h"
#include "views/common/appearance.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/status_dot.h"
#include "views/common/switch_button.h"
#include "views/common/symbol_view.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velquist {

namespace {

QColor listeningGreen()
{
    return Palette::green();
}

QColor standardGray()
{
    return StandardColor::gray();
}

QColor outgoingBlue()
{
    return Palette::blue();
}

} // namespace

// An app without an id gets appId 0 and, further down, a disabled row, so a click on it never
// reaches the selection callback.
MenuBarAppRow::MenuBarAppRow(const WebhookApp &app, QWidget *parent)
    : QAbstractButton(parent),
      m_appId(app.id.value_or(0)),
      m_hasId(app.id.has_value()),
      m_dot(new StatusDot(app.isListening ? &listeningGreen : &standardGray, 6, this)),
      m_arrow(new SymbolView(app.appType == WebhookApp::AppType::outgoing ? QStringLiteral("arrow.up.circle")
                                                                          : QStringLiteral("arrow.down.circle"),
                             app.appType == WebhookApp::AppType::outgoing ? &outgoingBlue : &listeningGreen,
                             TextStyle::caption, this)),
      m_name(new Label(withVisibleControls(app.name), TextStyle::callout, this)),
      m_state(new Label(app.isListening ? tr("Active") : tr("Paused"), TextStyle::caption2, this))
{
    setCursor(Qt::PointingHandCursor);
    // NoFocus keeps the rows out of keyboard focus; they react to the mouse only.
    setFocusPolicy(Qt::NoFocus);
    m_name->setElideMode(Qt::ElideRight);
    // The Ignored policy lets a long name shrink and be elided instead of widening the fixed-width
    // popover.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_state->setColor(&ForegroundStyle::secondary);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(8);
    layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    layout->addWidget(m_arrow, 0, Qt::AlignVCenter);
    layout->addWidget(m_name, 1, Qt::AlignVCenter);
    layout->addWidget(m_state, 0, Qt::AlignVCenter);
    // Clicks anywhere in the padded row; the children only show.
    for (QWidget *child : {static_cast<QWidget *>(m_dot), static_cast<QWidget *>(m_arrow),
                           static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_state)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A disabled QAbstractButton emits no clicked, which is what blocks apps that have no id.
    setEnabled(m_hasId);
}

QSize MenuBarAppRow::sizeHint() const
{
    // The size comes from the child layout; the button itself has no text or icon.
    return layout()->sizeHint();
}

QSize MenuBarAppRow::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void MenuBarAppRow::paintEvent(QPaintEvent *)
{
    // Rows paint only while hovered or pressed; otherwise the popover's own background shows
    // through.
    if (!m_hovered && !isDown())
        return;
    QPainter painter(this);
    // A pressed row gets the stronger secondary fill, a hovered one the tertiary fill.
    painter.fillRect(rect(), fillColor(isDown() ? Fill::secondary : Fill::tertiary));
}

void MenuBarAppRow::enterEvent(QEnterEvent *event)
{
    // Hover is tracked by hand through enter and leave events, and update() repaints the row at
    // once.
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MenuBarAppRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Qt::Popup makes the window close on a click outside it, and that close reaches hideEvent.
// m_empty has no parent until it is added to the list layout.
MenuBarPopover::MenuBarPopover(AppState &state, MCPProcessManager &mcp, std::function<void(qint64)> onSelectApp,
                               QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint),
      m_state(state),
      m_mcp(mcp),
      m_onSelectApp(std::move(onSelectApp)),
      m_appList(new QScrollArea(this)),
      m_rowsLayout(new QVBoxLayout),
      m_empty(new QWidget),
      m_mcpDot(new StatusDot(&listeningGreen, 6, this)),
      m_mcpSwitch(new SwitchButton(SwitchButton::ControlSize::mini, this))
{
    setFixedSize(kWidth, kHeight);
    // Clearing WA_ShowWithoutActivating lets show() activate the popover, so it gets keyboard
    // input such as Escape.
    setAttribute(Qt::WA_ShowWithoutActivating, false);

    auto *title = new Label(QStringLiteral("Velquist"), TextStyle::headline, this);
    title->setContentsMargins(12, 10, 12, 6);

    // The rows (or the empty state) scroll in the room between the title and
    // the MCP row, on the popover's own background.
    auto *listContent = new QWidget;
    auto *listLayout = new QVBoxLayout(listContent);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(12, 12, 12, 12);
    emptyLayout->setSpacing(4);
    auto *noApps = new Label(tr("No apps yet"), TextStyle::callout, m_empty);
    noApps->setColor(&ForegroundStyle::secondary);
    auto *createOne = new Label(tr("Create one from the main window"), TextStyle::caption, m_empty);
    createOne->setColor(&ForegroundStyle::tertiary);
    emptyLayout->addWidget(noApps);
    emptyLayout->addWidget(createOne);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // The empty state sits above the rows and is shown only while there are no rows, so exactly
    // one of the two is visible.
    listLayout->addWidget(m_empty);
    listLayout->addLayout(m_rowsLayout);
    // The stretch keeps a short list at the top of the scroll area.
    listLayout->addStretch(1);
    m_appList->setWidget(listContent);
    // A resizable widget follows the viewport's width, and horizontal scrolling is turned off, so
    // long names are elided instead of scrolled.
    m_appList->setWidgetResizable(true);
    m_appList->setFrameShape(QFrame::NoFrame);
    m_appList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_appList->setBackgroundRole(QPalette::Window);
    // With both fills off, the background painted in paintEvent shows behind the list.
    m_appList->viewport()->setAutoFillBackground(false);
    listContent->setAutoFillBackground(false);

    auto *mcpRow = new QWidget(this);
    auto *mcpLayout = new QHBoxLayout(mcpRow);
    mcpLayout->setContentsMargins(12, 6, 12, 6);
    mcpLayout->setSpacing(8);
    mcpLayout->addWidget(m_mcpDot, 0, Qt::AlignVCenter);
    mcpLayout->addWidget(new Label(tr("MCP Server"), TextStyle::callout, mcpRow), 0, Qt::AlignVCenter);
    mcpLayout->addStretch(1);
    mcpLayout->addWidget(m_mcpSwitch, 0, Qt::AlignVCenter);
    m_mcpSwitch->setAccessibleName(tr("MCP Server"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addWidget(new Divider(this));
    layout->addWidget(m_appList, 1);
    layout->addWidget(new Divider(this));
    layout->addWidget(mcpRow);

    connect(m_mcpSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        // The same guard as in the settings view: a toggle made by updateMcpRow to match the
        // status does not call setEnabled again.
        if (on != (m_mcp.status() == MCPProcessManager::Status::enabled))
            m_mcp.setEnabled(on);
    });
    connect(&m_mcp, &MCPProcessManager::statusChanged, this, &MenuBarPopover::updateMcpRow);
    // Every change to the app list rebuilds all rows from m_state.apps().
    connect(&m_state, &AppState::appsChanged, this, &MenuBarPopover::rebuildRows);
    updateMcpRow();
    rebuildRows();
}

void MenuBarPopover::rebuildRows()
{
    // Old rows are deleted at once and all rows are built again; none is reused.
    qDeleteAll(m_rows);
    m_rows.clear();
    QWidget *listContent = m_appList->widget();
    for (const WebhookApp &app : m_state.apps()) {
        auto *row = new MenuBarAppRow(app, listContent);
        // The id is captured when the row is built; it is 0 for an app without an id, but that row
        // is disabled and never emits clicked.
        connect(row, &QAbstractButton::clicked, this, [this, id = row->appId()] {
            if (m_onSelectApp)
                m_onSelectApp(id);
        });
        m_rowsLayout->addWidget(row);
        m_rows.append(row);
    }
    // Shown only when the app list is empty.
    m_empty->setVisible(m_rows.isEmpty());
}

void MenuBarPopover::updateMcpRow()
{
    const bool enabled = m_mcp.status() == MCPProcessManager::Status::enabled;
    m_mcpDot->setColor(enabled ? &listeningGreen : &StatusDot::dimmed);
    // Set only when it differs, so no extra toggled signal fires.
    if (m_mcpSwitch->isChecked() != enabled)
        m_mcpSwitch->setChecked(enabled);
}

void MenuBarPopover::closeByCommand()
{
    // The flag is set around close(), and close() hides the popover before returning, so hideEvent
    // sees it set only for this path.
    m_closingByCommand = true;
    close();
    m_closingByCommand = false;
}

void MenuBarPopover::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Any other hide counts as closing by itself: a click outside the popup, or Escape, which
    // calls close() directly.
    if (!m_closingByCommand)
        Q_EMIT closedByItself();
}

void MenuBarPopover::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // A plain close(), not closeByCommand(), so hideEvent reports this close as
        // closedByItself.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(fillColor(Fill::primary));
    // The rectangle is shrunk by one pixel at the right and bottom so the one-pixel outline stays
    // inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace velquist
