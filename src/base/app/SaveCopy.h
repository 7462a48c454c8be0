// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Saving a copy of a file under a name the user chose ("save as").
#include <QString>

namespace qem {

// Copies source to target. When target already is source (the same path, a
// symbolic link to it or another hard link of it) nothing is done and the answer
// is true: the file is already there. Otherwise the bytes go to a temporary file
// beside target, which is renamed over target only once complete, so a failed
// copy leaves an existing target as it was. False with the reason on failure.
bool SaveCopy(const QString& source, const QString& target, QString* error = nullptr);

} // namespace qem
