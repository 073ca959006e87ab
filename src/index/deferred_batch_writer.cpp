// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <index/deferred_batch_writer.h>

#include <dbwrapper.h>
#include <util/threadnames.h>

#include <utility>

DeferredBatchWriter::DeferredBatchWriter(WriteFn write, const std::string& thread_name) : m_write{std::move(write)}
{
    m_thread = std::thread([this, thread_name] {
        util::RenameThread(thread_name);
        ThreadMain();
    });
}

DeferredBatchWriter::~DeferredBatchWriter()
{
    {
        LOCK(m_mutex);
        m_stop = true;
    }
    m_cond.notify_all();
    m_thread.join();
}

void DeferredBatchWriter::RethrowFailure()
{
    if (m_failure) std::rethrow_exception(m_failure);
}

void DeferredBatchWriter::Queue(std::unique_ptr<CDBBatch> batch)
{
    bool was_empty;
    {
        WAIT_LOCK(m_mutex, lock);
        m_cond.wait(lock, [this]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_failure || m_queue.size() < MAX_QUEUED; });
        RethrowFailure();
        was_empty = m_queue.empty();
        m_queue.push_back(std::move(batch));
    }
    // The writing thread sleeps only on an empty queue.
    if (was_empty) m_cond.notify_all();
}

std::unique_ptr<CDBBatch> DeferredBatchWriter::TakeSpare()
{
    LOCK(m_mutex);
    if (m_spare.empty()) return nullptr;
    std::unique_ptr<CDBBatch> batch{std::move(m_spare.back())};
    m_spare.pop_back();
    return batch;
}

void DeferredBatchWriter::Flush()
{
    WAIT_LOCK(m_mutex, lock);
    m_cond.wait(lock, [this]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_failure || (m_queue.empty() && !m_writing); });
    RethrowFailure();
}

void DeferredBatchWriter::ThreadMain()
{
    while (true) {
        std::unique_ptr<CDBBatch> batch;
        {
            WAIT_LOCK(m_mutex, lock);
            m_cond.wait(lock, [this]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_stop || !m_queue.empty(); });
            // Stopping still writes what was queued, as a caller that wrote at once would have.
            if (m_queue.empty()) return;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
            m_writing = true;
        }
        std::exception_ptr failure;
        try {
            m_write(*batch);
        } catch (...) {
            failure = std::current_exception();
        }
        batch->Reset();
        bool wake;
        {
            LOCK(m_mutex);
            m_writing = false;
            // No more spares are kept than batches can be in use at once.
            if (m_spare.size() <= MAX_QUEUED) m_spare.push_back(std::move(batch));
            if (failure) {
                m_failure = failure;
                // Later batches depend on the failed one; none of them is written.
                m_queue.clear();
            }
            // A caller waiting for room is woken once half the queue is free, not for every
            // batch; one waiting for all to be written, once the queue is empty.
            wake = m_queue.size() <= MAX_QUEUED / 2;
        }
        if (wake) m_cond.notify_all();
    }
}
