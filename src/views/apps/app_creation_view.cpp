// SPDX-License-Identifier: MIT
#include "views/apps/app_creation_view.h"

#include "core/visible_controls.h"
#include "shell/app_state.h"
#include "shell/detached_task.h"
#include "shell/failures.h"
#include "views/apps/app_form_text.h"
#include "views/common/busy_indicator.h"
#include "views/common/button_style.h"
#include "views/common/copy_button.h"
#include "views/common/grouped_form.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/symbol_view.h"
#include "views/common/window_placement.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

namespace velquist {

namespace {

// A large clickable card for one app type: symbol, title and subtitle on a
// rounded panel that brightens under the pointer.
class TypeCardButton : public QPushButton
{
public:
    // Stacks the symbol, the title and the wrapped subtitle inside the button; the panel behind
    // them is drawn in paintEvent, not by the style.
    TypeCardButton(const QString &icon, ColorSource color, const QString &title, const QString &subtitle,
                   QWidget *parent)
        : QPushButton(parent)
    {
        // Needed so entering and leaving the card repaints it, since paintEvent picks the brighter
        // fill from underMouse().
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        // Expanding, with equal stretch in the card row, makes the two cards share the width
        // evenly.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setAccessibleName(title);
        // Keeps a focused card from becoming the dialog's default button, so Return does not press
        // it.
        setAutoDefault(false);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 12, 8, 12);
        layout->setSpacing(6);
        layout->addWidget(new SymbolView(icon, color, TextStyle::title2, this), 0, Qt::AlignHCenter);
        auto *titleLabel = new Label(title, TextStyle::headline, this);
        titleLabel->setAlignment(Qt::AlignHCenter);
        layout->addWidget(titleLabel);
        auto *subtitleLabel = new Label(subtitle, TextStyle::caption, this);
        subtitleLabel->setColor(&ForegroundStyle::secondary);
        subtitleLabel->setAlignment(Qt::AlignHCenter);
        subtitleLabel->setWordWrap(true);
        layout->addWidget(subtitleLabel);
        // The labels and symbol would otherwise take clicks and hover themselves; made
        // transparent, a press anywhere on the card reaches the button.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    bool isHovering() const { return underMouse(); }

    // The button has no text or icon of its own, so its size comes from the child layout.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        // Pressed or hovered cards get the brighter tertiary fill, others the quaternary one.
        painter.fillPath(path, (isDown() || isHovering()) ? FillStyle::tertiary() : FillStyle::quaternary());
        // The focus ring is drawn only when focus arrived by keyboard, not after a mouse click.
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
    }
};

// A monospaced URL that elides in the middle, keeping its start and end visible in a narrow row;
// only selectable labels let the mouse select the text.
Label *urlLabel(const QString &url, bool selectable, QWidget *parent)
{
    auto *label = new Label(url, TextStyle::callout, parent);
    label->setMonospaced(true);
    label->setElideMode(Qt::ElideMiddle);
    label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    return label;
}

} // namespace

// The sheet may be closed while these run, what it would set goes nowhere;
// the commands are checked too, as they may go before a test's task ends.
struct AppCreationTasks
{
    // Insert; on success register, then take the row as stored.
    static QCoro::Task<> create(QPointer<AppCommands> commands, QPointer<AppCreationView> view, WebhookApp app,
                                QString displayName)
    {
        // Tasks are made outside the co_await (GCC 12 and temporaries there).
        QCoro::Task<std::variant<WebhookApp, CommandFailure>> creating = commands->createApp(std::move(app));
        const std::variant<WebhookApp, CommandFailure> outcome = co_await std::move(creating);
        // finishCreate receives both success and failure; it clears the busy state and either
        // shows the error or moves to the created step.
        if (view)
            view->finishCreate(outcome, displayName);
        // Registration follows only a successful insert; a failure was already shown by
        // finishCreate.
        const auto *created = std::get_if<WebhookApp>(&outcome);
        if (!created || !commands)
            co_return;
        const WebhookApp registered = *created;
        QCoro::Task<> registering = commands->registerWithCloud(registered);
        co_await std::move(registering);
        if (!commands)
            co_return;
        // A failed re-read leaves the shown app as it is.
        QCoro::Task<std::optional<WebhookApp>> reading = commands->storedApp(*registered.id);
        // The row is looked up by the id the insert returned; the created app is expected to carry
        // one.
        const std::optional<WebhookApp> stored = co_await std::move(reading);
        // setCreatedApp rebuilds the URL section, so it reflects the row as stored after
        // registration.
        if (view && stored)
            view->setCreatedApp(*stored);
    }

    // "Retry": register again, then take the app from AppState's list as it
    // is at that moment.
    static QCoro::Task<> retry(QPointer<AppCommands> commands, QPointer<AppCreationView> view, WebhookApp app)
    {
        QCoro::Task<> registering = commands->registerWithCloud(app);
        co_await std::move(registering);
        if (!view)
            co_return;
        // If the app is not in the list, the shown app stays as it was.
        for (const WebhookApp &candidate : view->m_state.apps()) {
            if (candidate.id == app.id) {
                view->setCreatedApp(candidate);
                break;
            }
        }
    }
};

AppCreationView::AppCreationView(AppState &state, AppCommands &commands, QWidget *parent)
    : QDialog(parent), m_state(state), m_commands(commands)
{
    setWindowTitle(tr("New App"));
    // Window-modal: blocks input only to the parent window, not the whole application.
    setWindowModality(Qt::WindowModal);
    WindowPlacement::install(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The sheet's height follows the step shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_chooseTypePage = buildChooseType();
    m_configurePage = buildConfigure();
    m_createdPage = buildCreated();
    // All three pages are built up front and kept in one layout; setStep shows exactly one of
    // them.
    for (QWidget *page : {m_chooseTypePage, m_configurePage, m_createdPage}) {
        // A common fixed width keeps the sheet's width steady as pages swap.
        page->setFixedWidth(kWidth);
        layout->addWidget(page);
    }
    // Shows only the type cards at first, with neither Create nor Done as the default button.
    setStep(Step::chooseType);
    // Keeps the busy indicator and Retry button in step with AppState's registering flag while the
    // created page is shown.
    connect(&m_state, &AppState::isRegisteringCloudChanged, this, &AppCreationView::updateRegistrationControls);
}

AppCreationView::~AppCreationView() = default;

QWidget *AppCreationView::buildChooseType()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    auto *title = new Label(tr("What kind of app?"), TextStyle::title2, page);
    title->setWeight(QFont::DemiBold);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    auto *cards = new QHBoxLayout;
    cards->setSpacing(12);
    m_outgoingCard = new TypeCardButton(QStringLiteral("arrow.up.circle.fill"), &Palette::blue, tr("Outgoing"),
                                        tr("See exactly what your app sends"), page);
    m_incomingCard = new TypeCardButton(QStringLiteral("arrow.down.circle.fill"), &Palette::green, tr("Incoming"),
                                        tr("Capture webhooks from Stripe, GitHub and others"), page);
    cards->addWidget(m_outgoingCard, 1);
    cards->addWidget(m_incomingCard, 1);
    layout->addLayout(cards);
    // Choosing a card records the type and moves to the configure step.
    connect(m_outgoingCard, &QPushButton::clicked, this, [this] { selectType(WebhookApp::AppType::outgoing); });
    connect(m_incomingCard, &QPushButton::clicked, this, [this] { selectType(WebhookApp::AppType::incoming); });

    m_cancelButton = new QPushButton(tr("Cancel"), page);
    m_cancelButton->setFlat(true);
    m_cancelButton->setAutoDefault(false);
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    setForegroundColor(m_cancelButton, &ForegroundStyle::secondary);
    layout->addWidget(m_cancelButton, 0, Qt::AlignHCenter);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    return page;
}

QWidget *AppCreationView::buildConfigure()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 16, 0, 0);
    layout->setSpacing(0);

    m_configureTitle = new Label(QString(), TextStyle::title2, page);
    m_configureTitle->setWeight(QFont::DemiBold);
    m_configureTitle->setAlignment(Qt::AlignHCenter);
    m_configureTitle->setContentsMargins(0, 0, 0, 16);
    layout->addWidget(m_configureTitle);

    auto *form = new GroupedForm(page);
    // Kept so setStep and createApp can show or hide the URL row and its caption.
    m_form = form->formLayout();
    m_nameField = new QLineEdit(form);
    form->addRow(tr("App name"), m_nameField);
    m_urlField = new QLineEdit(form);
    form->addRow(tr("Forwarding URL (optional)"), m_urlField);
    m_urlCaption = form->addCaption(tr("Where to forward webhooks, e.g. http://localhost:3000/webhooks"));
    auto *formMargins = new QVBoxLayout;
    formMargins->setContentsMargins(20, 0, 20, 12);
    formMargins->addWidget(form);
    layout->addLayout(formMargins);

    m_errorLabel = new Label(QString(), TextStyle::callout, page);
    m_errorLabel->setColor(&Palette::red);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setContentsMargins(20, 0, 20, 0);
    // Hidden until setError sets a message.
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 16, 16, 16);
    m_backButton = new QPushButton(tr("Back"), page);
    m_createButton = new QPushButton(tr("Create"), page);
    m_backButton->setAutoDefault(false);
    // The sheet's default button: Return in a field creates, as in any dialog.
    m_createButton->setAutoDefault(false);
    makeProminent(m_createButton);
    buttons->addWidget(m_backButton);
    buttons->addStretch();
    buttons->addWidget(m_createButton);
    layout->addLayout(buttons);

    connect(m_backButton, &QPushButton::clicked, this, &AppCreationView::goBack);
    // createApp is also reached by Return, since setStep makes Create the default button on this
    // page.
    connect(m_createButton, &QPushButton::clicked, this, &AppCreationView::createApp);
    connect(m_nameField, &QLineEdit::textChanged, this, [this] {
        updateCreateEnabled();
        // The name it was about is gone.
        if (m_errorSource == ErrorSource::name)
            setError(std::nullopt);
    });
    connect(m_urlField, &QLineEdit::textChanged, this, [this] {
        // Said again as the URL is mended, gone once it is right.
        if (m_errorSource == ErrorSource::url)
            setError(urlProblem(), ErrorSource::url);
    });
    // The name field starts empty, so Create starts disabled.
    updateCreateEnabled();
    return page;
}

QWidget *AppCreationView::buildCreated()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), &Palette::green,
                                     SymbolView::sizeFor(TextStyle::largeTitle) + 8, page),
                      0, Qt::AlignHCenter);
    m_createdTitle = new Label(QString(), TextStyle::title2, page);
    m_createdTitle->setWeight(QFont::DemiBold);
    m_createdTitle->setAlignment(Qt::AlignHCenter);
    m_createdTitle->setElideMode(Qt::ElideMiddle);
    layout->addWidget(m_createdTitle);

    auto *section = new QWidget(page);
    // Left empty here; rebuildURLSection fills it once an app has been created.
    m_urlSection = new QVBoxLayout(section);
    m_urlSection->setContentsMargins(16, 0, 16, 0);
    m_urlSection->setSpacing(8);
    layout->addWidget(section);

    m_doneButton = new QPushButton(tr("Done"), page);
    m_doneButton->setAutoDefault(false);
    makeProminent(m_doneButton);
    layout->addWidget(m_doneButton, 0, Qt::AlignHCenter);
    // qOverload<> selects the argument-less done(), which selects the new app before accepting.
    connect(m_doneButton, &QPushButton::clicked, this, qOverload<>(&AppCreationView::done));
    return page;
}

QString AppCreationView::appName() const
{
    return m_nameField->text();
}

QString AppCreationView::localUrl() const
{
    return m_urlField->text();
}

QPushButton *AppCreationView::typeCard(WebhookApp::AppType type) const
{
    // Any type other than outgoing maps to the incoming card.
    return type == WebhookApp::AppType::outgoing ? m_outgoingCard : m_incomingCard;
}

void AppCreationView::selectType(WebhookApp::AppType type)
{
    // The type must be set before setStep, which reads it to title the page and show or hide the
    // URL rows.
    m_appType = type;
    setStep(Step::configure);
}

void AppCreationView::goBack()
{
    // Clearing the error first means an old message is not shown when the configure page is
    // reached again.
    setError(std::nullopt);
    setStep(Step::chooseType);
}

void AppCreationView::createApp()
{
    // Guards against a second press while a create is in flight and against reaching here before a
    // type was chosen.
    if (!m_appType || m_isCreating)
        return;
    m_isCreating = true;
    // Create stays disabled for the whole attempt; each early return below and finishCreate
    // re-enable it.
    updateCreateEnabled();
    setError(std::nullopt);

    const QString typed = appName();
    // Both come from the same typed text: the slug from it as typed, the display name with spaces
    // and tabs trimmed.
    const QString slug = AppFormText::slugFromName(typed);
    const QString displayName = AppFormText::trimSpacesAndTabs(typed);
    // The listener answers 404 for an empty slug, so such an app could never
    // capture anything: ask for a name it can be reached by instead.
    if (slug.isEmpty()) {
        setError(tr("The name needs at least one letter or digit."), ErrorSource::name);
        m_isCreating = false;
        updateCreateEnabled();
        return;
    }
    // Every forward to a URL the forwarder cannot send to would fail.
    if (const std::optional<QString> problem = urlProblem()) {
        // Shown where it can be mended, also when an outgoing app takes the
        // URL typed for an incoming one.
        m_form->setRowVisible(m_urlField, true);
        setError(problem, ErrorSource::url);
        m_urlField->setFocus(Qt::OtherFocusReason);
        m_urlField->selectAll();
        m_isCreating = false;
        updateCreateEnabled();
        return;
    }

    WebhookApp app;
    app.name = displayName;
    app.slug = slug;
    app.appType = *m_appType;
    // An empty string when the commands report no base relay id.
    app.baseRelayId = m_commands.baseRelayId().value_or(QString());
    const QString url = trimmedLocalUrl();
    // localUrl is left unset, not empty, when no URL was typed, and forwarding is enabled only
    // when one was.
    if (!url.isEmpty())
        app.localUrl = url;
    // A new app starts listening, and its cloud status starts as pending.
    app.isListening = true;
    app.isForwardingEnabled = !url.isEmpty();
    app.cloudStatus = WebhookApp::CloudStatus::pending;
    app.createdAt = QDateTime::currentDateTimeUtc();

    // The raw pointers become QPointers in the task, which outlives this call; m_isCreating stays
    // true until finishCreate.
    runDetached(AppCreationTasks::create(&m_commands, this, app, displayName), lcViews(), "creating an app");
}

void AppCreationView::finishCreate(const std::variant<WebhookApp, CommandFailure> &outcome, const QString &displayName)
{
    m_isCreating = false;
    updateCreateEnabled();
    if (const auto *failure = std::get_if<CommandFailure>(&outcome)) {
        // A duplicate is tied to the name, so editing the name clears the message.
        if (failure->duplicate)
            setError(tr("An app named \"%1\" already exists").arg(displayName), ErrorSource::name);
        else
            setError(failure->description);
        return;
    }
    // The created page is filled before it is shown.
    setCreatedApp(std::get<WebhookApp>(outcome));
    setStep(Step::created);
}

void AppCreationView::retryRegistration()
{
    // Nothing to retry before an app has been created.
    if (!m_createdApp)
        return;
    runDetached(AppCreationTasks::retry(&m_commands, this, *m_createdApp), lcViews(), "registering an app");
}

void AppCreationView::done()
{
    // The new app becomes AppState's selection before the sheet closes; without one the sheet just
    // accepts.
    if (m_createdApp)
        m_state.setSelectedAppId(m_createdApp->id);
    accept();
}

void AppCreationView::keyPressEvent(QKeyEvent *event)
{
    // Escape is the Cancel button's, which only the first step has.
    if (event->key() == Qt::Key_Escape && m_step != Step::chooseType) {
        // Accepting the event keeps QDialog's own handling from rejecting the sheet midway.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString AppCreationView::trimmedLocalUrl() const
{
    return AppFormText::trimWhitespaceAndNewlines(localUrl());
}

std::optional<QString> AppCreationView::urlProblem() const
{
    const QString url = trimmedLocalUrl();
    // The URL is optional: an empty field has no problem, and anything else is checked by
    // AppFormText.
    return url.isEmpty() ? std::nullopt : AppFormText::forwardingURLProblem(url);
}

void AppCreationView::setStep(Step step)
{
    // Computed before m_step changes, so stepChanged fires only on a real change while the rest
    // still runs on every call.
    const bool changed = step != m_step;
    m_step = step;
    if (step == Step::configure) {
        const bool incoming = m_appType == WebhookApp::AppType::incoming;
        m_configureTitle->setText(incoming ? tr("New Incoming App") : tr("New Outgoing App"));
        // The URL row and its caption belong to incoming apps only.
        m_form->setRowVisible(m_urlField, incoming);
        m_form->setRowVisible(m_urlCaption, incoming);
    }
    // Return presses the step's own button: "Create", or "Done" at the end.
    m_createButton->setDefault(step == Step::configure);
    m_doneButton->setDefault(step == Step::created);
    m_chooseTypePage->setVisible(step == Step::chooseType);
    m_configurePage->setVisible(step == Step::configure);
    m_createdPage->setVisible(step == Step::created);
    // Focus goes to the name field each time the configure page appears.
    if (step == Step::configure)
        m_nameField->setFocus(Qt::OtherFocusReason);
    if (changed)
        Q_EMIT stepChanged();
}

void AppCreationView::setError(const std::optional<QString> &error, ErrorSource source)
{
    m_error = error;
    // Clearing the error also clears its source, so the field handlers stop re-checking.
    m_errorSource = error ? source : ErrorSource::none;
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value());
}

void AppCreationView::setCreatedApp(const WebhookApp &app)
{
    // m_createdApp is set first because rebuildURLSection reads it; createdAppChanged follows the
    // rebuilt section.
    m_createdApp = app;
    m_createdTitle->setText(tr("%1 created").arg(withVisibleControls(app.name)));
    rebuildURLSection();
    Q_EMIT createdAppChanged();
}

void AppCreationView::updateCreateEnabled()
{
    // Example: a name of only spaces and tabs keeps Create disabled; the slug check waits for
    // createApp.
    m_createButton->setEnabled(!m_isCreating && !AppFormText::trimSpacesAndTabs(appName()).isEmpty());
}

void AppCreationView::rebuildURLSection()
{
    // Empties the section on every rebuild; deleteLater defers each widget's deletion to the event
    // loop rather than destroying it during this call.
    while (QLayoutItem *item = m_urlSection->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        // Each row is a nested layout; its widgets go too, and deleting the item then deletes the
        // row layout itself.
        if (QLayout *child = item->layout()) {
            while (QLayoutItem *inner = child->takeAt(0)) {
                if (inner->widget())
                    inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    // Cleared so updateRegistrationControls finds nothing while the old widgets wait for deletion,
    // and stays a no-op unless a relay placeholder is rebuilt.
    m_retryButton = nullptr;
    m_progress = nullptr;
    m_relayUrlLabel = nullptr;
    m_localUrlLabel = nullptr;
    // Before creation the section stays empty.
    if (!m_createdApp)
        return;

    QWidget *section = m_urlSection->parentWidget();
    // Adds a title, a right-aligned URL label and a copy button as one row, and returns the URL
    // label.
    auto addURLRow = [&](const QString &title, const QString &url, bool selectable, const QString &copyLabel) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *titleLabel = new Label(title, TextStyle::body, section);
        row->addWidget(titleLabel);
        Label *value = urlLabel(url, selectable, section);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value, 1);
        row->addWidget(new CopyButton(url, copyLabel, section));
        m_urlSection->addLayout(row);
        return value;
    };

    // With a relay URL a copyable row is shown; without one, a placeholder row with a busy
    // indicator and a Retry button.
    if (m_createdApp->relayUrl) {
        m_relayUrlLabel = addURLRow(tr("Relay URL"), *m_createdApp->relayUrl, false, tr("Copy Relay URL"));
    } else {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(
            new SymbolView(QStringLiteral("cloud.fill"), &ForegroundStyle::secondary, TextStyle::caption, section));
        auto *text = new Label(tr("Relay URL will appear once you're connected"), TextStyle::caption, section);
        text->setColor(&ForegroundStyle::secondary);
        row->addWidget(text);
        m_progress = new BusyIndicator(14, section);
        row->addWidget(m_progress);
        m_retryButton = new QPushButton(tr("Retry"), section);
        // A small bordered button with a caption-sized label.
        const QFont caption = textFont(TextStyle::caption);
        m_retryButton->setFont(caption);
        m_retryButton->setAutoDefault(false);
        m_retryButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Sized from the caption font: the text's width plus 20 and the line height plus 8, e.g. a
        // 30-pixel word in a 14-pixel line gives 50×22.
        m_retryButton->setFixedSize(QFontMetrics(caption).horizontalAdvance(m_retryButton->text()) + 20,
                                    QFontMetrics(caption).height() + 8);
        connect(m_retryButton, &QPushButton::clicked, this, &AppCreationView::retryRegistration);
        row->addWidget(m_retryButton);
        row->addStretch();
        m_urlSection->addLayout(row);
        // Sets the indicator and Retry visibility for the current registering state at once, not
        // only on the next change.
        updateRegistrationControls();
    }
    // The local listen URL is always shown and, unlike the relay URL, can be selected with the
    // mouse.
    m_localUrlLabel = addURLRow(tr("Local Listen URL"), AppFormText::localListenURL(m_createdApp->slug), true,
                                tr("Copy Local Listen URL"));
}

void AppCreationView::updateRegistrationControls()
{
    // Nothing to update when the relay URL is already known or no app has been created.
    if (!m_retryButton || !m_progress)
        return;
    const bool registering = m_state.isRegisteringCloud();
    // Exactly one of the two shows: the indicator while registering, Retry otherwise.
    m_progress->setVisible(registering);
    m_retryButton->setVisible(!registering);
}

} // namespace velquist
