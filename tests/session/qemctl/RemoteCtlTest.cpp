// SPDX-License-Identifier: GPL-3.0-or-later
// Remote assistance between two `qemctl run` copies: the script takes either
// side without a screen (ask, answer, control, input, withdraw), and every
// command word received comes out as an event.
// Every copy binds a loopback address (CtlCopy starts it with --ip) inside the
// test's own network namespace (netns-run.sh), so nothing reaches a real interface.
#include <gtest/gtest.h>

#include "support/CtlCopy.h"
#include "support/TestSupport.h"

using namespace qem;
using namespace qem::test;

namespace {

// Wraps QString::fromUtf8 so the Chinese names and expected messages in this file compare as
// Unicode text.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }
QJsonObject Cmd(const char* name) { return {{QStringLiteral("cmd"), S(name)}}; }
QJsonObject Cmd(const char* name, const QString& to, bool accept = true)
{
    // Builds a command aimed at one copy by key; `accept` defaults to true, so the answer commands
    // below agree unless told otherwise.
    return {{QStringLiteral("cmd"), S(name)}, {QStringLiteral("to"), to}, {QStringLiteral("accept"), accept}};
}
EventMatch Word(const char* word)
{
    // Captures the converted word by value, so the matcher stays valid after the argument is gone.
    // It matches only "remote-command" events that carry exactly this word.
    return [w = S(word)](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QStringLiteral("remote-command")
            && e.value(QStringLiteral("word")).toString() == w;
    };
}
EventMatch Event(const char* name, const char* field, const QJsonValue& value)
{
    return [n = S(name), f = S(field), value](const QJsonObject& e) {
        // Compares whole QJsonValues, so a missing field (undefined) never matches. The number,
        // bool or string given must also be of the same JSON type.
        return e.value(QStringLiteral("event")).toString() == n && e.value(f) == value;
    };
}

} // namespace

TEST(QemctlRemote, EitherSideFromAScript)
{
    CtlCopy a(QStringLiteral("127.255.255.2"), QStringLiteral("0F00000000A1"), S("甲"));
    CtlCopy b(QStringLiteral("127.255.255.3"), QStringLiteral("0F00000000B2"), S("乙"));
    for (CtlCopy* x : {&a, &b}) ASSERT_TRUE(x->Start()) << x->Stderr().constData();
    // Both copies must have reported each other before any command names the other's key.
    ASSERT_TRUE(a.Wait(UserEvent(b.Key(), true)));
    ASSERT_TRUE(b.Wait(UserEvent(a.Key(), true)));

    // Asking yourself is refused with the user's words.
    qsizetype mark = a.Mark();
    // Asking with one's own key must fail. The mark taken just before makes the wait consider only
    // what follows this command.
    a.Command(Cmd("remote-ask", a.Key()));
    auto error = a.Wait(IsEvent(QStringLiteral("error")), mark);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value(QStringLiteral("message")).toString(), S("你不能和自己远程。"));

    // The requested width and height travel with the ask and come back on the viewer's frame
    // events, checked at 200 and 120 below.
    QJsonObject ask = Cmd("remote-ask", b.Key());
    ask.insert(QStringLiteral("width"), 200);
    ask.insert(QStringLiteral("height"), 120);
    a.Command(ask);
    ASSERT_TRUE(b.Wait(Event("remote-question", "about", QStringLiteral("assistance"))));
    ASSERT_TRUE(b.Wait(Word("LongHelp")));
    // Cmd's default accept=true makes this an acceptance. Sharing turns on at the asking side only
    // after it hears "OKLongHelp".
    b.Command(Cmd("remote-answer", a.Key()));
    ASSERT_TRUE(a.Wait(Word("OKLongHelp")));
    ASSERT_TRUE(a.Wait(Event("remote-sharing", "on", true)));
    // Waiting for the frame event whose count is 2 shows that frames keep coming, not just the
    // first one.
    auto frame = b.Wait(Event("remote-frame", "count", 2));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->value(QStringLiteral("width")).toInt(), 200);
    EXPECT_EQ(frame->value(QStringLiteral("height")).toInt(), 120);

    // Input before control is refused; then control is asked, granted and used.
    mark = b.Mark();
    // The viewer sends input before it has control. The error must come after this mark, so the
    // earlier refusal cannot count.
    b.Command({{QStringLiteral("cmd"), QStringLiteral("remote-input")}, {QStringLiteral("text"), QStringLiteral("MouseMove,1,1")}});
    ASSERT_TRUE(b.Wait(IsEvent(QStringLiteral("error")), mark));
    // The control request names no peer: it goes to the copy already in the assistance.
    a.Command(Cmd("remote-ask-control"));
    ASSERT_TRUE(b.Wait(Event("remote-question", "about", QStringLiteral("control"))));
    b.Command(Cmd("remote-answer-control", a.Key()));
    ASSERT_TRUE(b.Wait(Event("remote-control", "on", true)));
    ASSERT_TRUE(a.Wait(Event("remote-controlled", "on", true)));
    for (const char* text : {"MouseMove,40,30", "MouseDown,L,40,30", "MouseUp,L,40,30", "KeyDown,13", "KeyUp,13"})
        b.Command({{QStringLiteral("cmd"), QStringLiteral("remote-input")}, {QStringLiteral("text"), S(text)}});
    // "KeyUp,13" was sent last, so once it arrives the other four are expected to have arrived
    // too.
    ASSERT_TRUE(a.Wait(Event("remote-input", "text", QStringLiteral("KeyUp,13"))));
    QStringList taken;
    // Scans every event recorded by the sharing side. The list must hold exactly the five inputs,
    // in order, and not the one refused before control.
    for (const QJsonObject& e : a.Events())
        if (e.value(QStringLiteral("event")).toString() == QStringLiteral("remote-input"))
            taken << e.value(QStringLiteral("text")).toString();
    EXPECT_EQ(taken, (QStringList{QStringLiteral("MouseMove,40,30"), QStringLiteral("MouseDown,L,40,30"),
                                  QStringLiteral("MouseUp,L,40,30"), QStringLiteral("KeyDown,13"),
                                  QStringLiteral("KeyUp,13")}));

    // The viewer gives control up, then stops viewing; the sharing side hears both.
    b.Command(Cmd("remote-give-up-control"));
    ASSERT_TRUE(a.Wait(Word("StopControl")));
    ASSERT_TRUE(a.Wait(Event("remote-controlled", "on", false)));
    b.Command(Cmd("remote-stop"));
    ASSERT_TRUE(b.Wait(Event("remote-viewing", "why", QStringLiteral("closed"))));
    ASSERT_TRUE(a.Wait(Word("StopRecLongHelp")));
    ASSERT_TRUE(a.Wait(Event("remote-sharing", "on", false)));
    ASSERT_TRUE(a.Wait(Event("remote-notice", "text", S("乙 停止了与你的远程协助。"))));
    // Has only checks what the viewer has already recorded, without waiting: its own notice came
    // with the "closed" event awaited above.
    EXPECT_TRUE(b.Has(Event("remote-notice", "text", S("终止了与 甲 的远程"))));

    mark = a.Mark();
    a.Command(Cmd("remote-state"));
    auto state = a.Wait(IsEvent(QStringLiteral("remote-state")), mark);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value(QStringLiteral("stage")).toInt(), -1);
    // The five replayed inputs are counted, and the refused one is not. The stage field is
    // expected to be -1 once both viewing and sharing are over.
    EXPECT_EQ(state->value(QStringLiteral("input-taken")).toInt(), 5);
    // Quit is checked for both copies, so a copy that fails to shut down fails the test.
    for (CtlCopy* x : {&a, &b}) EXPECT_TRUE(x->Quit());
}
