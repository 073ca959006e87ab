// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/context.h>

#include <key.h>
#include <kernel/context.h>
#include <node/warnings.h>
#include <interfaces/mining.h>
#include <txmempool.h>
#include <validation.h>
#include <validationinterface.h>

namespace node {

NodeContext::NodeContext() = default;
NodeContext::~NodeContext() = default;

} // namespace node
