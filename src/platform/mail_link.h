// SPDX-License-Identifier: MIT
#pragma once

#include <QCoroTask>
#include <QUrl>

#include <chrono>

namespace velquist {

// How handing a mailto: link to the desktop ended.
enum class MailLinkOutcome {
    opened, // the desktop's mail handler took it (or is still starting)
    noMailProgram, // no handler is registered for mailto:, or the opener failed
    noOpener // xdg-open is not installed: the caller may try another way
};

// Opens `link` in the desktop's mail program through xdg-utils: first asks
// which handler takes mailto: (xdg-mime), then runs xdg-open and reads how
// it ended. Never blocks the calling thread. An opener still running after
// `deadline` is taken to have started a mail program that runs in its
// foreground; it is left to run.
QCoro::Task<MailLinkOutcome> openMailLink(QUrl link, std::chrono::milliseconds deadline = std::chrono::seconds(5));

} // namespace velquist
