// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The registry of every user this copy knows (the local user included), keyed by
// user key. Users go offline rather than away; only Forget() removes entries
// (from memory: their stored rows stay), renumbering the rest.
#include "base/protocol/Records.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <memory>
#include <vector>

namespace qem {

struct TUserObject {
    TUserInfo Info;
    bool Online = false;
    int Picture = -1;            // head picture number shown in the trees; -1 until computed
    int Index = 0;               // the entry's own index in the list
    QByteArray PendingFiles;     // saved rows of a closed chat window's offered files
    QByteArray ReceivedFiles;    // saved rows of its received files
    qint64 LastHeardMs = 0;      // when last announced (ms since the epoch); 0: loaded, not heard of yet
};

class TUserList {
public:
    TUserObject* Find(const QByteArray& key) const;
    // The first known user whose last address is ip.
    TUserObject* FindByIp(const QString& ip) const;
    // Adds a new entry (the key must be unknown) and returns it.
    TUserObject* Add(const TUserInfo& info, bool online);
    // Removes the users heard of (LastHeardMs set) more than silenceMs before
    // nowMs who are offline and not kept by `keep` (a conversation, say).
    // Returns their keys.
    template <typename Keep>
    QList<QByteArray> Forget(qint64 nowMs, qint64 silenceMs, Keep keep)
    {
        QList<QByteArray> gone;
        std::erase_if(users_, [&](const std::unique_ptr<TUserObject>& u) {
            if (u->Online || u->LastHeardMs == 0 || nowMs - u->LastHeardMs <= silenceMs || keep(*u)) return false;
            gone << u->Info.UserMac;
            byKey_.remove(u->Info.UserMac);
            return true;
        });
        for (size_t i = 0; i < users_.size(); ++i) users_[i]->Index = int(i);
        return gone;
    }
    int Count() const { return int(users_.size()); }
    TUserObject* At(int index) const { return users_[size_t(index)].get(); }
    auto begin() const { return users_.begin(); }
    auto end() const { return users_.end(); }

private:
    std::vector<std::unique_ptr<TUserObject>> users_;
    QHash<QByteArray, TUserObject*> byKey_;
};

} // namespace qem
