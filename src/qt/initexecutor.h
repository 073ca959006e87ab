// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_INITEXECUTOR_H
#define VESSARO_QT_INITEXECUTOR_H

#include <interfaces/node.h>

#include <QMetaType>
#include <QObject>
#include <QThread>

#include <exception>

/**
 * Runs the node's main initialisation and its shutdown on a worker thread of its own, so that
 * the GUI thread keeps painting the splash and the shutdown window meanwhile. Jobs run one at a
 * time in the order they were asked for.
 */
class InitExecutor : public QObject
{
    Q_OBJECT

public:
    explicit InitExecutor(interfaces::Node& node);
    ~InitExecutor() override;

public Q_SLOTS:
    void initialize();
    void shutdown();

Q_SIGNALS:
    void initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info);
    void shutdownResult();
    void runawayException(const QString& message);

private:
    void reportRunaway(const std::exception* e);

    interfaces::Node& m_node;
    //! Lives on the worker thread: a call made on it runs there.
    QObject m_job_context;
    QThread m_worker_thread;
};

Q_DECLARE_METATYPE(interfaces::BlockAndHeaderTipInfo)

#endif // VESSARO_QT_INITEXECUTOR_H
