// SPDX-License-Identifier: MIT
#include "views/settings/auto_config_sheet.h"

#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/status_dot.h"
#include "views/common/symbol_view.h"
#include "views/common/window_placement.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace velquist {

namespace {

QColor green()
{
    return Palette::green();
}

QColor red()
{
    return Palette::red();
}

// A tool counts toward "Configure All" only when it is installed, not yet configured, and has no
// result from this opening; after a failed attempt it no longer counts until detect() runs again.
bool isEligible(const AgentTool &tool)
{
    return tool.isDetected && !tool.isConfigured && !tool.result;
}

// "Configured" covers both a configuration found at detection and a success or alreadyConfigured
// result from this opening; a failed result never shows it.
bool showsConfigured(const AgentTool &tool)
{
    using Kind = AgentTool::ConfigResult::Kind;
    return tool.isConfigured
        || (tool.result && (tool.result->kind == Kind::success || tool.result->kind == Kind::alreadyConfigured));
}

// A bordered button at the small control size.
QPushButton *smallButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(textFont(TextStyle::subheadline));
    // Not auto-default, so Return goes to Done (the only default button) and never to Configure,
    // Configure All or Copy JSON.
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

// The frame is built once here; only the agent rows inside m_rowsLayout are torn down and rebuilt
// later, by refresh().
AutoConfigSheet::AutoConfigSheet(MCPAutoConfig autoConfig, QWidget *parent)
    : QDialog(parent),
      m_autoConfig(std::move(autoConfig)),
      m_rowsLayout(new QVBoxLayout),
      m_configureAllRow(new QWidget(this)),
      m_configureAll(smallButton(tr("Configure All"), m_configureAllRow)),
      m_restartNote(new Label(QString(), TextStyle::caption, this)),
      m_copy(nullptr),
      m_done(new QPushButton(tr("Done"), this))
{
    setWindowTitle(tr("Configure Agent Tools"));
    // WindowModal blocks input only to the window that holds this sheet and its parents; the rest
    // of the program stays usable while it is open.
    setWindowModality(Qt::WindowModal);
    WindowPlacement::install(this);
    setFixedWidth(kWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    layout->addWidget(new Label(tr("Configure Agent Tools"), TextStyle::headline, this));

    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    layout->addLayout(m_rowsLayout);

    // The prominent style: the accent colour behind white text.
    QPalette prominent = m_configureAll->palette();
    prominent.setColor(QPalette::Button, Palette::blue());
    prominent.setColor(QPalette::ButtonText, Qt::white);
    m_configureAll->setPalette(prominent);
    auto *allLayout = new QHBoxLayout(m_configureAllRow);
    allLayout->setContentsMargins(0, 0, 0, 0);
    allLayout->addStretch(1);
    allLayout->addWidget(m_configureAll);
    layout->addWidget(m_configureAllRow);
    connect(m_configureAll, &QPushButton::clicked, this, &AutoConfigSheet::configureAll);

    m_restartNote->setColor(&ForegroundStyle::secondary);
    layout->addWidget(m_restartNote);

    layout->addWidget(new Divider(this));

    auto *manual = new QVBoxLayout;
    manual->setSpacing(6);
    auto *manualTitle = new Label(tr("Manual setup"), TextStyle::subheadline, this);
    manualTitle->setColor(&ForegroundStyle::secondary);
    manual->addWidget(manualTitle);
    auto *pasteRow = new QHBoxLayout;
    auto *paste = new Label(tr("Paste this into your agent's MCP config:"), TextStyle::caption, this);
    paste->setColor(&ForegroundStyle::secondary);
    m_copy = smallButton(tr("Copy JSON"), this);
    pasteRow->addWidget(paste);
    pasteRow->addStretch(1);
    pasteRow->addWidget(m_copy);
    manual->addLayout(pasteRow);
    layout->addLayout(manual);
    connect(m_copy, &QPushButton::clicked, this, &AutoConfigSheet::copyManualConfig);

    auto *doneRow = new QHBoxLayout;
    doneRow->addStretch(1);
    doneRow->addWidget(m_done);
    layout->addLayout(doneRow);
    m_done->setDefault(true); // Return
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    // m_tools is still empty here, so this builds no rows and hides both Configure All (0
    // eligible) and the restart note; the rows first appear when showEvent calls detect().
    refresh();
}

void AutoConfigSheet::showEvent(QShowEvent *event)
{
    // Only an opening by the program detects again: a restore from
    // minimised would wipe the results and notes of this opening.
    if (!event->spontaneous())
        detect();
    QDialog::showEvent(event);
}

void AutoConfigSheet::detect()
{
    // The list is replaced whole, so every row, count and note that refresh() derives comes from
    // this fresh detection.
    m_tools = m_autoConfig.detectTools();
    refresh();
}

void AutoConfigSheet::configure(int index)
{
    // The index was captured when the row was built, so it is checked against the current list; a
    // stale or out-of-range index does nothing.
    if (index < 0 || index >= m_tools.size())
        return;
    m_autoConfig.configure(m_tools[index]);
    // refresh() rebuilds every row from m_tools, so the row shows whatever configure() recorded on
    // that entry.
    refresh();
}

void AutoConfigSheet::configureAll()
{
    m_autoConfig.configureAll(m_tools);
    // Afterwards every row is rebuilt and the eligible count taken again, which normally hides
    // this row once fewer than two tools remain eligible.
    refresh();
}

void AutoConfigSheet::copyManualConfig()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_autoConfig.manualConfigSnippet());
    // With the 2000 ms reset, clicks at 0 ms and 1500 ms give resets at 2000 ms and 3500 ms, so
    // the button reads "Copy JSON" again from 2000 ms on, although the second click was later.
    // Using this as the context drops a pending reset if the sheet is destroyed first.
    setCopiedManualConfig(true);
    // Each click its own reset; none cancels an earlier one.
    QTimer::singleShot(kCopiedReset, this, [this] { setCopiedManualConfig(false); });
}

void AutoConfigSheet::setCopiedManualConfig(bool copied)
{
    m_copiedManualConfig = copied;
    m_copy->setText(copied ? tr("Copied") : tr("Copy JSON"));
}

// The trailing part is picked by the first branch that matches, in this order: configured, a
// Configure button for a detected tool with no result, "Not installed" for an undetected tool with
// no result, then the failure message.
AutoConfigSheet::Row AutoConfigSheet::makeRow(const AgentTool &tool, int index)
{
    using Kind = AgentTool::ConfigResult::Kind;
    Row row;
    row.widget = new QWidget(this);
    auto *layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);

    // The leading symbol reflects detection only, not configuration.
    auto *symbol = tool.isDetected
        ? new SymbolView(QStringLiteral("checkmark.circle.fill"), &green, 16, row.widget)
        : new SymbolView(QStringLiteral("xmark.circle"), &ForegroundStyle::secondary, 16, row.widget);
    symbol->setFixedWidth(16);
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    auto *name = new Label(tool.name, TextStyle::body, row.widget);
    // A fixed width lines the names up across rows; a longer name is cut with an ellipsis.
    name->setFixedWidth(90);
    name->setElideMode(Qt::ElideRight);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    if (showsConfigured(tool)) {
        auto *check = new SymbolView(QStringLiteral("checkmark"), &green, TextStyle::caption, row.widget);
        auto *label = new Label(tr("Configured"), TextStyle::caption, row.widget);
        label->setColor(&green);
        layout->addWidget(check, 0, Qt::AlignVCenter);
        layout->addWidget(label, 0, Qt::AlignVCenter);
        row.trailing = label;
    } else if (!tool.result && tool.isDetected) {
        row.configure = smallButton(tr("Configure"), row.widget);
        // The lambda keeps the row's index by value; configure() checks it before use.
        connect(row.configure, &QPushButton::clicked, this, [this, index] { configure(index); });
        layout->addWidget(row.configure, 0, Qt::AlignVCenter);
    } else if (!tool.result) {
        auto *label = new Label(tr("Not installed"), TextStyle::caption, row.widget);
        label->setColor(&ForegroundStyle::secondary);
        layout->addWidget(label, 0, Qt::AlignVCenter);
        row.trailing = label;
    } else if (tool.result->kind == Kind::failed) {
        auto *label = new Label(tr("Failed: ") + tool.result->message, TextStyle::caption, row.widget);
        label->setColor(&red);
        label->setElideMode(Qt::ElideRight);
        // The Ignored horizontal policy lets the label shrink below its text width, so it is
        // elided instead of widening the fixed-width sheet.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setToolTip(tool.result->message);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The message takes the spacer's room and is cut to one line there.
        delete layout->takeAt(layout->count() - 1);
        layout->addWidget(label, 1);
        row.trailing = label;
    }
    return row;
}

void AutoConfigSheet::refresh()
{
    for (const Row &row : std::as_const(m_rows)) {
        // Later: refresh() runs inside a click on one of these rows.
        m_rowsLayout->removeWidget(row.widget);
        // Hidden at once, because the actual deletion waits for the event loop.
        row.widget->hide();
        // deleteLater, not delete: the button whose click led here may belong to this row and is
        // still handling that click.
        row.widget->deleteLater();
    }
    m_rows.clear();
    for (int i = 0; i < m_tools.size(); ++i) {
        Row row = makeRow(m_tools[i], i);
        m_rowsLayout->addWidget(row.widget);
        m_rows.append(row);
    }

    // For example, three tools of which two are eligible show "Configure All"; with one eligible,
    // that tool's own Configure button is enough and the row is hidden.
    const auto eligible = std::count_if(m_tools.cbegin(), m_tools.cend(), isEligible);
    m_configureAllRow->setVisible(eligible >= 2);

    // Only the first successful tool in list order supplies the note; the notes of later successes
    // are not shown.
    const auto succeeded = std::find_if(m_tools.cbegin(), m_tools.cend(), [](const AgentTool &tool) {
        return tool.result && tool.result->kind == AgentTool::ConfigResult::Kind::success;
    });
    m_restartNote->setText(succeeded == m_tools.cend() ? QString() : succeeded->restartNote);
    m_restartNote->setVisible(succeeded != m_tools.cend());
    // The width is fixed, so this only fits the height to the new number of rows and to whether
    // the note is shown.
    adjustSize();
}

// The Configure button is checked first, then the label's fullText; an out-of-range row or a row
// with neither gives an empty string.
QString AutoConfigSheet::trailingText(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const Row &shown = m_rows[row];
    if (shown.configure)
        return shown.configure->text();
    if (auto *label = qobject_cast<Label *>(shown.trailing))
        return label->fullText();
    return {};
}

QPushButton *AutoConfigSheet::configureButton(int row) const
{
    // Null both for a row without a Configure button and for an out-of-range row.
    return row >= 0 && row < m_rows.size() ? m_rows[row].configure : nullptr;
}

} // namespace velquist
