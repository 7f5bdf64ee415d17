// SPDX-License-Identifier: MIT
#include "views/apps/app_settings_view.h"

#include "shell/app_commands.h"
#include "shell/detached_task.h"
#include "shell/failures.h"
#include "views/apps/app_form_text.h"
#include "views/common/button_style.h"
#include "views/common/copy_button.h"
#include "views/common/grouped_form.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/window_placement.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velquist {

// A friend of AppSettingsView so that the coroutine can reach the private finishSave.
struct AppSettingsSave
{
    // The sheet may be closed while the write runs; the write still ends.
    static QCoro::Task<> run(QPointer<AppCommands> commands, QPointer<AppSettingsView> view, qint64 appId, QString name,
                             std::optional<QString> url)
    {
        // The task is made outside the co_await (GCC 12 and temporaries there).
        QCoro::Task<std::optional<CommandFailure>> saving =
            commands->saveSettings(appId, std::move(name), std::move(url));
        const std::optional<CommandFailure> failure = co_await std::move(saving);
        // The QPointer is null once the sheet is destroyed, so a write that ends after the sheet
        // has gone changes nothing on screen.
        if (view)
            view->finishSave(failure ? std::optional(failure->description) : std::nullopt);
    }
};

// An app with no stored URL starts from an empty string, which save turns back into "no URL".
AppSettingsView::AppSettingsView(AppCommands &commands, const WebhookApp &app, QWidget *parent)
    : QDialog(parent), m_commands(commands), m_app(app), m_hiddenUrl(app.localUrl.value_or(QString()))
{
    setWindowTitle(tr("App Settings"));
    setWindowModality(Qt::WindowModal);
    WindowPlacement::install(this);
    // A fixed width; the height follows the content.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // With SetFixedSize the dialog takes its layout's size hint, so it grows and shrinks as the
    // error label shows and hides.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto *content = new QWidget(this);
    content->setFixedWidth(kWidth);
    outer->addWidget(content);

    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto *title = new Label(tr("App Settings"), TextStyle::headline, content);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    auto *form = new GroupedForm(content);
    m_nameField = new QLineEdit(app.name, form);
    // Cursor at the start, so a name longer than the field shows its beginning.
    m_nameField->setCursorPosition(0);
    form->addRow(tr("App name"), m_nameField);
    form->addCaption(tr("Renaming won't affect your URLs. The slug \"%1\" stays the same.").arg(app.slug));

    // Only an incoming app gets the field. For an outgoing app m_urlField stays null, and
    // localUrl() returns m_hiddenUrl instead.
    if (app.appType == WebhookApp::AppType::incoming) {
        m_urlField = new QLineEdit(m_hiddenUrl, form);
        m_urlField->setPlaceholderText(QStringLiteral("http://localhost:8000"));
        m_urlField->setCursorPosition(0);
        form->addRow(tr("Forwarding URL"), m_urlField);
        form->addCaption(tr("Where to forward incoming webhooks, e.g. http://localhost:3000/webhooks"));
    }

    // Builds a right-aligned, selectable monospaced value that is elided in the middle, with a
    // copy button beside it. The label is returned so the two URL labels can be kept for the
    // accessors.
    auto addURLRow = [&](const QString &rowTitle, const QString &url, const QString &copyLabel) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        auto *value = new Label(url, TextStyle::caption, form);
        value->setMonospaced(true);
        value->setColor(&ForegroundStyle::secondary);
        value->setElideMode(Qt::ElideMiddle);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value, 1);
        row->addWidget(new CopyButton(url, copyLabel, form));
        form->addRow(rowTitle, row);
        return value;
    };
    // Without a relay URL the row is left out and m_relayUrlLabel stays null.
    if (app.relayUrl)
        m_relayUrlLabel = addURLRow(tr("Relay URL"), *app.relayUrl, tr("Copy Relay URL"));
    m_localUrlLabel =
        addURLRow(tr("Local Listen URL"), AppFormText::localListenURL(app.slug), tr("Copy Local Listen URL"));
    layout->addWidget(form);

    m_errorLabel = new Label(QString(), TextStyle::callout, content);
    m_errorLabel->setColor(&Palette::red);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    auto *buttons = new QHBoxLayout;
    m_cancelButton = new QPushButton(tr("Cancel"), content);
    // Not auto-default, so focusing Cancel does not take Return away from Save.
    m_cancelButton->setAutoDefault(false);
    m_saveButton = new QPushButton(tr("Save"), content);
    // Return saves (the default button); Escape cancels (QDialog's reject).
    m_saveButton->setDefault(true);
    makeProminent(m_saveButton);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch();
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);

    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_saveButton, &QPushButton::clicked, this, &AppSettingsView::save);
    connect(m_nameField, &QLineEdit::textChanged, this, &AppSettingsView::updateSaveEnabled);
    if (m_urlField) {
        // Runs only while the error shown came from a URL check. An empty URL clears the error,
        // because an empty URL is allowed and means no forwarding.
        connect(m_urlField, &QLineEdit::textChanged, this, [this] {
            // Said again as the URL is mended, gone once it is right.
            if (!m_urlError)
                return;
            const QString url = AppFormText::trimWhitespaceAndNewlines(localUrl());
            const std::optional<QString> problem =
                url.isEmpty() ? std::nullopt : AppFormText::forwardingURLProblem(url);
            m_urlError = problem.has_value();
            setError(problem);
        });
    }
    // Sets the initial state: Save starts disabled if the stored name is blank after trimming.
    updateSaveEnabled();
}

AppSettingsView::~AppSettingsView() = default;

QString AppSettingsView::appName() const
{
    return m_nameField->text();
}

QString AppSettingsView::localUrl() const
{
    return m_urlField ? m_urlField->text() : m_hiddenUrl;
}

void AppSettingsView::save()
{
    // Return or a direct call does nothing while a save is running or the name is blank, matching
    // the button's state.
    if (!m_saveButton->isEnabled())
        return;
    const QString name = AppFormText::trimSpacesAndTabs(appName());
    const QString url = AppFormText::trimWhitespaceAndNewlines(localUrl());
    // A URL that trims to nothing is stored as no URL at all.
    const std::optional<QString> storedUrl = url.isEmpty() ? std::nullopt : std::optional<QString>(url);
    // What the user typed is checked; an outgoing app's hidden URL is
    // written back as it is stored.
    if (m_urlField && storedUrl) {
        if (const std::optional<QString> problem = AppFormText::forwardingURLProblem(url)) {
            setError(problem);
            m_urlError = true;
            m_urlField->setFocus(Qt::OtherFocusReason);
            m_urlField->selectAll();
            return;
        }
    }
    // An app with no id has no row to write, so the sheet just closes as accepted.
    if (!m_app.id) {
        accept();
        return;
    }
    // Save stays disabled until finishSave runs, which prevents a second concurrent write.
    m_isSaving = true;
    updateSaveEnabled();
    runDetached(AppSettingsSave::run(&m_commands, this, *m_app.id, name, storedUrl), lcViews(), "saving app settings");
}

void AppSettingsView::finishSave(const std::optional<QString> &error)
{
    m_isSaving = false;
    updateSaveEnabled();
    if (error) {
        // An error from the write is not a URL error, so editing the URL field will not clear it.
        m_urlError = false;
        setError(*error);
        Q_EMIT saveFailed();
        return;
    }
    accept();
}

void AppSettingsView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Focus goes to the name field each time the sheet is shown.
    m_nameField->setFocus(Qt::OtherFocusReason);
}

void AppSettingsView::setError(const std::optional<QString> &error)
{
    m_error = error;
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value());
}

void AppSettingsView::updateSaveEnabled()
{
    // Save is enabled only when no save is running and the name has something besides spaces and
    // tabs. For example, "  \t" disables it.
    m_saveButton->setEnabled(!m_isSaving && !AppFormText::trimSpacesAndTabs(appName()).isEmpty());
}

} // namespace velquist
