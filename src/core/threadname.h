// Names of our threads as the system shows them.
#pragma once

#include <fstream>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace core {

// Name of the process's main thread, which a thread started from it would
// carry (empty where the system does not tell).
inline std::string process_name() {
    std::string name;
    std::ifstream f("/proc/self/comm");
    std::getline(f, name);
    return name;
}

// Names the calling thread; an empty name leaves it as it is.
inline void set_thread_name(const std::string& name) {
    if (name.empty()) return;
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name.c_str());
#elif defined(__APPLE__)
    pthread_setname_np(name.c_str());
#endif
}

}  // namespace core
