// SPDX-License-Identifier: GPL-3.0-or-later
// Composing the HTML of messages (no view): a typical received line with a link
// and an emoticon code, and a long message of 1000 bytes full of blanks and codes.
#include <benchmark/benchmark.h>

#include "base/chat/MessageHtml.h"
#include "base/text/Gbk.h"

using namespace qem;

namespace {

TMessageInput Typical()
{
    TMessageInput m;
    m.Name = UnicodeToGbk(QStringLiteral("张三"));
    m.TimeText = QStringLiteral("2024-05-06 09:12:03");
    m.Received = true;
    m.Font.FontName = UnicodeToGbk(QStringLiteral("宋体"));
    m.ChatText = UnicodeToGbk(QStringLiteral("下午三点开会，资料在 http://intranet.example.com/weekly 上 /ciya"));
    m.ChatText += QByteArray("\0" "14" "\0", 4);
    return m;
}

void BM_ComposeTypicalMessage(benchmark::State& state)
{
    const TMessageInput m = Typical();
    for (auto _ : state) benchmark::DoNotOptimize(ComposeMessageHtml(m));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComposeTypicalMessage);

void BM_ComposeLongMessage(benchmark::State& state)
{
    TMessageInput m = Typical();
    m.ChatText.clear();
    while (m.ChatText.size() < 1000) m.ChatText += "ab /se /ciya www.x.cn\r\n";
    m.ChatText.truncate(1000);
    for (auto _ : state) benchmark::DoNotOptimize(ComposeMessageHtml(m));
    state.SetBytesProcessed(state.iterations() * m.ChatText.size());
}
BENCHMARK(BM_ComposeLongMessage);

} // namespace

BENCHMARK_MAIN();
