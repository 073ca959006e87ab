// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/cs_main.h>

RecursiveMutex cs_main;
