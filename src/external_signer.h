// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_EXTERNAL_SIGNER_H
#define VESSARO_EXTERNAL_SIGNER_H

#include <util/run_command.h>

#include <univalue.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

/**
 * One signing device reached through the external signer program the user configured. Every
 * operation starts the program once (split into program and arguments without a shell, stopped
 * when it runs past the timeout), waits for it and reads one line of JSON from it. No process or
 * connection outlives a call. A blank command text is refused with a runtime error.
 */
struct PartiallySignedTransaction;

class ExternalSigner
{
public:
    ExternalSigner(std::string command, std::string chain, std::string fingerprint, std::string name,
                   std::chrono::milliseconds timeout = DEFAULT_RUN_COMMAND_TIMEOUT);

    //! The command text of the signer program, as configured.
    std::string m_command;
    //! The network name: "main", "test", "signet", "regtest" or "testnet4".
    std::string m_chain;
    //! The device's master key fingerprint, 8 hexadecimal characters as the device reported them.
    std::string m_fingerprint;
    //! The device's model name, possibly empty.
    std::string m_name;
    //! How long one run of the signer program may take before it is stopped.
    std::chrono::milliseconds m_timeout;

    /**
     * Runs "<command> enumerate" and appends one signer per device not yet in `signers`. Enumeration
     * stops at the first device whose fingerprint is already listed. Returns true; every failure
     * (the program's, or an answer that is not a list of devices with valid fingerprints) throws
     * std::runtime_error, and devices appended before the failing entry stay appended.
     */
    static bool ListSigners(const std::string& command, std::vector<ExternalSigner>& signers, const std::string& chain,
                            std::chrono::milliseconds timeout = DEFAULT_RUN_COMMAND_TIMEOUT);

    /** " --chain " and the network name. */
    std::string ChainArgument() const;

    /** Asks the device to show the address of an output descriptor; returns its answer unchanged. */
    UniValue ShowAddress(const std::string& descriptor) const;

    /** Asks the device for its output descriptors of an account; returns its answer unchanged. */
    UniValue FetchDescriptors(int32_t account) const;

    /**
     * Has the device sign a PSBT, sent as "signtx <base64>" on standard input. The program is not
     * started when no input carries a key origin with this device's fingerprint. On success the
     * PSBT is replaced as a whole by the one the device returned, which must be for the same
     * unsigned transaction. On failure returns false with `error` replaced and the PSBT unchanged;
     * failures of the program itself throw std::runtime_error.
     */
    bool SignPsbt(PartiallySignedTransaction& psbt, std::string& error) const;

private:
    /** " --fingerprint <fingerprint> --chain <chain>": the arguments every device command starts with. */
    std::string DeviceArguments() const;
};

#endif // VESSARO_EXTERNAL_SIGNER_H
