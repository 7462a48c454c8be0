// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TDesktopShortcuts: the user's desktop page, shortcuts to files, folders and web
// addresses kept in the store (Tb_DesktopInfo). The page shows them and asks; this
// service reads and changes them. Paths and captions are GBK in the store and
// Unicode here.
#include <QString>

#include <vector>

namespace qem {

class TQemCore;

struct TDesktopShortcut {
    qint64 Id = 0;
    QString Path; // a file, a folder or a web address
    QString Caption; // empty: the page shows the path's own name
};

class TDesktopShortcuts {
public:
    explicit TDesktopShortcuts(TQemCore& core);

    // The shortcuts in the order they were added; false (and none) when the store
    // cannot be read (logged).
    bool Load(std::vector<TDesktopShortcut>& out);
    // Adds one and gives its id; false when the store refused it (reported by the core).
    bool Add(const QString& path, const QString& caption, qint64& id);
    bool Rename(qint64 id, const QString& caption);
    bool Remove(qint64 id);

private:
    TQemCore& core_;
};

} // namespace qem
