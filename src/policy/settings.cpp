// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/settings.h>

uint32_t g_spk_reuse_conflicts{0};
