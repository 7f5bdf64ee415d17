// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QString>

namespace velquist::screenshots {

// Runs the real program (`program`, the velquist executable) once per
// appearance over a seeded database in a home of its own and grabs its main
// and settings windows from the X display this process runs on, under openbox
// where it is installed: <out>/program_main-{light,dark}.png and
// program_settings-{light,dark}.png. Needs the xcb platform (an X display,
// e.g. Xvfb), xdotool and a session bus of its own. Returns the number of
// failures.
int captureProgram(const QString &program, const QDir &out);

// Shows the main window for real on the display this process runs on, once
// per appearance, with the app-creation sheet and then a row's context menu
// open, and takes what the screen shows: the X root window (as xwd and
// import read it: a window drawn only into a compositor's buffer would show
// black there) or, on Wayland, weston's own screenshot. Writes
// <out>/desktop_<label>_{sheet,menu}-{light,dark}.png. Returns the number of
// failures.
int captureDesktop(const QString &label, const QDir &out);

} // namespace velquist::screenshots
