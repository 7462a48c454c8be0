// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The locked queue between a download's network thread and its disk writer. The
// network thread adds what arrived (a part of a file, an empty file, a folder, the
// end); the writer takes entries in order. The queue holds a bounded amount of
// file data and a bounded number of entries: Add waits while the writer is
// behind, so a slow disk (or a server sending millions of empty files) slows
// the download instead of filling memory.
#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace qem {

class TCSList {
public:
    enum class Tag {
        File,           // "FILE": create (truncate) the file, write the buffer, keep it open
        FileContinue,   // "FILECONTINUE": append the buffer to the current file
        FileEmpty,      // "FILE_O": create an empty file
        Dir,            // "DIR": create the folder unless it exists
        Over,           // "OVER": the answer is complete
    };
    struct Entry {
        Tag tag = Tag::Over;
        QString path;        // local path the entry applies to
        QByteArray buffer;   // file data for File and FileContinue
    };

    static constexpr int kMaxEntries = 1024;
    TCSList(std::int64_t maxQueuedBytes, int maxSpares, int maxEntries = kMaxEntries)
        : maxQueued_(maxQueuedBytes), maxSpares_(maxSpares), maxEntries_(size_t(maxEntries))
    {
    }

    // Adds at the end; waits while the queued data would exceed the bound or the
    // queue holds its most entries (an empty queue always takes the entry).
    // False once closed.
    bool Add(Entry entry);
    // Takes the first entry, waiting for one. False once closed.
    bool Take(Entry& entry);
    // Wakes every waiter; later calls return false and queued entries are dropped.
    void Close();

    // The writer hands back buffers it has written so the network thread can fill
    // them again instead of touching fresh memory for every part (at most maxSpares
    // are kept). Spare() returns an empty buffer, with room when one was handed back.
    void Recycle(QByteArray buffer);
    QByteArray Spare();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
    std::deque<QByteArray> spares_;
    std::int64_t queued_ = 0;
    const std::int64_t maxQueued_;
    const size_t maxSpares_;
    const size_t maxEntries_;
    bool closed_ = false;
};

} // namespace qem
