/*
 * Names the calling thread, cutting the name to the 15 bytes a pthread name can hold.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <string>

namespace orv::platform {

void name_this_thread(const char* name) {
    std::string n(name);
    if (n.size() > 15) n.resize(15);
    pthread_setname_np(pthread_self(), n.c_str());
}

} // namespace orv::platform
