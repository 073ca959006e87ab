// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <core_write.h>

const std::map<unsigned char, std::string> SighashNameTable{
    {0x01, "ALL"},
    {0x02, "NONE"},
    {0x03, "SINGLE"},
    {0x21, "ALL|UNIFIED"},
    {0x22, "NONE|UNIFIED"},
    {0x23, "SINGLE|UNIFIED"},
    {0x81, "ALL|ANYONECANPAY"},
    {0x82, "NONE|ANYONECANPAY"},
    {0x83, "SINGLE|ANYONECANPAY"},
    {0xa1, "ALL|ANYONECANPAY|UNIFIED"},
    {0xa2, "NONE|ANYONECANPAY|UNIFIED"},
    {0xa3, "SINGLE|ANYONECANPAY|UNIFIED"},
};
