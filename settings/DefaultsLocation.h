#pragma once
// Where the defaults stores keep their files. Every module's domain is one key file in the
// folder "glyphfall" of the user's configuration folder; the process's standard domain sits
// beside that folder. The environment is read afresh on every call.
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// A name made safe as one file name in one folder: every character outside [A-Za-z0-9._-]
// becomes '_', leading dots go, and an empty result becomes "module".
std::string safeFileStem(std::string_view name);

// ${XDG_CONFIG_HOME}, when set to an absolute path, else $HOME/.config; none without a home.
std::optional<std::string> userConfigFolder();

// <config>/glyphfall/<safe module name>.conf
std::optional<std::string> moduleDefaultsPath(std::string_view moduleName);

// <config>/glyphfall.conf
std::optional<std::string> standardDefaultsPath();

}  // namespace settings
