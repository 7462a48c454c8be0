// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The start-up step that brings an old Access database (QemData/QemInfo.qem)
// into the store, and the pieces the progress window and qemctl share.
#include "base/app/TDataPaths.h"
#include "base/legacy/TAccessImportASqlite.h"

#include <QString>

namespace qem {

// <program>/QemData/QemInfo.qem
QString LegacyAccessPath(const TDataPaths& paths);

// Makes the data folder and a prepared store ready to take the old data (a
// database left in <program>/Data moved in first). False when they cannot be: the
// start itself then reports it and the old file stays for a later start.
bool PrepareStoreForImport(const TDataPaths& paths);

// Opens the old file and copies it into the store at dbPath with importer, on a
// worker thread; the calling thread's event loop keeps turning meanwhile (the
// importer's signals arrive there, queued), so a progress window stays alive and
// can cancel. True on success (or an earlier import); false with the reason.
bool RunLegacyImport(TAccessImportASqlite& importer, const QString& legacyPath, const QString& dbPath,
                     QString* error);

} // namespace qem
