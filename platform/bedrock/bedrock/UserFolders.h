#pragma once

// The user's own folders: the home, the configuration and cache bases of
// the XDG rules, and the test that a folder is the user's own.
#include "bedrock/Export.h"

#include <string>

namespace ku::UserFolders {

// $HOME when it names a folder, else the password database's home; empty
// when there is neither.
BEDROCK_API std::string home();
// $XDG_CONFIG_HOME (absolute), else home/.config; empty without a home.
BEDROCK_API std::string configHome();
// $XDG_CACHE_HOME (absolute), else home/.cache; empty without a home.
BEDROCK_API std::string cacheHome();
// Whether the folder is the user's own: a folder (not a link) that the user
// owns and that no one else may write, inside folders that only the user or
// the system can change (a shared folder such as /tmp must have its sticky
// bit). A folder another user made is never used as it stands.
BEDROCK_API bool isOwnFolder(const std::string& path);
// Makes the folder and the missing folders above it (0700) when the
// folders it goes through are safe to use, as isOwnFolder asks; an own
// folder that others may write is closed to them. True when the folder is
// then the user's own.
BEDROCK_API bool makeOwnFolder(const std::string& path);
// Whether the open file is the user's own (owned by the user, a plain file).
BEDROCK_API bool isOwnFile(int fd);

} // namespace ku::UserFolders
