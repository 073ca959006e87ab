// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_SETTINGS_H
#define VESSARO_POLICY_SETTINGS_H

#include <cstdint>

// Process-wide relay-policy values, written once by start-up from the options before any thread
// that reads them exists, and read without locks afterwards.

/** Weight units charged per byte of carried data (-datacarriercost, scaled by 4). */
extern uint32_t g_datacarrier_weight_per_byte;
/** Largest script (with the whole witness stack) relayed and mined, in bytes (-maxscriptsize). */
extern uint32_t g_max_script_size;
/** Bytes charged per signature operation in virtual sizes (-bytespersigop). */
extern uint32_t g_bytes_per_sigop;
/** Least bytes per signature operation a relayed transaction must have (-bytespersigopstrict). */
extern uint32_t g_bytes_per_sigop_strict;
/** 1 when transactions reusing an output script are treated as conflicting (-spkreuse=conflict). */
extern uint32_t g_spk_reuse_conflicts;

#endif // VESSARO_POLICY_SETTINGS_H
