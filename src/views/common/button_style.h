// SPDX-License-Identifier: MIT
#pragma once

class QPushButton;

namespace velquist {

// Gives a push button the prominent style: filled with the accent colour,
// for the main action of a sheet. Follows the appearance like the rest.
void makeProminent(QPushButton *button);

} // namespace velquist
