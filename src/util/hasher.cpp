// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/hasher.h>

#include <random.h>

SipSalt::SipSalt() : m_k0{RandomSaltWord()}, m_k1{RandomSaltWord()} {}
