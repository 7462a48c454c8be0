// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The icons of the remote assistance buttons: the tool bar's picture, and the
// same crossed out for the buttons that stop something.
#include <QIcon>
#include <QString>

namespace qem {

QIcon StopIcon(const QString& name, int size = 32);

} // namespace qem
