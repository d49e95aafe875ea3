// BitmapField.hpp - a bitmap field of a stored record back as pixels, through the core's
// decoder of the compressed bitmap data (the one piece of the library the tool uses
// beside the exports: no export hands out a bitmap field).
#pragma once

#include "Images.hpp"
#include "PdbFile.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qftool {

// The picture of field fieldId in a record's content, whose entries PdbFile::Entries
// gave: the first entry of that field (the one the library's queries find) with the
// sub-fields before it. nullopt with *problem set when the field holds no picture (a
// text, which the library also takes for a bitmap field) or, with *damaged true, when its
// group or data is damaged.
std::optional<Monochrome> DecodeBitmapField(const std::string& content, const std::vector<FieldEntry>& entries,
                                            int fieldId, std::string* problem, bool* damaged);

}  // namespace qftool
