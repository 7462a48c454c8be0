// SPDX-License-Identifier: GPL-3.0-or-later
// Reassembly of messaging fragments from several senders at once, under small
// memory bounds so that eviction runs all the time.
//
// Input: a run of 8-byte operations, each one fragment:
//   sender (low 3 bits: 10.0.0.1..8), port (low bit: 21111 or 21112), MsgNo,
//   FragNo, FragCount, FragLen (little-endian uint16), milliseconds to advance.
// The payload is made from the operation's index. After every fragment the
// bounds must hold; at the end an expiry far in the future must leave nothing.
#include "base/net/Datagram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qem;
    TFragmentTable::Limits limits;
    limits.SenderBytes = 8192;
    limits.TotalBytes = 20000;
    TFragmentTable table(2000, limits);
    qint64 now = 0;
    for (size_t pos = 0, index = 0; pos + 8 <= size; pos += 8, ++index) {
        const uint8_t* op = data + pos;
        const QString ip = QStringLiteral("10.0.0.%1").arg(1 + (op[0] & 7));
        const quint16 port = (op[1] & 1) ? 21112 : 21111;
        TDatagramHead head;
        head.Packing = 0;
        head.MsgNo = op[2];
        head.FragNo = op[3];
        head.FragCount = op[4];
        head.FragLen = quint16(op[5] | (op[6] << 8));
        const qsizetype len = qMin<qsizetype>(head.FragLen, 1300);
        const QByteArray datagram = head.Write() + QByteArray(len, char('a' + index % 26));
        now += op[7] * 16;

        std::optional<TDropReason> why;
        auto got = ReceiveDatagram(datagram, ip, port, table, now, &why);
        if (got && got->Message.Text.size() > kMaxBodySize) std::abort();
        if (table.Bytes() > limits.TotalBytes || table.Bytes() < 0) std::abort();
        for (int s = 1; s <= 8; ++s)
            if (table.SenderBytes(QStringLiteral("10.0.0.%1").arg(s)) > limits.SenderBytes) std::abort();
        if (op[7] == 0xFF) table.Expire(now);
    }
    table.Expire(now + 1000000);
    if (table.GroupCount() != 0 || table.Bytes() != 0) std::abort();
    return 0;
}
