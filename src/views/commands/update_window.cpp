// SPDX-License-Identifier: MIT
#include "views/commands/update_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace velquist {

UpdateWindow::UpdateWindow(QWidget *parent)
    : QDialog(parent),
      m_icon(new QLabel(this)),
      m_headline(new QLabel(this)),
      m_informative(new QLabel(this)),
      m_progress(new QProgressBar(this)),
      m_buttons(new QDialogButtonBox(this))
{
    setWindowTitle(tr("Software Update"));
    // The dialog doesn't delete itself on close by default; UpdaterController::showWindow switches
    // that on for the windows it makes.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumWidth(420);

    const QIcon appIcon = QApplication::windowIcon();
    const int iconSize = 64;
    // With no application icon set, the style's information icon is used instead, scaled to 64 by
    // 64.
    m_icon->setPixmap((appIcon.isNull() ? style()->standardIcon(QStyle::SP_MessageBoxInformation) : appIcon)
                          .pixmap(iconSize, iconSize));
    m_icon->setAlignment(Qt::AlignTop);

    QFont headlineFont = m_headline->font();
    headlineFont.setBold(true);
    m_headline->setFont(headlineFont);
    m_headline->setWordWrap(true);
    m_informative->setWordWrap(true);
    m_informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A 0..0 range turns the bar into a busy indicator with no percentage, because the check
    // doesn't report progress.
    m_progress->setRange(0, 0);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(m_headline);
    texts->addWidget(m_informative);
    texts->addWidget(m_progress);
    texts->addStretch();
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(m_icon);
    row->addLayout(texts, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addLayout(row);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void UpdateWindow::setTexts(const QString &headline, const QString &informative)
{
    m_headline->setText(headline);
    m_informative->setText(informative);
    // An empty informative text hides its label, so the checking state shows only the headline and
    // the bar.
    m_informative->setVisible(!informative.isEmpty());
}

void UpdateWindow::showChecking()
{
    // clear() deletes the previous buttons, including any old Download button; m_download is reset
    // so downloadButton() doesn't return a deleted widget.
    m_buttons->clear();
    m_download = nullptr;
    setTexts(tr("Checking for updates\u2026"), QString());
    m_progress->show();
    // Cancel has RejectRole and only closes the dialog; nothing here stops the running check.
    m_buttons->addButton(QDialogButtonBox::Cancel);
}

void UpdateWindow::showResult(const UpdateCheckResult &result)
{
    m_buttons->clear();
    m_download = nullptr;
    // The busy bar is shown only while checking, so every result hides it.
    m_progress->hide();
    switch (result.kind) {
    case UpdateCheckResult::Kind::upToDate:
        setTexts(tr("You\u2019re up to date!"),
                 tr("Velquist %1 is currently the newest version available.").arg(result.currentVersion));
        m_buttons->addButton(QDialogButtonBox::Ok)->setDefault(true);
        break;
    case UpdateCheckResult::Kind::updateAvailable: {
        setTexts(tr("A new version of Velquist is available!"),
                 tr("Velquist %1 is now available \u2014 you have %2. Would you like to download it now?")
                     .arg(result.latestVersion, result.currentVersion));
        // The lambda below reads the member when the button is clicked, so the URL is kept here.
        m_downloadPage = result.downloadPage;
        // AcceptRole makes a click also emit accepted(), so Download opens the page and closes the
        // window.
        m_download = m_buttons->addButton(tr("Download Update"), QDialogButtonBox::AcceptRole);
        m_download->setDefault(true);
        m_buttons->addButton(tr("Later"), QDialogButtonBox::RejectRole);
        // This connection is removed together with the button at the next clear().
        connect(m_download, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(m_downloadPage); });
        break;
    }
    case UpdateCheckResult::Kind::failed:
        setTexts(tr("Update Error!"), tr("Velquist could not check for updates: %1").arg(result.errorMessage));
        m_buttons->addButton(QDialogButtonBox::Ok)->setDefault(true);
        break;
    }
}

QString UpdateWindow::headline() const
{
    // Returns what setTexts last stored, so showChecking and showResult can be checked through
    // these getters.
    return m_headline->text();
}

QString UpdateWindow::informativeText() const
{
    return m_informative->text();
}

} // namespace velquist
