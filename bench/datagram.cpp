// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the datagram codec for a typical chat message of 200 bytes of
// text: building, packing and cutting it into datagrams, and taking one
// datagram through the receive checks, unpacking and parsing.
#include <benchmark/benchmark.h>

#include "base/net/Datagram.h"

using namespace qem;

namespace {

// Builds the message every benchmark here uses: a head from BuildMsgHead, the default font and 200
// bytes of text where each index divisible by 3 is a space and the others cycle through the
// lower-case letters, e.g. i=0 gives ' ' and i=1 gives 'b'.
TMessage chatMessage()
{
    TMessage m;
    m.Head = BuildMsgHead(1, "\xD5\xC5\xC8\xFD", "00E04C123456", {}, 40000.5);
    m.Font = BuildFontInfo();
    for (int i = 0; i < 200; ++i) m.Text.append(char(i % 3 ? 'a' + i % 26 : ' '));
    return m;
}

void BM_PackAndFragmentChat(benchmark::State& state)
{
    TMessage m = chatMessage();
    TSendParams p;
    for (auto _ : state) {
        // Each iteration packs under a new message number, as successive sends would, instead of
        // repeating one number.
        p.MsgNo++;
        QList<QByteArray> d = BuildDatagrams(BuildBody(m), p, false);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PackAndFragmentChat);

void BM_ReceiveAndParseChat(benchmark::State& state)
{
    TSendParams p;
    // Only the first datagram is kept; every iteration hands that same datagram and the same table
    // to ReceiveDatagram.
    QByteArray datagram = BuildDatagrams(BuildBody(chatMessage()), p, false).front();
    TFragmentTable table;
    const QString ip = QStringLiteral("127.0.0.2");
    for (auto _ : state) {
        auto got = ReceiveDatagram(datagram, ip, 21111, table, 0);
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveAndParseChat);

void BM_ReassembleThreeFragments(benchmark::State& state)
{
    TMessage m = chatMessage();
    // With MsgType 2, 3,000 bytes of text and Packing 0, the body is cut into several datagrams;
    // the benchmark's name counts three.
    m.Head.MsgType = 2;
    m.Text = QByteArray(3000, 'x');
    TSendParams p;
    p.Packing = 0;
    QList<QByteArray> d = BuildDatagrams(BuildBody(m), p, false);
    TFragmentTable table;
    const QString ip = QStringLiteral("127.0.0.2");
    for (auto _ : state) {
        std::optional<TReceivedMessage> got;
        // got ends up holding the result for the last datagram; the results for earlier ones are
        // overwritten.
        for (const QByteArray& one : d) got = ReceiveDatagram(one, ip, 21111, table, 0);
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReassembleThreeFragments);

} // namespace

BENCHMARK_MAIN();
