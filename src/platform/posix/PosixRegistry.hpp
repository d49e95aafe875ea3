// PosixRegistry.hpp - the current user's registry on POSIX, kept in a REGEDIT4 text
// file named by QUILLFORGE_REGISTRY.
#pragma once

#include "platform/Platform.hpp"

namespace quillforge::platform {

class PosixRegistry final : public Registry {
public:
    std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subkey) override;
};

}  // namespace quillforge::platform
