// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folders a copy keeps under QemData, prepared at every start.
#include "base/app/TDataPaths.h"

namespace qem {

// Empties Temp, creates SendFace, ReceiveFace, face/DefaultFace and ExtDir where
// missing, and writes every built-in emoticon (0.gif .. 104.gif) that is missing
// from DefaultFace. Failures are ignored: the copy runs without what is missing.
void PrepareDataFolders(const TDataPaths& paths);

} // namespace qem
