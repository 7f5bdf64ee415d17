// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

namespace velquist::net {

// For a std::unique_ptr to a QObject that may still be inside one of its own
// signals (a reply's finished, a manager's reply) when its owner lets go: the
// object is released on its thread's event loop instead.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace velquist::net
