/* stb_image for every format but JPEG and PNG (TurboJPEG and LodePNG decode those). Failure
   texts are the user-oriented ones, and stb_image keeps them per thread (_Thread_local under C11),
   so concurrent decodes each read their own. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_JPEG
#define STBI_NO_PNG
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

#ifndef STBI_THREAD_LOCAL
#error "stb_image must keep its failure reason per thread"
#endif
