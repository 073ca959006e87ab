#ifndef VESSARO_SUPPORT_CLEANSE_H
#define VESSARO_SUPPORT_CLEANSE_H

#include <crypto/cleanse.h> // IWYU pragma: export

#endif // VESSARO_SUPPORT_CLEANSE_H
