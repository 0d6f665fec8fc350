#pragma once

#include <QByteArray>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>

namespace engine {

// The level-9 zlib stream of some bytes (compressLevel9's bytes), made on a
// thread of its own from construction on, so that compressing overlaps the
// line: the reader takes each piece as soon as it is made. Destroying the
// stream stops the thread and waits for it.
class DeflateStream {
public:
    explicit DeflateStream(QByteArray source);
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    // What is being compressed.
    const QByteArray& source() const { return _source; }

    // The `size` bytes of the stream from `offset`, fewer where it ends;
    // waits for the compressor as long as they are not made yet. Throws
    // what stopped the compressor.
    QByteArray read(qsizetype offset, qsizetype size);
    // Waits for the whole stream and says how long it is.
    qsizetype waitForSize();

private:
    void compress(std::stop_token stop);
    // Holding the lock: waits until `size` bytes are made or the stream ends.
    void waitFor(std::unique_lock<std::mutex>& lock, qsizetype size);

    const QByteArray _source;
    std::mutex _mutex;
    std::condition_variable _grown;
    QByteArray _made;
    bool _complete = false;
    std::exception_ptr _failure;
    // Last: it starts once everything it uses exists, and is stopped and
    // joined before any of it goes.
    std::jthread _worker;
};

} // namespace engine
