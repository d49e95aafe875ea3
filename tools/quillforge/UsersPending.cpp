// UsersPending.cpp - placeholder until the HotSync exports are merged.
#include "Commands.hpp"
#include "LibraryCalls.hpp"

namespace qftool {
int RunUsers() { throw ToolError("this build has no HotSync support yet"); }
int RunInstall(const std::string&, const std::string&) { throw ToolError("this build has no HotSync support yet"); }
}  // namespace qftool
