// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_STATE_GUARD_H
#define VESSARO_TEST_LIB_STATE_GUARD_H

#include <functional>
#include <string>

/**
 * Adds a piece of process-wide state to those every test must leave as it found it: `read` renders
 * it as a text that changes when the state does. The tests of one process run in any order, so a
 * test that leaves a chain selected, an option set, the clock mocked or a category enabled changes
 * what a later one sees; the guard fails the test that left it, whatever runs next.
 */
void AddProcessStateProbe(std::string name, std::function<std::string()> read);

/** Registers a probe while the program starts, from a file linked in with the state it reads. */
struct ProcessStateProbe {
    ProcessStateProbe(std::string name, std::function<std::string()> read)
    {
        AddProcessStateProbe(std::move(name), std::move(read));
    }
};

/** Makes every test of the program fail that changes a probed state and does not bring it back;
 *  call after Google Test is initialised, before the tests run. */
void InstallProcessStateGuard();

#endif // VESSARO_TEST_LIB_STATE_GUARD_H
