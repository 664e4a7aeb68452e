// Reads lines "<label> <hex bytes>" from standard input and prints, one line
// each, the hex of the UTF-8 text that a body of those bytes decodes to under
// "Content-Type: text/plain; charset=<label>". Used to compare the decoders
// with other implementations.
#include <iostream>
#include <string>

#include "core/charset.hpp"
#include "core/legacy_decoders.hpp"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int main() {
    constexpr char digits[] = "0123456789abcdef";
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto space = line.find(' ');
        const std::string label = line.substr(0, space);
        std::string bytes;
        if (space != std::string::npos) {
            for (std::size_t i = space + 1; i + 1 < line.size(); i += 2) {
                bytes += static_cast<char>(hex_value(line[i]) * 16 + hex_value(line[i + 1]));
            }
        }
        const std::string text =
            ostrel::decode_body("text/plain; charset=" + label, bytes, ostrel::decode_multi_byte);
        std::string out;
        for (const char c : text) {
            const auto b = static_cast<unsigned char>(c);
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        std::cout << out << '\n';
    }
    return 0;
}
