// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KEY_IO_H
#define VESSARO_KEY_IO_H

#include <addresstype.h>
#include <key.h>
#include <pubkey.h>

#include <string>
#include <string_view>
#include <vector>

class CChainParams;

/**
 * The strings users see and type for addresses, private keys and extended keys. Every prefix comes
 * from the chain parameters: the operations without a parameter argument use the chain selected at
 * start-up.
 */

/** The address of a destination on the given chain; empty for destinations without one. */
std::string DestinationToAddressForChain(const OutputDestination& dest, const CChainParams& params);

/** DestinationToAddressForChain on the selected chain. */
std::string DestinationToAddress(const OutputDestination& dest);

/**
 * Decodes an address of the given chain. On failure returns CNoDestination and sets `error` to a
 * text for the user; `error` is emptied first and stays empty on success. When a bech32 string fails
 * its format or checksum checks and `error_positions` is given, it receives the positions of the
 * characters most likely wrong; it is not touched otherwise.
 */
OutputDestination DecodeAddressForChain(std::string_view text, const CChainParams& params, std::string& error,
                                        std::vector<int>* error_positions = nullptr);

/** DecodeAddressForChain on the selected chain. */
OutputDestination DecodeAddressWithErrors(std::string_view text, std::string& error, std::vector<int>* error_positions = nullptr);

/** The destination of an address on the selected chain, or CNoDestination. */
OutputDestination DecodeAddress(std::string_view text);

/** Whether the text is an address of the given chain (decodes to a destination that has an address). */
bool IsValidAddressStringForChain(std::string_view text, const CChainParams& params);

/** IsValidAddressStringForChain on the selected chain. */
bool IsValidAddressString(std::string_view text);

/** Wallet import format of a valid key: secret-key prefix, the 32 secret bytes, 0x01 when compressed. */
std::string EncodeWifPrivateKeyForChain(const CKey& key, const CChainParams& params);
/** EncodeWifPrivateKeyForChain on the selected chain. */
std::string EncodeWifPrivateKey(const CKey& key);

/** The key of a wallet-import-format text of the given chain; an invalid key on any defect. */
CKey ParseWifPrivateKeyForChain(std::string_view text, const CChainParams& params);
/** ParseWifPrivateKeyForChain on the selected chain. */
CKey ParseWifPrivateKey(std::string_view text);

/** Base58check of the extended-public-key prefix and the 74-byte encoding. The key must be compressed. */
std::string EncodeExtendedPublicKeyForChain(const ExtendedPublicKey& key, const CChainParams& params);
/** EncodeExtendedPublicKeyForChain on the selected chain. */
std::string EncodeExtendedPublicKey(const ExtendedPublicKey& key);

/** The extended public key of a text of the given chain; its public key is invalid on any defect. */
ExtendedPublicKey DecodeExtendedPublicKeyForChain(std::string_view text, const CChainParams& params);
/** DecodeExtendedPublicKeyForChain on the selected chain. */
ExtendedPublicKey DecodeExtendedPublicKey(std::string_view text);

/** Base58check of the extended-private-key prefix and the 74-byte encoding. The key must be valid. */
std::string EncodeExtendedPrivateKeyForChain(const ExtendedPrivateKey& key, const CChainParams& params);
/** EncodeExtendedPrivateKeyForChain on the selected chain. */
std::string EncodeExtendedPrivateKey(const ExtendedPrivateKey& key);

/** The extended private key of a text of the given chain; its key is invalid on any defect. */
ExtendedPrivateKey DecodeExtendedPrivateKeyForChain(std::string_view text, const CChainParams& params);
/** DecodeExtendedPrivateKeyForChain on the selected chain. */
ExtendedPrivateKey DecodeExtendedPrivateKey(std::string_view text);

#endif // VESSARO_KEY_IO_H
