#pragma once
// The registry of every user this copy knows (the local user included), keyed by
// user key. Entries live as long as the list: users are never deleted while the
// program runs, they only go offline.
#include "base/protocol/Records.h"

#include <QByteArray>
#include <QHash>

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
};

class TUserList {
public:
    TUserObject* Find(const QByteArray& key) const;
    // The first known user whose last address is ip.
    TUserObject* FindByIp(const QString& ip) const;
    // Adds a new entry (the key must be unknown) and returns it.
    TUserObject* Add(const TUserInfo& info, bool online);
    int Count() const { return int(users_.size()); }
    TUserObject* At(int index) const { return users_[size_t(index)].get(); }
    auto begin() const { return users_.begin(); }
    auto end() const { return users_.end(); }

private:
    std::vector<std::unique_ptr<TUserObject>> users_;
    QHash<QByteArray, TUserObject*> byKey_;
};

} // namespace qem
