// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_CONTEXT_H
#define VESSARO_KERNEL_CONTEXT_H

namespace kernel {

/**
 * The kernel's process-level set-up: its first construction in a process chooses the SHA-256
 * implementation and initialises the random-number generator; later ones do nothing.
 */
class Context
{
public:
    Context();

    /** Lets the next construction set up again, so that tests need not depend on what ran before them. */
    static void ResetForTesting();
};

} // namespace kernel

#endif // VESSARO_KERNEL_CONTEXT_H
