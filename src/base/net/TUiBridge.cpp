// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TUiBridge.h"

#include <QMetaObject>
#include <QThread>

namespace qem {

struct TUiBridge::Pending {
    std::function<void()> fn;
    bool finished = false;
};

TUiBridge::TUiBridge(QObject* parent) : QObject(parent) {}

TUiBridge::~TUiBridge() { Release(); }

bool TUiBridge::Call(std::function<void()> fn)
{
    // On the owning thread a queued function could not run while this thread waits for it, so fn
    // runs inline instead.
    if (QThread::currentThread() == thread()) {
        if (Released()) return false;
        fn();
        return true;
    }
    // The record is shared with the queued lambda, so it stays alive when the caller leaves early
    // after Release.
    auto pending = std::make_shared<Pending>();
    pending->fn = std::move(fn);
    {
        std::lock_guard lock(mutex_);
        if (released_) return false;
    }
    QMetaObject::invokeMethod(this, [this, pending] {
        {
            std::lock_guard lock(mutex_);
            // If the bridge was released before this turn came, fn is skipped, and the waiter has
            // already been woken by Release itself.
            if (released_) return;
        }
        pending->fn();
        std::lock_guard lock(mutex_);
        pending->finished = true;
        done_.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    // Returns false once released, even if fn had already started on the owning thread.
    done_.wait(lock, [&] { return pending->finished || released_; });
    return pending->finished;
}

void TUiBridge::Post(std::function<void()> fn)
{
    {
        std::lock_guard lock(mutex_);
        if (released_) return;
    }
    QMetaObject::invokeMethod(this, [this, fn = std::move(fn)] {
        if (!Released()) fn();
    }, Qt::QueuedConnection);
}

void TUiBridge::Release()
{
    std::lock_guard lock(mutex_);
    released_ = true;
    done_.notify_all();
}

bool TUiBridge::Released() const
{
    std::lock_guard lock(mutex_);
    return released_;
}

} // namespace qem
