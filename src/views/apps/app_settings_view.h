// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QPushButton;

namespace velquist {

class AppCommands;
class Label;

// The sheet that renames an app and, for an incoming app, sets or clears its
// forwarding URL; it also shows the app's capture URLs. "Save" writes the
// name, the URL and the forwarding switch in one write of the app's row
// (through AppCommands, off the GUI thread), turning forwarding on exactly
// when a URL is given; the sheet closes once it is stored and shows the
// error when it failed. The slug never changes.
class AppSettingsView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 400;

    AppSettingsView(AppCommands &commands, const WebhookApp &app, QWidget *parent = nullptr);
    ~AppSettingsView() override;

    const WebhookApp &app() const { return m_app; }
    QString appName() const;
    QString localUrl() const;
    const std::optional<QString> &error() const { return m_error; }

    // The action of "Save"; ends in accept() or an error shown.
    void save();
    bool isSaving() const { return m_isSaving; }

    QLineEdit *nameField() const { return m_nameField; }
    // Null for an outgoing app, which has no such field.
    QLineEdit *urlField() const { return m_urlField; }
    Label *errorLabel() const { return m_errorLabel; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    // Null when the app has no relay URL.
    Label *relayURLLabel() const { return m_relayUrlLabel; }
    Label *localURLLabel() const { return m_localUrlLabel; }

Q_SIGNALS:
    // A save ended with this error shown.
    void saveFailed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setError(const std::optional<QString> &error);
    void updateSaveEnabled();
    void finishSave(const std::optional<QString> &error);

    friend struct AppSettingsSave;
    AppCommands &m_commands;
    bool m_isSaving = false;
    const WebhookApp m_app;
    // The stored URL, kept for an outgoing app, whose field is not shown.
    QString m_hiddenUrl;
    std::optional<QString> m_error;
    // The error shown is about the URL typed.
    bool m_urlError = false;

    QLineEdit *m_nameField = nullptr;
    QLineEdit *m_urlField = nullptr;
    Label *m_errorLabel = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    Label *m_relayUrlLabel = nullptr;
    Label *m_localUrlLabel = nullptr;
};

} // namespace velquist
