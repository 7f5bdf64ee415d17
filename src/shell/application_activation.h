// SPDX-License-Identifier: MIT
#pragma once

namespace velquist {

// What navigation asks of the desktop: bring the application forward and
// front a window. The desktop program implements it with Qt's application
// and window calls.
class ApplicationActivation
{
public:
    virtual ~ApplicationActivation() = default;
    // Activates the application, ignoring other applications.
    virtual void activateIgnoringOtherApps() = 0;
    // Makes the first window (in the application's order) that can become the
    // key window key and orders it front. Creates or reopens nothing; false
    // when no window can become key.
    virtual bool frontFirstKeyableWindow() = 0;
};

} // namespace velquist
