// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/fuzz/byte_reader.h>

#include <policy/packages.h>

#include <algorithm>
#include <cassert>
#include <vector>

// Random packages of small transactions spending each other or outside outpoints: the shape
// checks never crash, and the package hash does not depend on the order.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    Package package;
    const uint32_t count = in.Below(30);
    for (uint32_t t = 0; t < count; ++t) {
        CMutableTransaction mtx;
        mtx.nLockTime = t;
        const uint32_t n_in = in.Below(4);
        for (uint32_t i = 0; i < n_in; ++i) {
            if (!package.empty() && in.Bool()) {
                const CTransactionRef& parent = package[in.Below(static_cast<uint32_t>(package.size()))];
                mtx.vin.emplace_back(COutPoint{parent->GetHash(), in.Below(3)});
            } else {
                uint256 id;
                id.begin()[0] = static_cast<unsigned char>(in.Below(4));
                mtx.vin.emplace_back(COutPoint{Txid::FromUint256(id), in.Below(3)});
            }
        }
        mtx.vout.resize(in.Below(4));
        package.push_back(MakeTransactionRef(mtx));
        if (in.Bool() && !package.empty()) package.push_back(package[in.Below(static_cast<uint32_t>(package.size()))]);
    }
    PackageValidationState state;
    (void)CheckPackageShape(package, state, in.Bool());
    if (!package.empty()) {
        (void)PackageIsChildWithParents(package);
        (void)PackageIsChildWithIndependentParents(package);
    }
    const uint256 hash = ComputePackageHash(package);
    std::reverse(package.begin(), package.end());
    assert(ComputePackageHash(package) == hash);
    return 0;
}
