#ifndef VESSARO_CLIENTVERSION_H
#define VESSARO_CLIENTVERSION_H

#include <cstddef>
#include <string>
#include <vector>

/** The client name and version number this node announces in its user agent. */
inline constexpr const char* CLIENT_USER_AGENT_NAME{"Quintar"};
inline constexpr int CLIENT_USER_AGENT_VERSION{290401};
/** The longest user agent the node sends or accepts. */
inline constexpr size_t MAX_USER_AGENT_LENGTH{256};

/** The full version text of this build, "v<major>.<minor>.<build>" plus "-<suffix>" when the build has one. */
std::string FullVersionString();

/** The licence and source notice printed by -version. */
std::string LicenseInfoText();

/**
 * The user agent "/name:major.minor.revision(comments)/" of a version number
 * major * 10000 + minor * 100 + revision, the comments joined by "; "; unless base_only, the
 * node's own tag follows.
 */
std::string FormatUserAgent(const std::string& name, int version, const std::vector<std::string>& comments, bool base_only);

#endif // VESSARO_CLIENTVERSION_H
