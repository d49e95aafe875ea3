// PdbBitmpapUnit.hpp - the bitmap converter.
#pragma once

namespace quillforge {

// Not yet able to convert: a later change brings the converter.
class TBitmapModule {};

}  // namespace quillforge
