#pragma once

// What Python's email package, a reader we did not write, makes of a
// message: parse_mime.py's JSON description of it.

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ostrel::mime {

// Runs /usr/bin/python3 on a script with `input` on stdin; returns stdout.
inline std::string runPython(const std::string& script, const std::string& input) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string python = "/usr/bin/python3";
    std::vector<char*> argv{python.data(), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        throw std::runtime_error("python3 did not start");
    }
    // The script reads all of stdin before it writes, so writing first
    // cannot deadlock.
    for (std::size_t written = 0; written < input.size();) {
        const auto n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    close(in[1]);
    std::string output;
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("python3 failed on the message");
    }
    return output;
}

inline nlohmann::json parsedByPython(const std::string& message) {
    return nlohmann::json::parse(runPython(VAREK_SOURCE_DIR "/tests/ostrel/mime/support/parse_mime.py", message));
}

// Every leaf of the parsed tree in order.
inline void leaves(const nlohmann::json& node, std::vector<nlohmann::json>& out) {
    if (node.contains("parts")) {
        for (const auto& part : node["parts"]) {
            leaves(part, out);
        }
    } else {
        out.push_back(node);
    }
}

// "type(child child)", the tree of types in one line.
inline std::string outline(const nlohmann::json& node) {
    std::string text = node["type"].get<std::string>();
    if (node.contains("parts")) {
        text += "(";
        for (std::size_t i = 0; i < node["parts"].size(); ++i) {
            text += (i ? " " : "") + outline(node["parts"][i]);
        }
        text += ")";
    }
    return text;
}

} // namespace ostrel::mime
