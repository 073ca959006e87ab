#ifndef VESSARO_CLIENTVERSION_H
#define VESSARO_CLIENTVERSION_H

#include <string>

/** The full version text of this build, "v<major>.<minor>.<build>" plus "-<suffix>" when the build has one. */
std::string FullVersionString();

/** The licence and source notice printed by -version. */
std::string LicenseInfoText();

#endif // VESSARO_CLIENTVERSION_H
