// BitmapField.cpp - placeholder until the core's decoder is merged.
#include "BitmapField.hpp"

namespace qftool {

std::optional<Monochrome> DecodeBitmapField(const std::string&, const std::vector<FieldEntry>&, int,
                                            std::string* problem) {
    if (problem) *problem = "this build has no bitmap decoder yet";
    return std::nullopt;
}

}  // namespace qftool
