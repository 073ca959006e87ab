// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/hasher.h>

#include <random.h>

SipSalt::SipSalt()
{
    // One context gives both keys: its stream is keyed from the strong level of the generator.
    FastRandomContext rng;
    m_k0 = rng.RandomU64();
    m_k1 = rng.RandomU64();
}
