// SPDX-License-Identifier: MIT
#include "views/commands/feedback_address_view.h"

#include "views/common/copy_button.h"
#include "views/common/label.h"
#include "views/common/selectable_text.h"
#include "views/common/window_placement.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace velquist {

FeedbackAddressView::FeedbackAddressView(const QString &address, QWidget *parent)
    : QDialog(parent),
      m_address(new SelectableText(address, TextStyle::body, this)),
      m_copy(new CopyButton(address, tr("Copy address"), this)),
      m_done(new QPushButton(tr("Done"), this))
{
    setWindowTitle(tr("Send Feedback"));
    // WindowModal blocks only the parent window, not the rest of the application.
    setWindowModality(Qt::WindowModal);
    WindowPlacement::install(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // SetFixedSize ties the dialog to its contents' size hint, so the user can't resize it and its
    // height follows the wrapped text inside the kWidth column.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto *content = new QWidget(this);
    content->setFixedWidth(kWidth);
    outer->addWidget(content);

    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(new Label(tr("No mail program opened"), TextStyle::headline, content));
    auto *explanation =
        new Label(tr("Send your feedback from your mail program to this address:"), TextStyle::callout, content);
    // Word wrap is needed because the column's width is fixed; without it the label would widen
    // past kWidth.
    explanation->setWordWrap(true);
    explanation->setColor(&ForegroundStyle::secondary);
    layout->addWidget(explanation);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_address->setMonospaced(true);
    // The address gets the spare width (stretch 1), while the copy button keeps its natural size
    // and stays aligned with the address's first line.
    row->addWidget(m_address, 1);
    row->addWidget(m_copy, 0, Qt::AlignTop);
    layout->addLayout(row);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_done);
    layout->addLayout(buttons);
    // As the default button, Done also answers Enter and accepts the dialog.
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace velquist
