// The document of scripts/measure-poll: pretty spacing, plain urls and two
// unknown members (a string and an object) per backend.
#pragma once

#include <cstdio>
#include <string>

namespace ostrel::bench {

inline std::string measure_poll_document(int backends) {
    auto url = [](int i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "http://gpu-node-%05d.cluster.example:11434/v1", i);
        return std::string(buf);
    };
    std::string body = "{\"preferred_backend\": \"" + url(0) + "\", \"backends\": [";
    for (int i = 0; i < backends; ++i) {
        if (i > 0) body += ", ";
        body += "{\"url\": \"" + url(i) + "\", \"healthy\": " + (i % 7 != 3 ? "true" : "false") +
                ", \"active_requests\": " + std::to_string((i * 7919) % 13) +
                ", \"model\": \"llama-3.1-70b-instruct\", \"queue\": {\"waiting\": " + std::to_string(i % 5) + "}}";
    }
    return body + "]}";
}

}  // namespace ostrel::bench
