// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Settings reach widgets as "the current value now, and every change after": a
// widget binds the part of the settings it shows once, and a change made anywhere
// (another window, the settings dialog, qemctl's setup) reaches it through the
// core's settingsChanged.
#include "base/app/TQemCore.h"

#include <QObject>

namespace qem {

// get(const TQemSysInfo&) picks the value; apply(value) shows it. apply runs at once
// and after every change of the settings while receiver lives.
template <typename Get, typename Apply>
void BindSetting(TQemCore& core, QObject* receiver, Get get, Apply apply)
{
    apply(get(core.Settings()));
    QObject::connect(&core, &TQemCore::settingsChanged, receiver,
                     [&core, get, apply] { apply(get(core.Settings())); });
}

} // namespace qem
