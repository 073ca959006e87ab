// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_DATACARRIER_H
#define VESSARO_SCRIPT_DATACARRIER_H

#include <script/script.h>

#include <cstdint>

/**
 * Bytes of carried data found in one script. At most one of the two counts is non-zero: an
 * unconditional OP_RETURN script counts whole as `op_return_bytes`, every other method adds to
 * `embedded_bytes`.
 */
struct DatacarrierBytes {
    uint64_t op_return_bytes{0};
    uint64_t embedded_bytes{0};

    friend bool operator==(const DatacarrierBytes&, const DatacarrierBytes&) = default;
};

/**
 * Counts the carried data of a script. For an output script pass the number of outputs from this
 * one to the last (1 for the last output) and no witness; for an input pass 0 and the input's
 * witness, with `script` the script the input executes (redeem, witness or leaf script).
 * Methods, the first that finds something wins: stamp output runs, op-marked tapscript spends,
 * then one walk over the script that charges an unparsable script or an unbalanced OP_ENDIF as a
 * whole, an unconditional OP_RETURN as a whole, `OP_0 OP_IF ... OP_ENDIF` envelopes and pushes
 * dropped at once by OP_DROP.
 */
DatacarrierBytes CountDatacarrierBytes(const CScript& script, uint64_t remaining_outputs, const WitnessStack* witness);

/**
 * The bytes charged to a stamp output: a witness v0 script-hash output whose program starts with
 * a 16-bit big-endian blob length L and the marker "stamp:" (letters in any case), charged 41
 * bytes for each of the ceil((L + 2) / 32) outputs its run needs. 0 for any other script, or when
 * fewer than that many outputs remain.
 */
uint64_t CountStampDataBytes(const CScript& script, uint64_t remaining_outputs);

/**
 * The bytes of a script-path spend (5 witness items, a 65-byte control block) whose tapscript
 * pushes the two bytes "op": the first item and the tapscript, less 34 bytes for every 32-byte key
 * push followed by OP_CHECKSIGVERIFY. 0 for any other witness.
 */
uint32_t CountOpMarkedTapscriptBytes(const WitnessStack& witness);

#endif // VESSARO_SCRIPT_DATACARRIER_H
