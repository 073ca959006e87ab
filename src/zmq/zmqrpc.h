// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ZMQ_ZMQRPC_H
#define VESSARO_ZMQ_ZMQRPC_H

class CRPCCommandTable;

//! Appends getzmqnotifications; registered whether or not any publisher is configured.
void RegisterZMQRPCs(CRPCCommandTable& t);

#endif // VESSARO_ZMQ_ZMQRPC_H
