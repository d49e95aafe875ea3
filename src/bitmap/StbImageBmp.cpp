// StbImageBmp.cpp - the one compiled copy of stb_image, with its BMP reader only. It
// reads from memory alone (no stdio) and refuses sides above 65,535 pixels by itself
// too; the checks of BmpImage.cpp run before it ever sees a file.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_MAX_DIMENSIONS 65535
#include <stb_image.h>
