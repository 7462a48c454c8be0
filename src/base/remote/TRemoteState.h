// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TRemoteState: the one record of the remote assistance this copy takes part in
// (a copy takes part in at most one at a time).
#include <QByteArray>

namespace qem {

struct TRemoteState {
    enum : int {
        Idle = -1,
        Requested = 1,        // assistance asked for (sharing side) or being asked (viewing side)
        Viewing = 2,          // the desktop is shown
        ControlRequested = 3, // control asked for; the viewing side stays here once it answered
        UnderControl = 4,     // sharing side: the viewer's input is replayed
    };
    QByteArray PeerKey;       // the other side's user key; empty when idle
    int Stage = Idle;
    bool Control = false;     // control requested or granted

    bool Active() const { return Stage > 0; }
    void Set(const QByteArray& key, int stage, bool control)
    {
        PeerKey = key;
        Stage = stage;
        Control = control;
    }
    void SetIdle() { Set({}, Idle, false); }
};

} // namespace qem
