// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/context.h>

#include <addrman.h>
#include <banman.h>
#include <connman.h>
#include <interfaces/chain.h>
#include <interfaces/mining.h>
#include <kernel/context.h>
#include <key.h>
#include <node/kernel_notifications.h>
#include <net_processing.h>
#include <netgroup.h>
#include <node/warnings.h>
#include <policy/fees.h>
#include <mempool_chainstate.h>
#include <scheduler.h>
#include <txmempool.h>
#include <validation.h>
#include <validationinterface.h>

namespace node {

NodeContext::NodeContext() = default;
NodeContext::~NodeContext() = default;

} // namespace node
