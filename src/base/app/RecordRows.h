// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Between the wire records and the store's rows.
#include "base/protocol/Records.h"
#include "base/store/StoreRows.h"

namespace qem {

TUserRow ToUserRow(const TUserInfo& info);
TStoreFont ToStoreFont(const TFontInfo& font);
TFontInfo ToFontInfo(const TStoreFont& font);

} // namespace qem
