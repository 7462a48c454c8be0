// SPDX-License-Identifier: GPL-3.0-or-later
// The whole receive path of the messaging datagrams on arbitrary bytes: checks,
// reassembly, unpacking and parsing.
//
// Input: a run of datagrams, each preceded by its length as a little-endian
// uint16; a length beyond the remaining bytes takes them all. A raw datagram
// (which begins "*&", read as a length of 9770) is therefore an input by itself.
#include "base/net/Datagram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qem;
    TFragmentTable table;
    qint64 now = 0;
    size_t pos = 0;
    int index = 0;
    while (pos < size) {
        size_t len = size - pos;
        if (len >= 2) {
            size_t declared = size_t(data[pos]) | (size_t(data[pos + 1]) << 8);
            if (declared <= len - 2) {
                pos += 2;
                len = declared;
            }
        }
        QByteArray datagram(reinterpret_cast<const char*>(data + pos), qsizetype(len));
        pos += len;
        // Two source ports, so fragments of one MsgNo can land in different groups.
        quint16 port = (index++ % 3 == 2) ? 21112 : 21111;
        auto got = ReceiveDatagram(datagram, QStringLiteral("127.0.0.2"), port, table, now);
        if (got) {
            // Whatever was accepted frames again into a body that parses.
            if (!ParseBody(BuildBody(got->Message))) std::abort();
        }
        now += 20000;
        table.Expire(now);
    }
    return 0;
}
