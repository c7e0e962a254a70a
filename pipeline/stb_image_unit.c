/* stb_image for BMP, GIF and TGA only: every other loader is compiled out, so content of another
   kind under one of these names fails as an unknown type instead of reaching a loader that the
   program never offers (and that may loop or overrun on hostile input). JPEG, PNG and TIFF have
   their own libraries; PSD has its own reader. Failure texts are the user-oriented ones, and
   stb_image keeps them per thread (_Thread_local under C11), so concurrent decodes each read
   their own. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_NO_LINEAR
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

#ifndef STBI_THREAD_LOCAL
#error "stb_image must keep its failure reason per thread"
#endif

/* stb_image sets its reason only when it fails, and some failures (a GIF without a frame) set
   none: cleared before each load, a stale reason from an earlier load can never show. */
void clearStbFailureReason(void) {
    stbi__g_failure_reason = 0;
}
