// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/settings.h>

uint32_t g_datacarrier_weight_per_byte{4};
uint32_t g_max_script_size{1650};
uint32_t g_bytes_per_sigop{20};
uint32_t g_bytes_per_sigop_strict{20};
uint32_t g_spk_reuse_conflicts{0};
