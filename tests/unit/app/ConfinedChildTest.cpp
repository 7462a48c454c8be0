// SPDX-License-Identifier: GPL-3.0-or-later
// Work run in a confined child: its answer comes back whole, and whatever goes
// wrong in the child (a crash, a limit, a hang, too much output) is a failure with
// a reason while this process goes on.
#include "base/app/ConfinedChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <new>
#include <vector>

#include <unistd.h>

namespace qem::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(ConfinedChild, AnswersAndRefusalsComeBackWhole)
{
    QByteArray out;
    QString error;
    const std::string big(3 << 20, 'x'); // more than a pipe holds at once
    ASSERT_TRUE(RunConfined(
        [&big](std::string& o) {
            o = big;
            o += '\0';
            o += "end";
            return true;
        },
        {}, out, &error))
        << error.toStdString();
    EXPECT_EQ(out.size(), qsizetype(big.size() + 4));
    EXPECT_TRUE(out.endsWith(QByteArray("\0end", 4)));

    EXPECT_FALSE(RunConfined(
        [](std::string& o) {
            o = "the file is no workbook";
            return false;
        },
        {}, out, &error));
    EXPECT_EQ(error, QStringLiteral("the file is no workbook"));
    EXPECT_TRUE(out.isEmpty());
}

TEST(ConfinedChild, FaultsAndLimitsEndTheChildOnly)
{
    struct Case {
        const char* name;
        std::function<bool(std::string&)> work;
        TConfinedLimits limits;
        const char* reason; // part of the error
        bool needsMemoryLimit = false;
        bool sanitizerReports = false; // a sanitizer catches the fault and exits instead
    };
    TConfinedLimits quick;
    quick.wallMilliseconds = 500;
    TConfinedLimits smallMemory;
    smallMemory.memoryBytes = 64ull << 20;
    TConfinedLimits oneSecond;
    oneSecond.cpuSeconds = 1;
    oneSecond.wallMilliseconds = 120000;
    TConfinedLimits smallOutput;
    smallOutput.outputBytes = 1 << 20;
    const Case cases[] = {
        {"segmentation fault",
         [](std::string&) {
             ::raise(SIGSEGV);
             return true;
         },
         {},
         "signal 11",
         false,
         true},
        {"abort", [](std::string&) -> bool { std::abort(); }, {}, "signal 6"},
        {"exit code", [](std::string&) -> bool { ::_exit(5); }, {}, "exited with 5"},
        {"never answers",
         [](std::string&) {
             for (;;) ::pause();
             return true;
         },
         quick, "took more than 500 ms"},
        {"processor time",
         [](std::string&) {
             volatile unsigned spins = 0;
             for (;;) spins = spins + 1;
             return true;
         },
         oneSecond, "processor time"},
        {"too much output",
         [](std::string& o) {
             o.assign(2 << 20, 'x');
             return true;
         },
         smallOutput, "larger than"},
        {"memory",
         [](std::string&) {
             std::vector<char> v(1ull << 30, 'x'); // 1 GiB, far past the limit
             return v[12345] == 'x';
         },
         smallMemory, "bad_alloc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsMemoryLimit && kSanitized) continue; // no address-space limit under the sanitizers
        QByteArray out;
        QString error;
        EXPECT_FALSE(RunConfined(c.work, c.limits, out, &error));
        if (!(c.sanitizerReports && kSanitized)) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
        }
        EXPECT_TRUE(out.isEmpty());
    }
    // This process is whole and can go on running work.
    QByteArray out;
    EXPECT_TRUE(RunConfined(
        [](std::string& o) {
            o = "still here";
            return true;
        },
        {}, out, nullptr));
    EXPECT_EQ(out, QByteArray("still here"));
}

} // namespace
} // namespace qem::test
