#ifndef VESSARO_CRYPTO_CLEANSE_H
#define VESSARO_CRYPTO_CLEANSE_H

#include <cstddef>

/**
 * Overwrite len bytes at ptr with zeros. Unlike a plain memset, the stores survive optimisation
 * even when the memory is freed or goes out of scope right afterwards, so keys, cipher states and
 * buffers that held secrets really are erased. A length of zero is valid and does nothing.
 */
void WipeMemory(void* ptr, size_t len);

#endif // VESSARO_CRYPTO_CLEANSE_H
