// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_SETTINGS_H
#define VESSARO_POLICY_SETTINGS_H

#include <cstdint>

/** 1 when transactions reusing an output script are treated as conflicting (-spkreuse=conflict).
 *  Written once by start-up before other threads exist; read without locks. */
extern uint32_t g_spk_reuse_conflicts;

#endif // VESSARO_POLICY_SETTINGS_H
