// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QPushButton;

namespace velquist {

class CopyButton;
class SelectableText;

// Shown when no mail program took the feedback link: the support address,
// selectable and with a copy button, so the user can write from wherever
// they send mail.
class FeedbackAddressView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 380;

    explicit FeedbackAddressView(const QString &address, QWidget *parent = nullptr);

    SelectableText *address() const { return m_address; }
    CopyButton *copyButton() const { return m_copy; }

private:
    SelectableText *m_address;
    CopyButton *m_copy;
    QPushButton *m_done;
};

} // namespace velquist
