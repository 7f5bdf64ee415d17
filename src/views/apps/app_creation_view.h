// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "shell/app_commands.h"

#include <QDialog>

#include <optional>

class QFormLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velquist {

class AppCommands;
class AppState;
class BusyIndicator;
class Label;

// The sheet that creates an app in three steps: choose the type, name it
// (with a forwarding URL for an incoming app), then see its two capture URLs.
// Creating inserts the row in one write off the GUI thread (AppCommands) and
// then starts its registration with the relay service, whose outcome the last
// step picks up. The window that shows
// the sheet clears AppState's isShowingCreation when it finishes; each
// showing uses a fresh sheet.
class AppCreationView : public QDialog
{
    Q_OBJECT

public:
    enum class Step { chooseType, configure, created };
    Q_ENUM(Step)

    static constexpr int kWidth = 420;

    AppCreationView(AppState &state, AppCommands &commands, QWidget *parent = nullptr);
    ~AppCreationView() override;

    Step step() const { return m_step; }
    std::optional<WebhookApp::AppType> appType() const { return m_appType; }
    QString appName() const;
    QString localUrl() const;
    bool isCreating() const { return m_isCreating; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<WebhookApp> &createdApp() const { return m_createdApp; }

    // The actions of the sheet's controls. "Create" ends on the last step or
    // with an error shown (isCreating until then).
    void selectType(WebhookApp::AppType type);
    void goBack();
    void createApp();
    void retryRegistration();
    // "Done": selects the created app, then closes the sheet.
    void done();
    using QDialog::done;

    // The controls, for the window and for tests.
    QPushButton *typeCard(WebhookApp::AppType type) const;
    QPushButton *cancelButton() const { return m_cancelButton; }
    QLineEdit *nameField() const { return m_nameField; }
    QLineEdit *urlField() const { return m_urlField; }
    QPushButton *backButton() const { return m_backButton; }
    QPushButton *createButton() const { return m_createButton; }
    Label *errorLabel() const { return m_errorLabel; }
    QPushButton *doneButton() const { return m_doneButton; }
    // Present only on the last step, as the state asks.
    QPushButton *retryButton() const { return m_retryButton; }
    BusyIndicator *registrationProgress() const { return m_progress; }
    Label *relayURLLabel() const { return m_relayUrlLabel; }
    Label *localURLLabel() const { return m_localUrlLabel; }

Q_SIGNALS:
    void stepChanged();
    void createdAppChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildChooseType();
    QWidget *buildConfigure();
    QWidget *buildCreated();
    void setStep(Step step);
    // What an error shown is about: it goes when that field changes.
    enum class ErrorSource { none, name, url, other };
    void setError(const std::optional<QString> &error, ErrorSource source = ErrorSource::other);
    QString trimmedLocalUrl() const;
    std::optional<QString> urlProblem() const;
    void setCreatedApp(const WebhookApp &app);
    void updateCreateEnabled();
    void rebuildURLSection();
    void updateRegistrationControls();
    void finishCreate(const std::variant<WebhookApp, CommandFailure> &outcome, const QString &displayName);

    friend struct AppCreationTasks;
    AppState &m_state;
    AppCommands &m_commands;
    Step m_step = Step::chooseType;
    std::optional<WebhookApp::AppType> m_appType;
    bool m_isCreating = false;
    std::optional<QString> m_error;
    ErrorSource m_errorSource = ErrorSource::none;
    std::optional<WebhookApp> m_createdApp;

    QWidget *m_chooseTypePage = nullptr;
    QWidget *m_configurePage = nullptr;
    QPushButton *m_outgoingCard = nullptr;
    QPushButton *m_incomingCard = nullptr;
    QPushButton *m_cancelButton = nullptr;
    Label *m_configureTitle = nullptr;
    QFormLayout *m_form = nullptr;
    QLineEdit *m_nameField = nullptr;
    QLineEdit *m_urlField = nullptr;
    Label *m_urlCaption = nullptr;
    Label *m_errorLabel = nullptr;
    QPushButton *m_backButton = nullptr;
    QPushButton *m_createButton = nullptr;
    QWidget *m_createdPage = nullptr;
    Label *m_createdTitle = nullptr;
    QVBoxLayout *m_urlSection = nullptr;
    QPushButton *m_retryButton = nullptr;
    BusyIndicator *m_progress = nullptr;
    Label *m_relayUrlLabel = nullptr;
    Label *m_localUrlLabel = nullptr;
    QPushButton *m_doneButton = nullptr;
};

} // namespace velquist
