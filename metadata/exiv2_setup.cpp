#include "metadata/exiv2_setup.h"

#include <exiv2/exiv2.hpp>
#include <mutex>

namespace vistrel {

namespace {

void lockXmpToolkit(void* data, bool lock) {
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

}  // namespace

void prepareExiv2() {
    static std::once_flag once;
    // Lives as long as the toolkit that calls back into it: to the end of the process.
    static std::mutex namespaceLock;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize(lockXmpToolkit, &namespaceLock);
    });
}

}  // namespace vistrel
