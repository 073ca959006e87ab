// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/vessaro.h>

int main(int argc, char* argv[])
{
    return GuiMain(argc, argv);
}
