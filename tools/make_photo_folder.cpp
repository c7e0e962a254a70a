// Fills a folder with numbered photograph-like images, for trying large folders by hand.
// Usage: make_photo_folder <folder> [count = 2000] [width = 2000] [height = 1500] [suffix = .jpg]
// Eight distinct images; the other files are hard links to them.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures/photo_folder.h"

using namespace vistrel;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 6) {
        std::fprintf(stderr, "Usage: %s <folder> [count] [width] [height] [suffix]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int width = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int height = argc > 4 ? std::atoi(argv[4]) : 1500;
    const std::string suffix = argc > 5 ? argv[5] : ".jpg";
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot make %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string error = fixtures::makePhotoFolder(folder, count, width, height, 8, suffix);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%d images of %d x %d in %s\n", count, width, height, folder.c_str());
    return 0;
}
