// SPDX-License-Identifier: MIT
#include "views/settings/mcp_settings_view.h"

#include "shell/mcp_auto_config.h"
#include "shell/mcp_process_manager.h"
#include "views/common/card_section.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/status_dot.h"
#include "views/common/switch_button.h"
#include "views/settings/auto_config_sheet.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace velquist {

namespace {

QColor enabledGreen()
{
    return Palette::green();
}

} // namespace

// The switch and m_mcp stay in step in both directions: a user toggle goes to setEnabled, and
// statusChanged brings the real state back through updateStatus.
MCPSettingsView::MCPSettingsView(MCPProcessManager &mcp, QWidget *parent)
    : QWidget(parent),
      m_mcp(mcp),
      m_switch(new SwitchButton(this)),
      m_dot(new StatusDot(&enabledGreen, 8, this)),
      m_statusText(new Label(QString(), TextStyle::caption, this)),
      m_configureTools(new QPushButton(tr("Configure Agent Tools"), this))
{
    // Fixed at kSize (420 by 240); the stretch at the end of the layout takes up any spare height.
    setFixedSize(kSize);

    // A grouped form: two cards, the first with its footer below it.
    auto *first = new CardSection(this);
    auto *toggleRow = new QHBoxLayout;
    toggleRow->addWidget(new Label(tr("Enable MCP Server"), TextStyle::body, first), 1);
    toggleRow->addWidget(m_switch, 0, Qt::AlignVCenter);
    m_switch->setAccessibleName(tr("Enable MCP Server"));
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_statusText, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    m_statusText->setColor(&ForegroundStyle::secondary);
    first->contentLayout()->addLayout(toggleRow);
    first->contentLayout()->addLayout(statusRow);

    auto *footer =
        new Label(tr("Your coding agent can query, replay and search your captured webhooks when this is on."),
                  TextStyle::caption, this);
    footer->setColor(&ForegroundStyle::secondary);
    footer->setWordWrap(true);
    footer->setContentsMargins(12, 0, 12, 0);

    auto *second = new CardSection(this);
    m_configureTools->setAutoDefault(false);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_configureTools);
    buttonRow->addStretch(1);
    second->contentLayout()->addLayout(buttonRow);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);
    layout->addWidget(first);
    layout->addWidget(footer);
    layout->addSpacing(12);
    layout->addWidget(second);
    layout->addStretch(1);

    // The comparison stops a loop: when updateStatus sets the switch to match the status, toggled
    // fires, but on already equals the status, so setEnabled is not called again.
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != (m_mcp.status() == MCPProcessManager::Status::enabled))
            m_mcp.setEnabled(on);
    });
    connect(&m_mcp, &MCPProcessManager::statusChanged, this, &MCPSettingsView::updateStatus);
    connect(m_configureTools, &QPushButton::clicked, this, &MCPSettingsView::showAutoConfig);
    // Brings the switch, dot and text to the current status before the first paint.
    updateStatus();
}

void MCPSettingsView::updateStatus()
{
    const bool enabled = m_mcp.status() == MCPProcessManager::Status::enabled;
    // Set only when it differs, so no toggled signal fires without a change.
    if (m_switch->isChecked() != enabled)
        m_switch->setChecked(enabled);
    m_dot->setColor(enabled ? &enabledGreen : &StatusDot::dimmed);
    m_statusText->setText(enabled ? tr("Enabled") : tr("Disabled"));
}

bool MCPSettingsView::showingAutoConfig() const
{
    // QPointer becomes null once the sheet is deleted, which WA_DeleteOnClose does after it
    // closes, so this tells whether a sheet exists.
    return !m_sheet.isNull();
}

AutoConfigSheet *MCPSettingsView::autoConfigSheet() const
{
    return m_sheet.data();
}

void MCPSettingsView::showAutoConfig()
{
    // A second click while a sheet is open does nothing; the existing sheet stays as it is.
    if (m_sheet)
        return;
    m_sheet = new AutoConfigSheet(MCPAutoConfig::forApplication(), this);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the sheet window-modally and returns at once; the sheet then deletes itself
    // when it closes.
    m_sheet->open();
}

void MCPSettingsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The plain window colour is painted by hand, so the view has a background whatever auto-fill
    // setting it has.
    painter.fillRect(rect(), palette().window());
}

} // namespace velquist
