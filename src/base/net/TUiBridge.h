// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way an engine thread reaches the UI thread.
//
// Call() runs a function on the thread that owns the bridge and blocks the
// calling thread until it has returned (the picture stream's pictureReceived and
// the file server's signals are raised through it). Post() queues it without waiting. Release()
// is called by the owner when it starts tearing down: every blocked Call()
// returns at once, pending functions never run, and later calls do nothing. This
// way no worker stays blocked on a UI thread that is busy destroying it.
#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace qem {

class TUiBridge : public QObject {
    Q_OBJECT
public:
    explicit TUiBridge(QObject* parent = nullptr);
    ~TUiBridge() override;

    // Runs fn on the bridge's thread and waits for it. Called on that thread
    // itself, runs fn directly. Returns false when fn did not run (released).
    bool Call(std::function<void()> fn);

    // Queues fn to run on the bridge's thread; returns at once.
    void Post(std::function<void()> fn);

    // Stops all hand-offs for good and wakes every waiting caller.
    void Release();
    bool Released() const;

private:
    struct Pending;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool released_ = false;
};

} // namespace qem
