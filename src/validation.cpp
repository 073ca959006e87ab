// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

const std::vector<std::string> CheckLevelDescriptions{
    "level 0 reads the blocks from disk",
    "level 1 verifies block validity",
    "level 2 verifies undo data",
    "level 3 checks disconnection of tip blocks",
    "level 4 tries to reconnect the blocks",
    "each level includes the checks of the previous levels",
};
