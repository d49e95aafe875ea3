// StbImageBmp.cpp - the one compiled copy of stb_image, with the readers of the formats
// the library takes: BMP (behind BmpImage's checks), PNG, JPEG, GIF and PNM (behind
// PictureImage's). It reads from memory alone (no stdio). Its own side limit is the
// largest side a BMP may have for PDBaddBmpField; the tighter limits of PictureImage.hpp
// are checked from the headers before stb_image sees a file of the other formats.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_MAX_DIMENSIONS 65535
#include <stb_image.h>
