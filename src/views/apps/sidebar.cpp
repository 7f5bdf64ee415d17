// SPDX-License-Identifier: MIT
#include "views/apps/sidebar.h"

#include "core/visible_controls.h"
#include "shell/app_commands.h"
#include "shell/app_state.h"
#include "views/apps/app_form_text.h"
#include "views/common/appearance.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/symbol_button.h"
#include "views/common/symbols.h"
#include "views/common/text_style.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace velquist {

namespace {

// Draws one app: type icon, name over type label, and the relay dot at the
// trailing edge. The dot's help text shows when the pointer rests on it.
class AppRowDelegate : public QStyledItemDelegate
{
public:
    // The gap between the icon, the text and the dot.
    static constexpr int kSpacing = 8;
    static constexpr int kVerticalPadding = 2;
    static constexpr int kRowInset = 8; // the list's own inset around each row
    // The diameter of the relay dot, in pixels.
    static constexpr int kDot = 8;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The height is the name line, 2 pixels, then the caption line (or the icon, if taller), plus
    // padding on both sides and the inset. With line heights of 17 and 14 and an icon of 18: 33 +
    // 4 + 8 = 45. The width is only a minimum, since the list stretches rows.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        const int text = QFontMetrics(textFont(TextStyle::headline)).height() + 2
            + QFontMetrics(textFont(TextStyle::caption)).height();
        return {kMinimumWidthHint, qMax(text, iconSize()) + 2 * kVerticalPadding + kRowInset};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // This 6 by 1 inset keeps highlights off the list's edges and apart from each other.
        // dotRect repeats the same inset and must stay in step with it.
        const QRect row = option.rect.adjusted(6, 1, -6, -1);
        if (option.state & QStyle::State_Selected) {
            QColor fill = option.palette.color(QPalette::Active, QPalette::Highlight);
            // The selection fill is stronger while the window is active.
            fill.setAlphaF((option.state & QStyle::State_Active) ? 0.28f : 0.16f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(row, 6, 6);
        } else if (option.state & QStyle::State_MouseOver) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(FillStyle::quaternary());
            painter->drawRoundedRect(row, 6, 6);
        }

        // The content sits a further kRowInset / 2 + 2 = 6 pixels in from each side of the
        // highlight.
        const QRect content =
            row.adjusted(kRowInset / 2 + 2, kVerticalPadding, -(kRowInset / 2 + 2), -kVerticalPadding);
        // The type is carried as an int in the model and cast back here.
        const auto type = WebhookApp::AppType(index.data(AppListModel::AppTypeRole).toInt());
        const bool outgoing = type == WebhookApp::AppType::outgoing;
        const int icon = iconSize();
        const QPixmap symbol = Symbols::pixmap(
            outgoing ? QStringLiteral("arrow.up.circle.fill") : QStringLiteral("arrow.down.circle.fill"), icon,
            outgoing ? Palette::blue() : Palette::green(), painter->device()->devicePixelRatioF());
        painter->drawPixmap(content.left(), content.center().y() - icon / 2, symbol);

        const QRect dot = dotRect(option.rect);
        const auto relayDot = AppListModel::RelayDot(index.data(AppListModel::RelayDotRole).toInt());
        painter->setPen(Qt::NoPen);
        painter->setBrush(Sidebar::relayDotColor(relayDot));
        painter->drawEllipse(dot);

        const int textLeft = content.left() + icon + kSpacing;
        // The text gets the space between the icon and the dot, minus one gap; the name is elided
        // to this width.
        const int textWidth = dot.left() - kSpacing - textLeft;
        const QFont nameFont = textFont(TextStyle::headline);
        const QFont captionFont = textFont(TextStyle::caption);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics captionMetrics(captionFont);
        const int textHeight = nameMetrics.height() + 2 + captionMetrics.height();
        const int top = content.center().y() - textHeight / 2 + 1;

        painter->setFont(nameFont);
        painter->setPen(ForegroundStyle::primary());
        painter->drawText(
            QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            nameMetrics.elidedText(withVisibleControls(index.data().toString()), Qt::ElideRight, textWidth));
        painter->setFont(captionFont);
        painter->setPen(ForegroundStyle::secondary());
        painter->drawText(QRect(textLeft, top + nameMetrics.height() + 2, textWidth, captionMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, index.data(AppListModel::TypeLabelRole).toString());
        painter->restore();
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        // Other help events, and points off any row, take the default handling.
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        // A generous target around the small dot.
        if (dotRect(option.rect).adjusted(-4, -4, 4, 4).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), index.data(AppListModel::RelayDotHelpRole).toString(), view);
        } else {
            // Returning true in both branches keeps the default row tooltip from appearing; only
            // the dot has help text.
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }

    // Uses the same row inset as paint, then measures from the right edge. For a row spanning x 0
    // to 199, the inset right edge is 193, so the dot starts at 193 - 4 - 2 - 8 = 179 and spans
    // 179 to 186.
    static QRect dotRect(const QRect &rowRect)
    {
        const QRect row = rowRect.adjusted(6, 1, -6, -1);
        return QRect(row.right() - kRowInset / 2 - 2 - kDot, row.center().y() - kDot / 2 + 1, kDot, kDot);
    }

    // The icon is 1.15 times the body line height, rounded, and at least 16. A line height of 15
    // gives 17.
    static int iconSize() { return qMax(16, qRound(QFontMetricsF(textFont(TextStyle::body)).height() * 1.15)); }

private:
    static constexpr int kMinimumWidthHint = 160;
};

void putOnClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
}

} // namespace

Sidebar::Sidebar(AppState &state, AppCommands &commands, QWidget *parent)
    : QWidget(parent),
      m_state(state),
      m_commands(commands),
      m_model(new AppListModel(state, commands.relayConnections(), this)),
      m_addButton(new SymbolButton(QStringLiteral("plus"), &ForegroundStyle::primary, this)),
      m_searchField(new QLineEdit(this)),
      m_list(new QListView(this))
{
    setMinimumWidth(kMinimumWidth);
    setWindowTitle(tr("Apps"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 0, 8, 0);
    header->addWidget(new Label(tr("Apps"), TextStyle::headline, this));
    header->addStretch();
    m_addButton->setAccessibleName(tr("Add App"));
    header->addWidget(m_addButton);
    layout->addLayout(header);

    m_searchField->setPlaceholderText(tr("Search apps"));
    m_searchField->setClearButtonEnabled(true);
    auto *search = new QHBoxLayout;
    search->setContentsMargins(10, 0, 10, 0);
    search->addWidget(m_searchField);
    layout->addLayout(search);

    m_list->setModel(m_model);
    // Parented to the list, so the delegate is deleted with it.
    m_list->setItemDelegate(new AppRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Mouse tracking lets the view follow the pointer, so the hover fill in paint is drawn as the
    // pointer moves.
    m_list->setMouseTracking(true);
    m_list->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Right-clicks emit customContextMenuRequested, which is handled by showContextMenu.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_list, 1);

    // The add button only raises AppState's isShowingCreation flag.
    connect(m_addButton, &QToolButton::clicked, this, [this] { m_state.setIsShowingCreation(true); });
    connect(m_searchField, &QLineEdit::textChanged, this, &Sidebar::setSearchText);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &Sidebar::selectionChangedInList);
    // The list selection is re-synced after a model reset, when rows may have moved or been
    // filtered, and whenever AppState's selection changes.
    connect(m_model, &QAbstractItemModel::modelReset, this, &Sidebar::selectFromState);
    connect(&m_state, &AppState::selectedAppIdChanged, this, &Sidebar::selectFromState);
    connect(&m_state, &AppState::appsChanged, this, [this] { handleAppsChange(m_state.apps()); });
    connect(m_list, &QListView::customContextMenuRequested, this, &Sidebar::showContextMenu);
    selectFromState();
}

Sidebar::~Sidebar() = default;

QString Sidebar::searchText() const
{
    return m_model->searchText();
}

// The field is set only when its text differs. When the field itself called this, the texts match,
// so its textChanged does not loop back here.
void Sidebar::setSearchText(const QString &text)
{
    m_model->setSearchText(text);
    if (m_searchField->text() != text)
        m_searchField->setText(text);
}

void Sidebar::handleAppsChange(const QList<WebhookApp> &apps)
{
    // On the first load only, an empty list opens the creation sheet; otherwise the first app is
    // selected if nothing is. Later changes only fill an empty selection, so deleting the last app
    // does not reopen the sheet.
    if (!m_hasLoaded) {
        m_hasLoaded = true;
        if (apps.isEmpty())
            m_state.setIsShowingCreation(true);
        else if (!m_state.selectedAppId())
            m_state.setSelectedAppId(apps.first().id);
        return;
    }
    if (!m_state.selectedAppId() && !apps.isEmpty())
        m_state.setSelectedAppId(apps.first().id);
}

QMenu *Sidebar::contextMenu(const WebhookApp &app, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *listening = menu->addAction(tr("&Listening"));
    listening->setCheckable(true);
    listening->setChecked(app.isListening);
    // Each action captures the app by value, so it acts on the record as it was when the menu was
    // built.
    connect(listening, &QAction::toggled, this, [this, app](bool on) { setListening(app, on); });
    menu->addSeparator();

    // While the cloud relay is offline, a disabled notice replaces "Copy Relay URL", even if the
    // app has a relay URL.
    if (m_commands.cloudRelayOffline()) {
        QAction *offline = menu->addAction(Symbols::icon(QStringLiteral("icloud.slash"), ForegroundStyle::secondary()),
                                           tr("Cloud relay offline"));
        offline->setEnabled(false);
    } else if (app.relayUrl) {
        connect(menu->addAction(tr("Copy &Relay URL")), &QAction::triggered, this, [this, app] { copyRelayURL(app); });
    }
    connect(menu->addAction(tr("Copy Local Listen &URL")), &QAction::triggered, this,
            [this, app] { copyLocalListenURL(app); });
    menu->addSeparator();
    connect(menu->addAction(tr("&Clear Webhooks")), &QAction::triggered, this, [this, app] { clearWebhooks(app); });
    QAction *remove = menu->addAction(tr("&Delete App"));
    connect(remove, &QAction::triggered, this, [this, app] { deleteApp(app); });
    return menu;
}

void Sidebar::setListening(const WebhookApp &app, bool listening)
{
    // An app with no id has no row to act on.
    if (!app.id)
        return;
    m_commands.setListening(*app.id, listening);
}

void Sidebar::copyRelayURL(const WebhookApp &app)
{
    if (app.relayUrl)
        putOnClipboard(*app.relayUrl);
}

void Sidebar::copyLocalListenURL(const WebhookApp &app)
{
    putOnClipboard(AppFormText::localListenURL(app.slug));
}

void Sidebar::clearWebhooks(const WebhookApp &app)
{
    if (!app.id)
        return;
    m_commands.clearPayloads(*app.id);
}

void Sidebar::deleteApp(const WebhookApp &app)
{
    // Clearing first leaves the selection empty. When the apps next change, handleAppsChange fills
    // it with the first remaining app.
    if (app.id && m_state.selectedAppId() == app.id)
        m_state.setSelectedAppId(std::nullopt);
    m_commands.deleteApp(app);
}

QColor Sidebar::relayDotColor(AppListModel::RelayDot dot)
{
    switch (dot) {
    case AppListModel::RelayDot::connected:
        return Palette::green();
    case AppListModel::RelayDot::connecting:
    case AppListModel::RelayDot::reconnecting:
        return Palette::orange();
    case AppListModel::RelayDot::disconnected:
        return Palette::red();
    case AppListModel::RelayDot::listeningOff:
        return StandardColor::gray();
    }
    // Reached only by a value outside the enumerators listed.
    return StandardColor::gray();
}

void Sidebar::selectFromState()
{
    const std::optional<qint64> id = m_state.selectedAppId();
    const std::optional<int> row = id ? m_model->rowOf(*id) : std::nullopt;
    // While set, selectionChangedInList ignores the changes made here, which would otherwise be
    // written back into AppState.
    m_syncingSelection = true;
    if (row) {
        const QModelIndex index = m_model->index(*row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    } else {
        // If the selected app has no row (none is selected, or the search hides it), only the
        // list's selection is cleared. AppState keeps its id.
        m_list->selectionModel()->clearSelection();
    }
    m_syncingSelection = false;
}

void Sidebar::selectionChangedInList()
{
    if (m_syncingSelection)
        return;
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    // A row hidden by the search text keeps the selection in AppState, and
    // the selected row stays selected (Ctrl-click on it clears only the
    // list's selection): the list shows AppState's selection again.
    if (selected.isEmpty()) {
        selectFromState();
        return;
    }
    const QVariant id = selected.first().data(AppListModel::AppIdRole);
    // A row without a valid app id leaves AppState unchanged.
    if (id.isValid())
        m_state.setSelectedAppId(id.toLongLong());
}

void Sidebar::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    // A right-click on empty space opens no menu.
    if (!index.isValid())
        return;
    QMenu *menu = contextMenu(m_model->app(index.row()), this);
    // The menu deletes itself when closed; popup returns without waiting for it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

} // namespace velquist
