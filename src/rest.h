// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_REST_H
#define VESSARO_REST_H

#include <primitives/transaction.h>

#include <any>
#include <span>
#include <string>
#include <vector>

/** The reply format a REST request asks for with its suffix. */
enum class RESTReplyFormat {
    UNDEFINED,
    BINARY,
    HEX,
    JSON,
};

/** Splits the subpath into the parameter text (query and suffix cut off) and the format. */
RESTReplyFormat ParseRESTFormat(std::string& param, const std::string& subpath);
/** ".bin, .hex, .json": the suffixes for error texts. */
std::string AvailableRESTFormatsText();

/** Reads a getutxos request body (check-mempool byte, outpoint list); false when it is malformed. */
bool ReadGetUtxosBody(std::span<const unsigned char> body, bool& check_mempool, std::vector<COutPoint>& outpoints);

/** Registers the REST endpoints with the HTTP server; `context` holds the node context pointer. */
void StartREST(const std::any& context);
void InterruptREST();
void StopREST();

#endif // VESSARO_REST_H
