#pragma once
// Waiting on the event loop and reading the page back, for the view tests.
#include "support/TestSupport.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <ostream>

#include "gui/chat/TMessageView.h"

using qem::test::WaitUntil;

// Readable failures for Qt values.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QUrl& u, std::ostream* os) { *os << u.toString().toStdString(); }

namespace qem::test {

// The value of a script run after everything queued on the view.
inline QVariant Eval(TMessageView& view, const QString& script)
{
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    view.runScript(script, [result](const QVariant& v) { *result = {true, v}; });
    if (!WaitUntil([&] { return result->first; })) return QStringLiteral("<no answer>");
    return result->second;
}

// Runs a script until its value is true.
inline bool EvalUntil(TMessageView& view, const QString& script, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (Eval(view, script).toBool()) return true;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

} // namespace qem::test
