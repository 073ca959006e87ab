// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/initexecutor.h>

#include <qt/threadhandoffs.h>

#include <util/exception.h>
#include <util/threadnames.h>

#include <QDebug>
#include <QMetaObject>

// Hands node startup and shutdown to a worker thread's event loop and reports back by signals. The
// constructor moves the context object to that thread and starts it, and the destructor stops and
// joins it. A job ends in its result signal or, if it throws, in runawayException.
InitExecutor::InitExecutor(interfaces::Node& node) : QObject{}, m_node{node}
{
    m_job_context.moveToThread(&m_worker_thread);
    m_worker_thread.start();
}

InitExecutor::~InitExecutor()
{
    qDebug() << __func__ << ": Stopping thread";
    m_worker_thread.quit();
    // quit only asks the event loop to end, and a job already running finishes first. The wait is
    // needed because destroying a QThread that still runs aborts the program.
    m_worker_thread.wait();
    // What the thread did before it ended is seen from here on.
    ThreadHandoffs::Acquire();
    qDebug() << __func__ << ": Stopped thread";
}

void InitExecutor::reportRunaway(const std::exception* e)
{
    PrintExceptionContinue(e, "Runaway exception");
    Q_EMIT runawayException(QString::fromStdString(m_node.getWarnings().translated));
}

void InitExecutor::initialize()
{
    ThreadHandoffs::Post(&m_job_context, [&] {
        // The context object lives on the worker thread, so the call is queued there and the
        // caller does not wait.
        QMetaObject::invokeMethod(&m_job_context, [this] {
            try {
                util::RenameThread("qt-init");
                qDebug() << "Running initialization in thread";
                interfaces::BlockAndHeaderTipInfo tip_info;
                const bool success{m_node.appInitMain(&tip_info)};
                Q_EMIT initializeResult(success, tip_info);
            } catch (const std::exception& e) {
                // Exceptions stop here because they must not pass through Qt's event loop.
                reportRunaway(&e);
            } catch (...) {
                // Something other than a std::exception has no message to pass on, hence the null
                // pointer.
                reportRunaway(nullptr);
            }
        });
    });
}

void InitExecutor::shutdown()
{
    ThreadHandoffs::Post(&m_job_context, [&] {
        QMetaObject::invokeMethod(&m_job_context, [this] {
            try {
                qDebug() << "Running Shutdown in thread";
                m_node.appShutdown();
                qDebug() << "Shutdown finished";
                // Emitted only once appShutdown has returned without throwing.
                Q_EMIT shutdownResult();
            } catch (const std::exception& e) {
                reportRunaway(&e);
            } catch (...) {
                reportRunaway(nullptr);
            }
        });
    });
}
