// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RANDOMENV_H
#define VESSARO_RANDOMENV_H

class CSHA512;

/*
 * Entropy from the process environment, for the random-number generator. None of it is secret
 * or unpredictable on its own; it only adds to the operating system's randomness, so that two
 * processes never share a state even if that source misbehaved. Each call is bounded in time
 * and in the bytes it reads.
 */

/** Values that change while the process runs: clocks, resource usage, process statistics. */
void AddDynamicEnvironment(CSHA512& hasher) noexcept;

/** Values fixed for the life of the process: ids, host and kernel names, addresses, auxiliary vector. */
void AddStaticEnvironment(CSHA512& hasher) noexcept;

#endif // VESSARO_RANDOMENV_H
