// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INDEX_DEFERRED_BATCH_WRITER_H
#define VESSARO_INDEX_DEFERRED_BATCH_WRITER_H

#include <sync.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CDBBatch;

/**
 * Writes batches on a thread of its own, in the order they were queued, so that the
 * caller can prepare the next batch while the store applies the last one. A few batches at most
 * wait at a time; beyond that queueing waits. A failed write is handed to the caller: its
 * exception is rethrown by the next Queue or Flush, and nothing queued after it is written.
 * Written batches are emptied and kept for reuse, so that their buffers, grown to the size of a
 * block's records, are not allocated and grown again for every block.
 */
class DeferredBatchWriter
{
public:
    //! Batches that may wait for the writing thread before Queue waits too.
    static constexpr size_t MAX_QUEUED{8};

    //! Applies one batch to the store; failures throw.
    using WriteFn = std::function<void(CDBBatch&)>;

    DeferredBatchWriter(WriteFn write, const std::string& thread_name);
    /** Writes what is still queued and ends the thread; a failure is dropped (it was logged). */
    ~DeferredBatchWriter();

    DeferredBatchWriter(const DeferredBatchWriter&) = delete;
    DeferredBatchWriter& operator=(const DeferredBatchWriter&) = delete;

    /** Queues a batch for writing. */
    void Queue(std::unique_ptr<CDBBatch> batch) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /** An empty batch written earlier, or null when there is none. */
    std::unique_ptr<CDBBatch> TakeSpare() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /** Returns once every queued batch is written. */
    void Flush() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    void ThreadMain() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void RethrowFailure() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    const WriteFn m_write;
    Mutex m_mutex;
    std::condition_variable_any m_cond;
    std::deque<std::unique_ptr<CDBBatch>> m_queue GUARDED_BY(m_mutex);
    //! The writing thread is applying a batch taken off the queue.
    bool m_writing GUARDED_BY(m_mutex){false};
    std::vector<std::unique_ptr<CDBBatch>> m_spare GUARDED_BY(m_mutex);
    std::exception_ptr m_failure GUARDED_BY(m_mutex);
    bool m_stop GUARDED_BY(m_mutex){false};
    std::thread m_thread;
};

#endif // VESSARO_INDEX_DEFERRED_BATCH_WRITER_H
