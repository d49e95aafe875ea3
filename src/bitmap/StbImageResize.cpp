// StbImageResize.cpp - the one compiled copy of stb_image_resize, which scales pictures
// down before they become bitmap fields (PictureImage.cpp).
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
