// SPDX-License-Identifier: MIT
#include "views/payloads/payload_list_view.h"

#include "core/character_cut.h"
#include "core/visible_controls.h"
#include "models/inspector_view_model.h"
#include "shell/app_commands.h"
#include "shell/app_state.h"
#include "shell/payload_commands.h"
#include "views/common/appearance.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/status_dot.h"
#include "views/common/symbol_view.h"
#include "views/common/symbols.h"
#include "views/common/text_style.h"
#include "views/payloads/payload_row_delegate.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QStyleOptionComboBox>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace velquist {

namespace {

const QString kLocalListenBase = QStringLiteral("http://localhost:8747/");

// More characters of an event type than the picker is ever wide: the rest is
// never measured.
constexpr qsizetype kShownEventTypeCharacters = 400;

// The header's fields sit on a rounded quaternary fill (radius 6).
class RoundedFill : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, fillColor(Fill::quaternary));
    }
};

// The listening light: a circle 8 by 8, with room for the gap to the words.
constexpr QSize kDotIconSize(10, 16);

QIcon dotIcon(const QColor &color)
{
    return Symbols::drawnIcon(kDotIconSize, [color](QPainter &painter, qreal) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(1, 4, 8, 8));
    });
}

// The URLs button's icon: the link symbol with a small chevron after it, so
// the button reads as a menu without the style's corner arrow over the icon.
constexpr QSize kMenuIconSize(27, 16);

QIcon menuIcon(const QString &symbol, const QColor &color)
{
    return Symbols::drawnIcon(kMenuIconSize, [symbol, color](QPainter &painter, qreal ratio) {
        painter.drawPixmap(QRect(0, 0, 16, 16), Symbols::pixmap(symbol, 16, color, ratio));
        painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF{QPointF(20, 7), QPointF(22.5, 9.5), QPointF(25, 7)});
    });
}

// A tool button that opens its menu on a click and draws no arrow of the
// style's own: its icon carries the chevron.
class MenuToolButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.features &= ~QStyleOptionToolButton::HasMenu;
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

QToolButton *toolButton(QToolButton *button, QAction *action, Qt::ToolButtonStyle style)
{
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setToolButtonStyle(style);
    button->setIconSize(QSize(16, 16));
    // Reached with Tab, so the app's switches and menus need no mouse.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

PayloadListView::PayloadListView(AppState &appState, InspectorViewModel &viewModel, PayloadCommands &commands,
                                 AppCommands &appCommands, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_viewModel(viewModel), m_commands(commands), m_appCommands(appCommands)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_toolbar = new QWidget(this);
    buildToolbar();
    layout->addWidget(m_toolbar);

    m_titleRow = new QWidget(this);
    auto *titleLayout = new QHBoxLayout(m_titleRow);
    titleLayout->setContentsMargins(12, 10, 12, 6);
    m_title = new Label(QString(), TextStyle::title3, m_titleRow);
    m_title->setWeight(QFont::DemiBold);
    // A long name is cut (whole in its tool tip) rather than widening the column.
    m_title->setElideMode(Qt::ElideRight);
    titleLayout->addWidget(m_title);
    layout->addWidget(m_titleRow);
    m_titleDivider = new Divider(this);
    layout->addWidget(m_titleDivider);
    m_titleRow->setVisible(false);
    m_titleDivider->setVisible(false);

    layout->addWidget(buildHeader());
    layout->addWidget(new Divider(this));

    m_stack = new QStackedWidget(this);
    m_delegate = new PayloadRowDelegate(this);
    m_list = new QListView(m_stack);
    // A selected row that leaves the list moves the list's current row to a
    // neighbour: that is no choice of the user's. The selection moves by the
    // list's rule once the change is done (selectAfterPayloadsChange). Connected
    // before the list's selection model, which moves the current row first.
    connect(&m_viewModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { m_updatingSelection = true; });
    m_list->setModel(&m_viewModel);
    m_list->setItemDelegate(m_delegate);
    m_delegate->installOn(m_list);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_stack->addWidget(m_list);

    auto *empty = new QWidget(m_stack);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    m_emptySymbol =
        new SymbolView(QStringLiteral("antenna.radiowaves.left.and.right"), ForegroundStyle::tertiary, 28, empty);
    emptyLayout->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(8);
    m_emptyText = new Label(QString(), TextStyle::callout, empty);
    m_emptyText->setColor(ForegroundStyle::tertiary);
    emptyLayout->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    m_stack->addWidget(empty);
    layout->addWidget(m_stack, 1);

    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &PayloadListView::selectRow);
    connect(&m_viewModel, &InspectorViewModel::storedRowsChanged, this, [this](const QList<qint64> &ids) {
        const std::optional<qint64> selected = m_appState.selectedPayloadId();
        if (selected && ids.contains(*selected))
            Q_EMIT selectedPayloadRowChanged();
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, &PayloadListView::showContextMenu);
    connect(m_delegate, &PayloadRowDelegate::replayClicked, this, &PayloadListView::replay);

    connect(&m_viewModel, &InspectorViewModel::payloadsChanged, this, [this] {
        m_updatingSelection = false;
        updateContent();
        selectAfterPayloadsChange();
    });
    connect(&m_viewModel, &InspectorViewModel::availableEventTypesChanged, this, &PayloadListView::updateEventTypes);
    connect(&m_viewModel, &InspectorViewModel::hasActiveFiltersChanged, this, &PayloadListView::updateContent);
    connect(&m_viewModel, &InspectorViewModel::searchTextChanged, this, [this] {
        if (m_search->text() != m_viewModel.searchText())
            m_search->setText(m_viewModel.searchText());
    });
    connect(&m_viewModel, &InspectorViewModel::filterEventTypeChanged, this, &PayloadListView::updateEventTypes);
    connect(&m_appState, &AppState::payloadSearchFocusTokenChanged, this, [this] {
        if (m_appState.selectedAppId() == m_app.id)
            m_search->setFocus(Qt::ShortcutFocusReason);
    });
    connect(&m_appState, &AppState::selectedPayloadIdChanged, this, &PayloadListView::showSelectionInList);
    connect(&m_appState, &AppState::isRegisteringCloudChanged, this, &PayloadListView::updateUrlsMenu);
    connect(&m_appCommands, &AppCommands::cloudRelayOfflineChanged, this, &PayloadListView::updateUrlsMenu);

    m_search->setText(m_viewModel.searchText());
    updateEventTypes();
    updateContent();
    updateToolbar();
}

PayloadListView::~PayloadListView() = default;

void PayloadListView::buildToolbar()
{
    m_listening = new QAction(this);
    connect(m_listening, &QAction::triggered, this, [this] {
        if (!m_app.id)
            return;
        // A failed write leaves the switch as it was.
        m_appCommands.setListening(*m_app.id, !m_app.isListening);
    });
    m_forwarding = new QAction(this);
    connect(m_forwarding, &QAction::triggered, this, [this] {
        if (!m_app.localUrl) {
            Q_EMIT settingsRequested(m_app);
            return;
        }
        if (!m_app.id)
            return;
        m_appCommands.setForwarding(*m_app.id, !m_app.isForwardingEnabled);
    });
    m_urlsMenu = new QMenu(tr("URLs"), this);
    m_urls = m_urlsMenu->menuAction();
    connect(m_urlsMenu, &QMenu::aboutToShow, this, &PayloadListView::updateUrlsMenu);
    m_settings = new QAction(tr("Settings"), this);
    connect(m_settings, &QAction::triggered, this, [this] { Q_EMIT settingsRequested(m_app); });

    // The two switches show their state in words; the URLs menu and the
    // settings button are icons with their names as tool tips, so the row
    // fits the column. Where even that is too wide the switches drop their
    // words too (fitToolbar()).
    auto *row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(4, 6, 4, 0);
    row->setSpacing(2);
    m_listeningButton = toolButton(new QToolButton(m_toolbar), m_listening, Qt::ToolButtonTextBesideIcon);
    m_listeningButton->setIconSize(kDotIconSize);
    m_forwardingButton = toolButton(new QToolButton(m_toolbar), m_forwarding, Qt::ToolButtonTextBesideIcon);
    m_urlsButton = toolButton(new MenuToolButton(m_toolbar), m_urls, Qt::ToolButtonIconOnly);
    m_urlsButton->setPopupMode(QToolButton::InstantPopup);
    m_urlsButton->setIconSize(kMenuIconSize);
    m_settingsButton = toolButton(new QToolButton(m_toolbar), m_settings, Qt::ToolButtonIconOnly);
    row->addWidget(m_listeningButton);
    row->addWidget(m_forwardingButton);
    row->addStretch();
    row->addWidget(m_urlsButton);
    row->addWidget(m_settingsButton);
    // The row's actions, in order, as a tool bar would list them.
    m_toolbar->addActions({m_listening, m_forwarding, m_urls, m_settings});
    m_toolbar->installEventFilter(this);
    applyToolbarIcons();
}

QToolButton *PayloadListView::toolbarButton(QAction *action) const
{
    for (QToolButton *button : {m_listeningButton, m_forwardingButton, m_urlsButton, m_settingsButton}) {
        if (button->defaultAction() == action)
            return button;
    }
    return nullptr;
}

bool PayloadListView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_toolbar && event->type() == QEvent::Resize)
        fitToolbar();
    if (watched == m_pickerRow && event->type() == QEvent::Resize)
        updatePickerTexts();
    return QWidget::eventFilter(watched, event);
}

void PayloadListView::fitToolbar()
{
    // Words where they fit; otherwise only the symbols, with the words as
    // tool tips (an action without a tool tip of its own shows its text).
    auto *row = static_cast<QHBoxLayout *>(m_toolbar->layout());
    const QMargins margins = row->contentsMargins();
    int wanted = margins.left() + margins.right() + m_urlsButton->sizeHint().width()
        + m_settingsButton->sizeHint().width() + 2 * row->spacing();
    for (QToolButton *toggle : {m_listeningButton, m_forwardingButton}) {
        if (toggle->isVisibleTo(m_toolbar)) {
            toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            wanted += toggle->sizeHint().width() + row->spacing();
        }
    }
    // The forwarding switch gives up its words first, then the listening one.
    for (QToolButton *toggle : {m_forwardingButton, m_listeningButton}) {
        if (wanted <= m_toolbar->width() || !toggle->isVisibleTo(m_toolbar))
            continue;
        const int before = toggle->sizeHint().width();
        toggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
        wanted -= before - toggle->sizeHint().width();
    }
}

QWidget *PayloadListView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto *searchRow = new RoundedFill(header);
    auto *searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(6, 6, 6, 6);
    searchLayout->addWidget(
        new SymbolView(QStringLiteral("magnifyingglass"), ForegroundStyle::secondary, TextStyle::body, searchRow));
    m_search = new QLineEdit(searchRow);
    m_search->setPlaceholderText(tr("Search..."));
    m_search->setFrame(false);
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_search->setStyleSheet(QStringLiteral("background: transparent"));
    searchLayout->addWidget(m_search, 1);
    layout->addWidget(searchRow);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_viewModel.setSearchText(text); });

    m_pickerRow = new RoundedFill(header);
    auto *pickerLayout = new QHBoxLayout(m_pickerRow);
    pickerLayout->setContentsMargins(6, 6, 6, 6);
    pickerLayout->setSpacing(0);
    m_picker = new QComboBox(m_pickerRow);
    m_picker->setAccessibleName(tr("Event type"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Its own width while the column has room; narrower (the chosen type cut)
    // rather than widening the column for a long event type.
    m_picker->setMinimumWidth(m_picker->fontMetrics().averageCharWidth() * 12);
    pickerLayout->addWidget(m_picker);
    pickerLayout->addStretch();
    layout->addWidget(m_pickerRow);
    // Event types are cut to the room the row has, in the popup too.
    m_picker->view()->setTextElideMode(Qt::ElideRight);
    m_pickerRow->installEventFilter(this);
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QVariant type = m_picker->itemData(index);
        m_viewModel.setFilterEventType(type.isValid() ? std::optional(type.toString()) : std::nullopt);
    });
    return header;
}

void PayloadListView::setApp(const WebhookApp &app)
{
    const bool idChanged = app.id != m_app.id;
    m_app = app;
    m_title->setText(withVisibleControls(app.name));
    m_delegate->setForwardingReady(isForwardingReady());
    m_list->viewport()->update();
    updateToolbar();
    if (idChanged && app.id) {
        // The previous app's rows go at once.
        m_viewModel.observe(*app.id);
        // Navigation sets its payload after this, so a notification's payload stays selected.
        m_appState.setSelectedPayloadId(std::nullopt);
    }
}

void PayloadListView::setSidebarCollapsed(bool collapsed)
{
    m_sidebarCollapsed = collapsed;
    m_titleRow->setVisible(collapsed);
    m_titleDivider->setVisible(collapsed);
}

bool PayloadListView::isForwardingReady() const
{
    return m_app.isForwardingEnabled && m_app.localUrl.has_value();
}

void PayloadListView::updateToolbar()
{
    m_listening->setText(m_app.isListening ? tr("Listening") : tr("Listening paused"));
    const bool incoming = m_app.appType == WebhookApp::AppType::incoming;
    m_forwarding->setVisible(incoming);
    m_forwardingButton->setVisible(incoming);
    m_forwarding->setText(isForwardingReady() ? tr("Forwarding") : tr("Forwarding off"));
    m_forwarding->setToolTip(m_app.localUrl ? QString() : tr("Add a local URL to start forwarding"));
    applyToolbarIcons();
    updateUrlsMenu();
    fitToolbar();
}

void PayloadListView::applyToolbarIcons()
{
    const QColor primary = foregroundColor(Foreground::primary);
    m_listening->setIcon(dotIcon(m_app.isListening ? Palette::green() : StandardColor::gray()));
    m_forwarding->setIcon(
        Symbols::icon(QStringLiteral("arrow.right.circle"),
                      isForwardingReady() ? Palette::blue() : foregroundColor(Foreground::secondary)));
    m_urls->setIcon(menuIcon(QStringLiteral("link"), primary));
    m_settings->setIcon(Symbols::icon(QStringLiteral("gearshape"), primary));
}

void PayloadListView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icons are tinted: tint them again for the new appearance.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        applyToolbarIcons();
}

void PayloadListView::updateUrlsMenu()
{
    m_urlsMenu->clear();
    if (m_appCommands.cloudRelayOffline()) {
        QAction *offline =
            m_urlsMenu->addAction(Symbols::icon(QStringLiteral("icloud.slash"), foregroundColor(Foreground::secondary)),
                                  tr("Cloud relay offline"));
        offline->setEnabled(false);
    } else if (m_app.relayUrl) {
        const QString url = *m_app.relayUrl;
        connect(m_urlsMenu->addAction(tr("Copy &Relay URL")), &QAction::triggered, this,
                [this, url] { copyToClipboard(url); });
    } else {
        m_urlsMenu->addAction(tr("Relay URL unavailable"));
        if (m_appState.isRegisteringCloud()) {
            QAction *connecting = m_urlsMenu->addAction(
                Symbols::icon(QStringLiteral("arrow.triangle.2.circlepath"), foregroundColor(Foreground::secondary)),
                tr("Connecting..."));
            connecting->setEnabled(false);
        } else {
            connect(m_urlsMenu->addAction(tr("&Retry Cloud Registration")), &QAction::triggered, this,
                    [this] { m_appCommands.registerWithCloud(m_app); });
        }
    }
    m_urlsMenu->addSeparator();
    const QString local = kLocalListenBase + m_app.slug;
    connect(m_urlsMenu->addAction(tr("Copy Local Listen &URL")), &QAction::triggered, this,
            [this, local] { copyToClipboard(local); });
}

void PayloadListView::copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void PayloadListView::updateEventTypes()
{
    const QStringList &types = m_viewModel.availableEventTypes();
    m_pickerRow->setVisible(!types.isEmpty());
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    m_picker->addItem(tr("All events"));
    m_picker->insertSeparator(1);
    for (const QString &type : types)
        m_picker->addItem(QString(), type);
    // A type carried over from another app may have no entry here; it is
    // still the filter in force, so the picker shows it rather than "All events".
    const std::optional<QString> &chosen = m_viewModel.filterEventType();
    m_picker->setCurrentIndex(chosen ? m_picker->findData(*chosen) : 0);
    updatePickerTexts();
}

int PayloadListView::pickerTextWidth() const
{
    // Laid out only once shown; cut then.
    if (!m_pickerRow->isVisible())
        return QWIDGETSIZE_MAX;
    // The row's room, less its padding and the picker's own frame and arrow.
    const QMargins padding = m_pickerRow->layout()->contentsMargins();
    QStyleOptionComboBox option;
    option.initFrom(m_picker);
    const int chrome =
        m_picker->style()
            ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(0, m_picker->fontMetrics().height()), m_picker)
            .width();
    return qMax(m_picker->minimumWidth() - chrome, m_pickerRow->width() - padding.left() - padding.right() - chrome);
}

QString PayloadListView::pickerText(const QString &eventType, int width) const
{
    return m_picker->fontMetrics().elidedText(
        withVisibleControls(firstCharacters(eventType, kShownEventTypeCharacters)), Qt::ElideRight, width);
}

void PayloadListView::updatePickerTexts()
{
    const int width = pickerTextWidth();
    for (int index = 0; index < m_picker->count(); ++index) {
        const QVariant type = m_picker->itemData(index);
        if (!type.isValid())
            continue;
        const QString full = withVisibleControls(firstCharacters(type.toString(), kShownEventTypeCharacters));
        const QString shown = pickerText(type.toString(), width);
        if (m_picker->itemText(index) != shown)
            m_picker->setItemText(index, shown);
        m_picker->setItemData(index, shown == full ? QVariant() : QVariant(full), Qt::ToolTipRole);
    }
    const std::optional<QString> &chosen = m_viewModel.filterEventType();
    const QString placeholder = chosen ? pickerText(*chosen, width) : QString();
    if (m_picker->placeholderText() != placeholder)
        m_picker->setPlaceholderText(placeholder);
}

void PayloadListView::updateContent()
{
    const bool empty = m_viewModel.rowCount() == 0;
    m_stack->setCurrentIndex(empty ? 1 : 0);
    const bool filtered = m_viewModel.hasActiveFilters();
    m_emptySymbol->setSymbol(filtered ? QStringLiteral("magnifyingglass")
                                      : QStringLiteral("antenna.radiowaves.left.and.right"));
    m_emptyText->setText(filtered ? tr("No matching webhooks") : tr("Webhooks will appear here in real time"));
}

QString PayloadListView::emptyStateText() const
{
    return m_stack->currentIndex() == 1 ? m_emptyText->fullText() : QString();
}

void PayloadListView::selectRow(const QModelIndex &current)
{
    if (m_updatingSelection)
        return;
    m_appState.setSelectedPayloadId(current.isValid() ? std::optional(m_viewModel.idAt(current.row())) : std::nullopt);
}

void PayloadListView::showSelectionInList()
{
    const std::optional<qint64> selected = m_appState.selectedPayloadId();
    const int row = selected ? m_viewModel.rowOfId(*selected) : -1;
    const QModelIndex wanted = row >= 0 ? m_viewModel.index(row) : QModelIndex();
    QItemSelectionModel *selection = m_list->selectionModel();
    if (selection->currentIndex() == wanted && (!wanted.isValid() || selection->isSelected(wanted)))
        return;
    m_updatingSelection = true;
    if (wanted.isValid())
        selection->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect);
    else
        selection->clear();
    m_updatingSelection = false;
}

void PayloadListView::selectAfterPayloadsChange()
{
    const std::optional<qint64> selected = m_appState.selectedPayloadId();
    if (selected && m_viewModel.rowOfId(*selected) >= 0) {
        showSelectionInList();
        return;
    }
    // While the list is still arriving, a chosen payload may be among the
    // rows on their way.
    if (selected && !m_viewModel.isPayloadListComplete()) {
        showSelectionInList();
        return;
    }
    const QList<qint64> &ids = m_viewModel.payloadIds();
    m_appState.setSelectedPayloadId(ids.isEmpty() ? std::nullopt : std::optional(ids.first()));
    showSelectionInList();
}

void PayloadListView::replay(qint64 payloadId)
{
    if (!isForwardingReady() || !m_app.id)
        return;
    replayRow(payloadId, *m_app.id);
}

QCoro::Task<> PayloadListView::replayRow(qint64 payloadId, qint64 appId)
{
    const QPointer<PayloadListView> self(this);
    const std::optional<Payload> original = co_await m_commands.payload(payloadId);
    // The list may show another app by now: a payload of an app not shown
    // is never replayed to the shown app's URL.
    if (!self || !original || original->appId != appId || self->m_app.id != appId || !self->isForwardingReady())
        co_return;
    if (self->m_replayAction)
        self->m_replayAction(*original, *self->m_app.localUrl);
}

void PayloadListView::editReplay(qint64 payloadId)
{
    if (!m_app.id)
        return;
    editReplayRow(payloadId, *m_app.id);
}

QCoro::Task<> PayloadListView::editReplayRow(qint64 payloadId, qint64 appId)
{
    const QPointer<PayloadListView> self(this);
    const std::optional<Payload> payload = co_await m_commands.payload(payloadId);
    if (!self || !payload || payload->appId != appId || self->m_app.id != appId)
        co_return;
    Q_EMIT self->editReplayRequested(*payload, self->m_app);
}

void PayloadListView::deletePayload(qint64 payloadId)
{
    if (m_appState.selectedPayloadId() == payloadId)
        m_appState.setSelectedPayloadId(std::nullopt);
    // A failed delete leaves the row in the list.
    m_commands.deletePayload(payloadId);
}

void PayloadListView::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    // Shown without a nested event loop; it deletes itself once closed.
    QMenu *menu = contextMenuFor(m_viewModel.idAt(index.row())).release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

std::unique_ptr<QMenu> PayloadListView::contextMenuFor(qint64 payloadId)
{
    auto menu = std::make_unique<QMenu>(this);
    if (isForwardingReady()) {
        connect(menu->addAction(tr("&Replay")), &QAction::triggered, this, [this, payloadId] { replay(payloadId); });
        connect(menu->addAction(tr("&Edit && Replay...")), &QAction::triggered, this,
                [this, payloadId] { editReplay(payloadId); });
        menu->addSeparator();
    }
    connect(menu->addAction(tr("&Delete")), &QAction::triggered, this, [this, payloadId] { deletePayload(payloadId); });
    return menu;
}

} // namespace velquist
