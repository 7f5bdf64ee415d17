// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace velquist {

// Linux stand-in for the application bundle. An installed program runs as
// <prefix>/bin/velquist, and the prefix is the application's folder; any
// other program (a build tree, a test) takes the folder that holds it.

// Absolute path of the running executable, symbolic links resolved.
QString runningExecutablePath();

// The application's folder for a program that runs from executablePath.
QString applicationFolder(const QString &executablePath);

// True for a regular file (after following links) that the current user may
// execute.
bool isExecutableFile(const QString &path);

// Whether the program runs from its installed layout, the stand-in for an
// application bundle: the bundle identifier is not empty, the executable is
// <prefix>/bin/velquist and <prefix>/share/applications/<bundle id>.desktop
// exists. Checked anew at every call, never cached.
bool isRunningAsAppBundle();
bool isRunningAsAppBundle(const QString &executablePath, const QString &bundleId);

} // namespace velquist
