// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/desktop/TDesktopShortcuts.h"

#include "base/app/TQemCore.h"
#include "base/text/Gbk.h"
#include "platform/Logging.h"

namespace qem {

// Reads and changes the desktop shortcuts through the core's store, converting paths and captions
// between Unicode and GBK on every call. Load clears its output first and logs a read failure
// itself. Add, Rename and Remove pass the store's result, with the operation's name, to
// CheckStoreWrite, whose answer they return. Beyond the core reference, the class holds no state.
TDesktopShortcuts::TDesktopShortcuts(TQemCore& core) : core_(core) {}

bool TDesktopShortcuts::Load(std::vector<TDesktopShortcut>& out)
{
    out.clear();
    std::vector<TShortcutRow> rows;
    if (!core_.Store().LoadShortcuts(rows)) {
        qCWarning(lcStore) << "cannot load the desktop shortcuts:" << core_.Store().LastError();
        return false;
    }
    out.reserve(rows.size());
    for (const TShortcutRow& r : rows) out.push_back({r.ID, GbkToUnicode(r.FilePath), GbkToUnicode(r.ShortcutName)});
    return true;
}

bool TDesktopShortcuts::Add(const QString& path, const QString& caption, qint64& id)
{
    return core_.CheckStoreWrite(core_.Store().InsertShortcut(UnicodeToGbk(path), UnicodeToGbk(caption), id),
                                 "InsertShortcut");
}

bool TDesktopShortcuts::Rename(qint64 id, const QString& caption)
{
    return core_.CheckStoreWrite(core_.Store().RenameShortcut(id, UnicodeToGbk(caption)), "RenameShortcut");
}

bool TDesktopShortcuts::Remove(qint64 id)
{
    return core_.CheckStoreWrite(core_.Store().DeleteShortcut(id), "DeleteShortcut");
}

} // namespace qem
