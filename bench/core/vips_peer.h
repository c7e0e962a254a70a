#pragma once

// vipsthumbnail, the peer that thumbnail figures are measured against in the same run.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

// The program's full path when it is on PATH.
inline std::optional<std::string> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (size_t begin = 0; begin <= folders.size();) {
        const size_t end = std::min(folders.find(':', begin), folders.size());
        const std::string candidate = folders.substr(begin, end - begin) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return std::nullopt;
}

// Seconds for vipsthumbnail -s WxH with `processes` processes, each given every processes-th
// file, writing into a scratch folder in its own uncompressed format; -1 when a process failed.
inline double vipsSeconds(const std::string& program, const std::vector<std::string>& paths,
                          int processes, const std::string& scratch, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string output = scratch + "/%s.v";
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        std::vector<std::string> args{program, "-s", size, "-o", output};
        for (size_t i = size_t(p); i < paths.size(); i += size_t(processes)) {
            args.push_back(paths[i]);
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
            children.push_back(child);
        }
    }
    bool ok = children.size() == size_t(processes);
    for (pid_t child : children) {
        int status = 0;
        ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
             ok;
    }
    return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              : -1;
}
