/*
 * Decodes legacy multi-byte text to UTF-8 with iconv. decode_legacy() opens the first converter
 * from iconv_names() that the system has and passes the input through a fixed buffer, with a
 * replacement character wherever it cannot be decoded.
 */
#include "platform/legacy_charset.hpp"

#include <array>
#include <cerrno>

#include <iconv.h>

namespace ostrel::platform {

namespace {

// Closes its handle without a check, so it must not be given iconv_open()'s failure value, -1.
class Converter {
public:
    explicit Converter(iconv_t handle) : handle_(handle) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() { iconv_close(handle_); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

// glibc's closest relatives of the WHATWG decoders, best first.
std::array<const char*, 2> iconv_names(std::string_view whatwg_name) {
    if (whatwg_name == "shift_jis") return {"CP932", "SHIFT_JIS"};
    if (whatwg_name == "euc-jp") return {"EUC-JP-MS", "EUC-JP"};
    if (whatwg_name == "iso-2022-jp") return {"ISO-2022-JP", nullptr};
    if (whatwg_name == "gbk" || whatwg_name == "gb18030") return {"GB18030", "GBK"};
    if (whatwg_name == "big5") return {"BIG5-HKSCS", "BIG5"};
    if (whatwg_name == "euc-kr") return {"CP949", "EUC-KR"};
    // An unknown name gives no candidates, and decode_legacy() then returns nullopt.
    return {nullptr, nullptr};
}

}  // namespace

std::optional<std::string> decode_legacy(std::string_view whatwg_name, std::string_view bytes) {
    iconv_t handle = reinterpret_cast<iconv_t>(-1);
    for (const char* name : iconv_names(whatwg_name)) {
        if (name == nullptr) break;
        handle = iconv_open("UTF-8", name);
        if (handle != reinterpret_cast<iconv_t>(-1)) break;
    }
    if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    const Converter converter(handle);

    std::string out;
    std::array<char, 4096> buffer{};
    const auto convert = [&](char** in, std::size_t* in_left) {
        char* dest = buffer.data();
        std::size_t dest_left = buffer.size();
        const std::size_t rc = iconv(converter.get(), in, in_left, &dest, &dest_left);
        // errno is read before the append below, which may allocate and change it.
        const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
        // Output is kept on an error too, since iconv() converts what it can before it stops.
        out.append(buffer.data(), static_cast<std::size_t>(dest - buffer.data()));
        return error;
    };

    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        const int error = convert(&in, &in_left);
        // E2BIG means only that the buffer is full; the next round goes on with it emptied.
        if (error == 0 || error == E2BIG) continue;
        out += "\xEF\xBF\xBD";
        if (error != EILSEQ) break;  // EINVAL: the input ends inside a sequence
        // Resume right after the offending byte.
        ++in;
        --in_left;
    }
    convert(nullptr, nullptr);  // ends a shift state (ISO-2022-JP)
    return out;
}

std::optional<std::string> decode_oem(std::string_view) { return std::nullopt; }

}  // namespace ostrel::platform
