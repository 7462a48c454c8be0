// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One stored history row as a conversation view shows it. Every view (chat, group,
// discussion, their history panes and the message manager) goes through this, so a
// row reads the same everywhere: own rows (IsSend 1) and notices (IsSend 2) are the
// local user's side, received rows (IsSend 0) the colleague's; notices are one grey
// line; history rows and own rows take their pictures from the local folders, only
// received live rows name pictures still to fetch.
#include "base/chat/MessageHtml.h"
#include "base/store/StoreRows.h"

namespace qem {

enum class TRowPlace { Live, History };

TMessageInput RowToViewMessage(const TTalkRow& row, TRowPlace place);

} // namespace qem
