// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/protocol/TUserList.h"

namespace qem {

TUserObject* TUserList::Find(const QByteArray& key) const
{
    // Null for an unknown key.
    return byKey_.value(key, nullptr);
}

TUserObject* TUserList::FindByIp(const QString& ip) const
{
    // Linear scan in list order, comparing the stored Latin-1 address bytes; the first match wins.
    const QByteArray wanted = ip.toLatin1();
    for (const auto& u : users_)
        if (u->Info.UserIp == wanted) return u.get();
    return nullptr;
}

TUserObject* TUserList::Add(const TUserInfo& info, bool online)
{
    auto entry = std::make_unique<TUserObject>();
    entry->Info = info;
    entry->Online = online;
    // Index mirrors the position in users_; Forget renumbers after removals to keep it so.
    entry->Index = int(users_.size());
    TUserObject* raw = entry.get();
    users_.push_back(std::move(entry));
    // byKey_ holds a non-owning pointer; users_ owns each heap object, so growing the vector does
    // not move it.
    byKey_.insert(info.UserMac, raw);
    return raw;
}

} // namespace qem
