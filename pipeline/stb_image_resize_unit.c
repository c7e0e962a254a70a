/* The resampler used to shrink decoded images; it allocates its working memory per call. */
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
