// SPDX-License-Identifier: MIT
#pragma once

#include "core/update_check.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace velquist {

// The window of an update check: "checking" while it runs, then its outcome.
// Newer version: a button opens the release's download page in the browser.
class UpdateWindow : public QDialog
{
    Q_OBJECT

public:
    explicit UpdateWindow(QWidget *parent = nullptr);

    void showChecking();
    void showResult(const UpdateCheckResult &result);

    QString headline() const;
    QString informativeText() const;
    // The button that opens the download page; null unless a newer version.
    QPushButton *downloadButton() const { return m_download; }

private:
    void setTexts(const QString &headline, const QString &informative);

    QLabel *m_icon;
    QLabel *m_headline;
    QLabel *m_informative;
    QProgressBar *m_progress;
    QDialogButtonBox *m_buttons;
    QPushButton *m_download = nullptr;
    QUrl m_downloadPage;
};

} // namespace velquist
