// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_FEERATE_H
#define VESSARO_POLICY_FEERATE_H

#include <common/messages.h>
#include <consensus/amount.h>
#include <serialize.h>
#include <util/overflow.h>

#include <compare>
#include <cstdint>
#include <string>

/** Currency code and the smallest unit's short name, used by the fee-rate text forms. */
extern const std::string CURRENCY_UNIT;
extern const std::string CURRENCY_ATOM;

/** A fee rate in smallest units per 1000 virtual bytes. */
class CFeeRate
{
    CAmount nQntPerK{0};

public:
    constexpr CFeeRate() = default;
    /** A rate given directly per kvB (option values are stored unchanged). */
    constexpr explicit CFeeRate(CAmount per_kvb) : nQntPerK{per_kvb} {}
    /** fee * 1000 / size, truncating toward zero; 0 for a size of 0. The fee may be an exact
     *  sum past the 64-bit range (fee deltas); only the rate is clamped. */
    CFeeRate(FeeTotal fee, uint32_t num_bytes);

    /** Fee for a size at this rate, rounded up; never 0 for a non-zero rate and size. Exact
     *  128-bit arithmetic, saturating at the money range. */
    CAmount FeeForSize(uint32_t num_bytes) const;
    CAmount GetFeePerK() const { return nQntPerK; }

    std::string ToString(FeeEstimateMode mode = FeeEstimateMode::VSR_KVB) const;
    /** qnt per vbyte as a bare decimal, for JSON numbers. */
    std::string FormatPerVbyte() const;

    friend bool operator==(const CFeeRate& a, const CFeeRate& b) { return a.nQntPerK == b.nQntPerK; }
    friend auto operator<=>(const CFeeRate& a, const CFeeRate& b) { return a.nQntPerK <=> b.nQntPerK; }
    /** Saturates at the 64-bit limits: a package rate near the limit plus an increment stays the
     *  highest rate instead of wrapping to a negative one. */
    CFeeRate& operator+=(const CFeeRate& a)
    {
        nQntPerK = AddSaturating(nQntPerK, a.nQntPerK);
        return *this;
    }

    SERIALIZE_METHODS(CFeeRate, obj) { READWRITE(obj.nQntPerK); }
};

#endif // VESSARO_POLICY_FEERATE_H
